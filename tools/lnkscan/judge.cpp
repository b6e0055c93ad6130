#include "tools/lnkscan/judge.h"

#include <utility>

#include "tools/lnkscan/judge_file.h"

bool Judge(const FileToJudge& file, const Judging& judging, JudgedFile& record, const EntryFlush* pFlush) {
    record.path = file.path;
    record.bContainer = false;
    record.entries.clear();
    record.said = JudgedFile::Said{};
    bool bSay = false;
    if (JudgeAsContainer(file, judging, record, pFlush, bSay))
        return bSay;
    if (file.bOnlyIfContainer)
        return false;
    record.result = JudgeFile(file.path, judging.source, file.bStdin);
    if (judging.containers.bLookInside)
        MarkNotExamined(record.result);
    return true;
}

FileToJudge OtherFile(std::string path, const ContainerOptions& containers) {
    FileToJudge file;
    file.path = std::move(path);
    file.bOnlyIfContainer = !containers.bAllFiles;
    return file;
}

void JudgeListed(const FolderListing& listing, size_t i, size_t cbFolder, const Judging& judging, JudgedFile& record) {
    const std::string_view name = listing.entries.Name(i);
    record.path.resize(cbFolder);
    record.path.append(name.data(), name.size());
    record.bContainer = false;
    record.entries.clear();
    JudgeFileAt(listing.folder.get(), listing.entries.NameZ(i), record.path, judging.source, record.result);
    if (judging.containers.bLookInside)
        MarkNotExamined(record.result);
}
