// The obvious search for an identifier, a 16-byte compare at every offset: what the fast
// searches must agree with.
#pragma once

#include <cstdint>
#include <cstring>

#include "inspection/control_panel_scan.h"

inline bool PlainSearch(const uint8_t* pb, uint32_t cb, const uint8_t (&id)[16] = kControlPanelId) {
    for (uint32_t ib = 0; ib + 16 <= cb; ++ib)
        if (std::memcmp(pb + ib, id, 16) == 0)
            return true;
    return false;
}

// The obvious search for a junction folder's name: either identifier's text, a-z folded onto
// A-Z, 8-bit or UTF-16LE, compared at every byte offset, counted where a '.' stands right
// before it and a NUL, or the end of the bytes (less than a whole character left), right after.
inline bool PlainExtensionSearch(const uint8_t* pb, uint32_t cb) {
    const auto charAt = [pb](uint32_t ib, uint32_t cbChar) {
        uint32_t ch = pb[ib];
        if (cbChar == 2)
            ch |= static_cast<uint32_t>(pb[ib + 1]) << 8;
        return ch;
    };
    for (const char* pszText : {kControlPanelIdText, kControlPanelCategoryIdText}) {
        for (uint32_t cbChar = 1; cbChar <= 2; ++cbChar) {
            for (uint32_t ib = cbChar; ib + cbChar * kcchIdText <= cb; ++ib) {
                bool bAll = charAt(ib - cbChar, cbChar) == '.';
                for (uint32_t n = 0; n < kcchIdText && bAll; ++n) {
                    uint32_t ch = charAt(ib + cbChar * n, cbChar);
                    if (ch >= 'a' && ch <= 'z')
                        ch -= 'a' - 'A';
                    bAll = ch == static_cast<unsigned char>(pszText[n]);
                }
                const uint32_t ibAfter = ib + cbChar * kcchIdText;
                if (bAll && (cb - ibAfter < cbChar || charAt(ibAfter, cbChar) == 0))
                    return true;
            }
        }
    }
    return false;
}
