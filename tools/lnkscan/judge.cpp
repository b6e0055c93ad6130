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

void JudgeListed(const std::string& folder, const FolderListing& listing, size_t i, const Judging& judging,
                 JudgedFile& record) {
    JoinPath(record.path, folder, listing.entries[i].name);
    record.bContainer = false;
    record.entries.clear();
    record.result = JudgeFileAt(listing.folder.get(), listing.entries[i].name, record.path, judging.source);
    if (judging.containers.bLookInside)
        MarkNotExamined(record.result);
}
