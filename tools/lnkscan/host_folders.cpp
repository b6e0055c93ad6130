/*
 * Builds the trusted folders twice over, as UTF-8 bytes and as UTF-16 units, the fixed ones first
 * and the added ones behind them. A failing Init returns midway with the folders before the bad
 * one already stored, so the sets count only after it returned true.
 */
#include "tools/lnkscan/host_folders.h"

#include <cstring>

#include "tools/lnkscan/utf8.h"

bool HostFolderSource::Init(const FolderOptions& folders, std::string& error) {
    for (int i = 0; i < NarrowFolderSet::kCount; ++i) {
        const std::string& value = folders.values[i];
        std::u16string wide;
        if (!Utf8ToUtf16(value, wide)) {
            error = "trusted folder is not UTF-8: " + value;
            return false;
        }
        // UTF-16 never needs more units than UTF-8 has bytes, so the byte count decides: 130
        // two-byte letters are refused at 260 bytes, though they make 130 units.
        if (value.size() >= kMaxPath || wide.size() >= kMaxPath) {
            error = "trusted folder must be shorter than 260 characters";
            return false;
        }
        TrustedFolder<char>& narrow = m_narrow.entries[i];
        std::memset(narrow.sz, 0, sizeof narrow.sz);
        std::memcpy(narrow.sz, value.data(), value.size());
        narrow.cchFolder = static_cast<uint32_t>(value.size());

        TrustedFolder<char16_t>& w = m_wide.entries[i];
        std::memset(w.sz, 0, sizeof w.sz);
        std::memcpy(w.sz, wide.data(), wide.size() * sizeof(char16_t));
        w.cchFolder = static_cast<uint32_t>(wide.size());
    }
    if (!m_added.Reserve(static_cast<uint32_t>(folders.added.size()))) {
        error = "no memory for the trusted folders";
        return false;
    }
    for (const std::string& value : folders.added) {
        std::u16string wide;
        Utf8ToUtf16(value, wide);  // checked when parsed
        m_added.narrow.Add(value.data(), static_cast<uint32_t>(value.size()));
        m_added.wide.Add(wide.data(), static_cast<uint32_t>(wide.size()));
    }
    // The counts are copies, so they are taken after the last Add.
    m_narrow.pAdded = m_added.narrow.p.get();
    m_narrow.cAdded = m_added.narrow.c;
    m_wide.pAdded = m_added.wide.p.get();
    m_wide.cAdded = m_added.wide.c;
    return true;
}
