// The build without container readers: another file found by the walk is said only when its
// first bytes show a container, which is then not examined; a file named or named .lnk is
// judged as a shortcut.
#include "tools/lnkscan/judge.h"

#include "tools/lnkscan/judge_file.h"

const char kArchivesNotExamined[] = "archives are not examined by this build";

bool JudgeAsContainer(const FileToJudge& file, const Judging& judging, JudgedFile& record, const EntryFlush*,
                      bool& bSay, bool* pbWaiting) {
    if (pbWaiting != nullptr)
        *pbWaiting = false;  // nothing is read elsewhere
    if (!file.bOnlyIfContainer)
        return false;
    bSay = false;
    if (!judging.containers.bLookInside)
        return true;
    record.result = JudgeFile(file.path, judging.source, false);
    MarkNotExamined(record.result);
    bSay = record.result.verdict == LinkVerdict::Unreadable && record.result.reason == kArchivesNotExamined;
    return true;
}

bool EndJudgeAsContainer(const FileToJudge&, const Judging&, JudgedFile&, const EntryFlush*) { return false; }

bool MayJudgeAhead() { return false; }

void AbandonJudgingAhead() {}
