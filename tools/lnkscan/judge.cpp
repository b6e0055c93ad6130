/*
 * Fills one record per file: the container judgement is asked first, and a file it declines is
 * judged as a shortcut. Judge finishes in one call, while BeginJudge may leave the record waiting
 * for EndJudge. JudgeListed goes straight to the shortcut judgement.
 */
#include "tools/lnkscan/judge.h"

#include <utility>

#include "tools/lnkscan/judge_file.h"

namespace {

Begun Begin(const FileToJudge& file, const Judging& judging, JudgedFile& record, const EntryFlush* pFlush,
            bool* pbWaiting) {
    record.path = file.path;
    record.bContainer = false;
    record.entries.clear();
    bool bSay = false;
    // Waiting is tested before bSay, because bSay is true for a waiting file as well and its
    // unfinished record would pass as Said.
    if (JudgeAsContainer(file, judging, record, pFlush, bSay, pbWaiting))
        return pbWaiting != nullptr && *pbWaiting ? Begun::Waiting : bSay ? Begun::Said : Begun::Unsaid;
    if (file.bOnlyIfContainer)
        return Begun::Unsaid;
    record.result = JudgeFile(file.path, judging.source, file.bStdin);
    // MarkNotExamined reads this thread's JudgeBuffer, so it must run before another file is
    // judged into it.
    if (judging.containers.bLookInside)
        MarkNotExamined(record.result);
    return Begun::Said;
}

}  // namespace

bool Judge(const FileToJudge& file, const Judging& judging, JudgedFile& record, const EntryFlush* pFlush) {
    return Begin(file, judging, record, pFlush, nullptr) == Begun::Said;
}

Begun BeginJudge(const FileToJudge& file, const Judging& judging, JudgedFile& record) {
    bool bWaiting = false;
    return Begin(file, judging, record, nullptr, &bWaiting);
}

bool EndJudge(const FileToJudge& file, const Judging& judging, JudgedFile& record, const EntryFlush* pFlush) {
    return EndJudgeAsContainer(file, judging, record, pFlush);
}

FileToJudge OtherFile(std::string path, const ContainerOptions& containers) {
    FileToJudge file;
    file.path = std::move(path);
    file.bOnlyIfContainer = !containers.bAllFiles;
    return file;
}

void JudgeListed(const FolderListing& listing, size_t i, size_t cbFolder, const Judging& judging, JudgedFile& record) {
    const std::string_view name = listing.entries.Name(i);
    // Cuts off the previous name: with cbFolder 4, "dir/a.lnk" shrinks to "dir/" and becomes
    // "dir/b.lnk".
    record.path.resize(cbFolder);
    record.path.append(name.data(), name.size());
    record.bContainer = false;
    record.entries.clear();
    JudgeFileAt(listing.folder.get(), listing.entries.NameZ(i), record.path, judging.source, record.result);
    if (judging.containers.bLookInside)
        MarkNotExamined(record.result);
}
