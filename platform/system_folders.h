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

// A folder an administrator adds (an absolute local folder: CheckAddedFolder), in the forms the
// six are tested in: as given and in its short form from the file system (when the folder
// exists and has one), each wide and narrow. The narrow forms are in the ANSI code page, and
// only where every character maps to one of it exactly: a best-fit mapping would trust a
// folder of another name.
void AddFolderForms(const wchar_t* psz, uint32_t cch, AddedFolders& added);
#endif
