#include "tools/lnkscan/judge.h"

#ifdef LNKSCAN_ARCHIVES
#include "tools/lnkscan/container_scan.h"
#endif

bool Judge(const std::string& path, bool bStdin, bool bOnlyIfContainer, const TrustedFolderSource& source,
           const ContainerOptions& containers, ScanRecord& record, const EntryFlush* pFlush) {
    if (containers.bAllFiles)
        bOnlyIfContainer = false;
    record.bContainer = false;
    record.entries.clear();
    record.said = ScanRecord::Said{};
#ifdef LNKSCAN_ARCHIVES
    // --alert-encrypted turns entries into detections before anyone counts or says them.
    const EntryFlush alerting = [&](ScanRecord& entries) {
        AlertEncrypted(entries);
        return (*pFlush)(entries);
    };
    const EntryFlush* pEntryFlush = pFlush != nullptr && containers.bAlertEncrypted ? &alerting : pFlush;
    if (containers.bLookInside && !HasLinkExtension(path)) {
        const Judged judged =
            JudgeWithContainers(path, bStdin, bOnlyIfContainer, containers.limits, source, record, pEntryFlush);
        if (judged == Judged::Container && containers.bAlertEncrypted)
            AlertEncrypted(record);
        return judged != Judged::Quiet;
    }
#else
    (void)pFlush;
    if (bOnlyIfContainer) {
        // This build reads no archive: another file found by the walk is said only when its
        // first bytes show a container, which is then not examined.
        if (!containers.bLookInside)
            return false;
        record.result = JudgeFile(path, source, false);
        MarkNotExamined(record.result);
        return record.result.verdict == LinkVerdict::Unreadable && record.result.reason == kArchivesNotExamined;
    }
#endif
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
