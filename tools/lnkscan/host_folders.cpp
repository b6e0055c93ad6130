#include "tools/lnkscan/host_folders.h"

#include <cstring>

bool Utf8ToUtf16(const std::string& text, std::u16string& out)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = p[i];
        uint32_t cp;
        size_t len;
        if (c < 0x80) { cp = c; len = 1; }
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; len = 4; }
        else return false;
        if (i + len > n)
            return false;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return true;
}

bool HostFolderSource::Init(const FolderOptions& folders, std::string& error)
{
    for (int i = 0; i < NarrowFolderSet::kCount; ++i) {
        const std::string& value = folders.values[i];
        std::u16string wide;
        if (!Utf8ToUtf16(value, wide)) {
            error = "trusted folder is not UTF-8: " + value;
            return false;
        }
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
    return true;
}
