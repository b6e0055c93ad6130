// Trusted folders from settings, for places without a Windows system to ask.
#pragma once

#include <string>

#include "inspection/link_inspection.h"
#include "tools/lnkscan/options.h"

// Appends the UTF-16 form of UTF-8 text; false on malformed UTF-8.
bool Utf8ToUtf16(const std::string& text, std::u16string& out);

// Both forms are built once; Get* only copy them, so judging allocates nothing.
class HostFolderSource final : public TrustedFolderSource {
public:
    // False (with error set) when a value is not UTF-8 or too long in UTF-16.
    bool Init(const FolderOptions& folders, std::string& error);
    void GetNarrow(NarrowFolderSet& set) const override { set = m_narrow; }
    void GetWide(WideFolderSet& set) const override { set = m_wide; }

private:
    NarrowFolderSet m_narrow{};
    WideFolderSet m_wide{};
};
