// The platform side of the inspection: reading the shortcut file once, the fault guard
// around the walk, and (on Windows) the trusted folders as the system reports them.
#pragma once

#include "inspection/link_inspection.h"

// Opens the file (read access, shared with readers only), reads at most its first
// 65,791 bytes once, closes it, and judges the data inside the fault guard.
// A memory-access fault caught by the guard prints "in filter." and yields Harmless.
LinkVerdict InspectLinkFile(const char* pszFileName, const TrustedFolderSource& source,
                            LinkFinding* pFinding = nullptr);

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
