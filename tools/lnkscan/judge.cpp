#include "tools/lnkscan/judge.h"

#include "tools/lnkscan/judge_file.h"

bool Judge(const std::string& path, bool bStdin, bool bOnlyIfContainer, const TrustedFolderSource& source,
           const ContainerOptions& containers, ScanRecord& record, const EntryFlush* pFlush) {
    if (containers.bAllFiles)
        bOnlyIfContainer = false;
    record.bContainer = false;
    record.entries.clear();
    record.said = ScanRecord::Said{};
    bool bSay = false;
    if (JudgeAsContainer(path, bStdin, bOnlyIfContainer, source, containers, record, pFlush, bSay))
        return bSay;
    if (bOnlyIfContainer)
        return false;
    record.result = JudgeFile(path, source, bStdin);
    if (containers.bLookInside)
        MarkNotExamined(record.result);
    return true;
}

void JudgeListed(const std::string& folder, const FolderListing& listing, size_t i, const TrustedFolderSource& source,
                 const ContainerOptions& containers, ScanRecord& record) {
    JoinPath(record.path, folder, listing.entries[i].name);
    record.bContainer = false;
    record.entries.clear();
    record.result = JudgeFileAt(listing.folder.get(), listing.entries[i].name, record.path, source);
    if (containers.bLookInside)
        MarkNotExamined(record.result);
}
