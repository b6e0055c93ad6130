// Trusted folders from settings, for places without a Windows system to ask.
#pragma once

#include <string>

#include "inspection/link_inspection.h"
#include "tools/lnkscan/options.h"

// Both forms are built once; Get* only copy them, so judging allocates nothing.
class HostFolderSource final : public TrustedFolderSource {
public:
    HostFolderSource() = default;
    // The sets point into m_added.
    HostFolderSource(const HostFolderSource&) = delete;
    HostFolderSource& operator=(const HostFolderSource&) = delete;
    // False (with error set) when a value is not UTF-8 or too long in UTF-16. The added
    // folders (--trusted-folder) follow the six, each as its bytes (narrow) and their UTF-16
    // (wide).
    bool Init(const FolderOptions& folders, std::string& error);
    void GetNarrow(NarrowFolderSet& set) const override { set = m_narrow; }
    void GetWide(WideFolderSet& set) const override { set = m_wide; }

private:
    AddedFolders m_added;
    NarrowFolderSet m_narrow{};
    WideFolderSet m_wide{};
};
