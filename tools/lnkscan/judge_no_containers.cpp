// The build without container readers: another file found by the walk is said only when its
// first bytes show a container, which is then not examined; a file named or named .lnk is
// judged as a shortcut.
#include "tools/lnkscan/judge.h"

#include "tools/lnkscan/judge_file.h"

const char kArchivesNotExamined[] = "archives are not examined by this build";

bool JudgeAsContainer(const std::string& path, bool, bool bOnlyIfContainer, const TrustedFolderSource& source,
                      const ContainerOptions& containers, ScanRecord& record, const EntryFlush*, bool& bSay) {
    if (!bOnlyIfContainer)
        return false;
    bSay = false;
    if (!containers.bLookInside)
        return true;
    record.result = JudgeFile(path, source, false);
    MarkNotExamined(record.result);
    bSay = record.result.verdict == LinkVerdict::Unreadable && record.result.reason == kArchivesNotExamined;
    return true;
}
