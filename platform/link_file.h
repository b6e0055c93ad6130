// The platform side of the inspection: reading the shortcut file once, the fault guard
// around the walk, and (on Windows) the trusted folders as the system reports them.
#pragma once

#include "inspection/link_inspection.h"

// Opens the file (read access, shared with readers only), reads at most its first
// 65,791 bytes once, closes it, and judges the data inside the fault guard.
// A memory-access fault caught by the guard prints "in filter." and yields Harmless.
LinkVerdict InspectLinkFile(const char* pszFileName, const TrustedFolderSource& source,
                            LinkFinding* pFinding = nullptr);

// The bytes that one inspection read, for callers that report on the judged item (lnkscan):
// they come from the same single read as the verdict, so the report cannot describe another
// file than the one judged.
struct LinkData {
    uint8_t ab[kLinkBufferSize];
    uint32_t cbRead;
};
// InspectLinkFile reading into the caller's buffer; pData->cbRead is 0 unless the read succeeded.
LinkVerdict InspectLinkFile(const char* pszFileName, const TrustedFolderSource& source,
                            LinkFinding* pFinding, LinkData* pData);

#ifdef _WIN32
// The six folders from GetSystemDirectory, GetShortPathName and SHGetSpecialFolderPath,
// asked anew on every call.
class SystemFolderSource final : public TrustedFolderSource {
public:
    void GetNarrow(NarrowFolderSet& set) const override;
    void GetWide(WideFolderSet& set) const override;
};

// InspectLinkFile with the folders of the running system.
LinkVerdict InspectLinkFile(const char* pszFileName);
#endif
