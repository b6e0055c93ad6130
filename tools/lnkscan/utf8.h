// UTF-8 and UTF-16, decoded and encoded in one place for lnkscan's options, its output (the
// wide paths a shortcut holds, JSON's escapes) and (on Windows, utf8_win.h) the wide names of
// the file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// One UTF-8 sequence at s[i]: its length, with the code point in cp; 0 when malformed
// (overlong, cut short, beyond U+10FFFF). bSurrogates accepts the three-byte forms of
// U+D800..U+DFFF, which stand on Windows for names that are not valid UTF-16.
size_t DecodeUtf8(const std::string& s, size_t i, uint32_t& cp, bool bSurrogates);

void AppendUtf8(std::string& out, uint32_t cp);

// Appends the UTF-16 form of UTF-8 text; false on malformed UTF-8 (surrogates included).
bool Utf8ToUtf16(const std::string& text, std::u16string& out);

// The UTF-16 units of one code point (a surrogate pair beyond U+FFFF), each handed to fn.
template <typename Fn>
void ForEachUtf16Unit(uint32_t cp, Fn fn) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        fn(0xD800 + (cp >> 10));
        fn(0xDC00 + (cp & 0x3FF));
    } else {
        fn(cp);
    }
}

template <typename Char>
void AppendUtf16(std::basic_string<Char>& out, uint32_t cp) {
    ForEachUtf16Unit(cp, [&](uint32_t unit) { out.push_back(static_cast<Char>(unit)); });
}

// The code points of n UTF-16 units, each handed to fn(cp, bLone); a surrogate without its
// pair (possible in a Windows name) comes out as its own value, with bLone set.
template <typename Unit, typename Fn>
void ForEachUtf16CodePoint(const Unit* pUnits, size_t n, Fn fn) {
    for (size_t i = 0; i < n; ++i) {
        const uint32_t unit = static_cast<uint16_t>(pUnits[i]);
        const uint32_t next = i + 1 < n ? static_cast<uint16_t>(pUnits[i + 1]) : 0;
        if (unit >= 0xD800 && unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
            fn(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00), false);
            ++i;
        } else {
            fn(unit, unit >= 0xD800 && unit <= 0xDFFF);
        }
    }
}
