// The trusted folders as the running Windows system reports them.
#pragma once

#include "inspection/link_inspection.h"

#ifdef _WIN32
// The six folders from GetSystemDirectory, GetShortPathName and SHGetSpecialFolderPath,
// asked anew on every call. The narrow set is the wide one's characters as bytes where every
// value is present and made only of characters that every ANSI and OEM code page writes as
// those very bytes (the operations ending in A convert what those ending in W give).
class SystemFolderSource final : public TrustedFolderSource {
public:
    void GetNarrow(NarrowFolderSet& set) const override;
    void GetWide(WideFolderSet& set) const override;
    bool DerivesNarrow() const override { return true; }
    bool NarrowFromWide(const WideFolderSet& wide, NarrowFolderSet& narrow) const override;
};

// A folder an administrator adds (an absolute local folder: CheckAddedFolder), in the forms the
// six are tested in: as given and in its short form from the file system (when the folder
// exists and has one), each wide and narrow. The narrow forms are in the ANSI code page, and
// only where every character maps to one of it exactly: a best-fit mapping would trust a
// folder of another name. added has room made for it (AddedFolders::Reserve).
void AddFolderForms(const wchar_t* psz, uint32_t cch, AddedFolders& added);
#endif
