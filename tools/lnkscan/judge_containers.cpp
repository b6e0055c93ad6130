// The build with the container readers: a file not named .lnk is looked inside when its
// content says it is a container.
#include "tools/lnkscan/archive.h"
#include "tools/lnkscan/container_scan.h"
#include "tools/lnkscan/judge.h"
#include "tools/lnkscan/judge_file.h"

// Only a file named .lnk is judged as a shortcut whatever its first bytes show.
const char kArchivesNotExamined[] = "a container named .lnk, judged as a shortcut: its content not examined";

namespace {

// --alert-encrypted turns entries into detections before anyone counts or says them.
Judged Alerting(const Judging& judging, JudgedFile& record, const EntryFlush* pFlush,
                const std::function<Judged(const EntryFlush*)>& judge) {
    const ContainerOptions& containers = judging.containers;
    const EntryFlush alerting = [&](JudgedFile& entries) {
        AlertEncrypted(entries);
        return (*pFlush)(entries);
    };
    const Judged judged = judge(pFlush != nullptr && containers.bAlertEncrypted ? &alerting : pFlush);
    if (judged == Judged::Container && containers.bAlertEncrypted)
        AlertEncrypted(record);
    return judged;
}

}  // namespace

bool JudgeAsContainer(const FileToJudge& file, const Judging& judging, JudgedFile& record, const EntryFlush* pFlush,
                      bool& bSay, bool* pbWaiting) {
    const ContainerOptions& containers = judging.containers;
    if (!containers.bLookInside || HasLinkExtension(file.path))
        return false;
    const Judged judged = Alerting(judging, record, pFlush, [&](const EntryFlush* pEntryFlush) {
        return JudgeWithContainers(file.path, file.bStdin, file.bOnlyIfContainer, containers.limits, judging.source,
                                   record, pEntryFlush, pbWaiting != nullptr);
    });
    if (pbWaiting != nullptr)
        *pbWaiting = judged == Judged::Waiting;
    bSay = judged != Judged::Unsaid;
    return true;
}

bool EndJudgeAsContainer(const FileToJudge& file, const Judging& judging, JudgedFile& record,
                         const EntryFlush* pFlush) {
    return Alerting(judging, record, pFlush, [&](const EntryFlush* pEntryFlush) {
               return EndJudgeWithContainers(file.bOnlyIfContainer, judging.source, record, pEntryFlush);
           }) != Judged::Unsaid;
}

bool MayJudgeAhead() { return MayQueueContainer(); }

void AbandonJudgingAhead() { DropQueuedContainers(); }
