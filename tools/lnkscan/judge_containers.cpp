// The build with the container readers: a file not named .lnk is looked inside when its
// content says it is a container.
#include "tools/lnkscan/container_scan.h"
#include "tools/lnkscan/judge.h"
#include "tools/lnkscan/judge_file.h"

// Only a file named .lnk is judged as a shortcut whatever its first bytes show.
const char kArchivesNotExamined[] = "a container named .lnk, judged as a shortcut: its content not examined";

bool JudgeAsContainer(const FileToJudge& file, const Judging& judging, JudgedFile& record, const EntryFlush* pFlush,
                      bool& bSay) {
    const ContainerOptions& containers = judging.containers;
    if (!containers.bLookInside || HasLinkExtension(file.path))
        return false;
    // --alert-encrypted turns entries into detections before anyone counts or says them.
    const EntryFlush alerting = [&](JudgedFile& entries) {
        AlertEncrypted(entries);
        return (*pFlush)(entries);
    };
    const EntryFlush* pEntryFlush = pFlush != nullptr && containers.bAlertEncrypted ? &alerting : pFlush;
    const Judged judged = JudgeWithContainers(file.path, file.bStdin, file.bOnlyIfContainer, containers.limits,
                                              judging.source, record, pEntryFlush);
    if (judged == Judged::Container && containers.bAlertEncrypted)
        AlertEncrypted(record);
    bSay = judged != Judged::Unsaid;
    return true;
}
