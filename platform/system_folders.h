// The trusted folders as the running Windows system reports them.
#pragma once

#include "inspection/link_inspection.h"

#ifdef _WIN32
// The six folders from GetSystemDirectory, GetShortPathName and SHGetSpecialFolderPath,
// asked anew on every call.
class SystemFolderSource final : public TrustedFolderSource {
public:
    void GetNarrow(NarrowFolderSet& set) const override;
    void GetWide(WideFolderSet& set) const override;
};
#endif
