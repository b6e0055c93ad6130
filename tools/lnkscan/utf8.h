// UTF-8, decoded and encoded in one place for lnkscan's options, its output and (on Windows)
// the wide names of the file system.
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

// The UTF-16 form of one code point (a surrogate pair beyond U+FFFF), appended.
template <typename Char>
void AppendUtf16(std::basic_string<Char>& out, uint32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<Char>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<Char>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<Char>(cp));
    }
}

#ifdef _WIN32
// UTF-16 names to the UTF-8 that lnkscan carries and prints, and back, exactly: a unit
// without its pair (possible in a Windows name) travels as the three-byte form of its value.
std::string NameToUtf8(const wchar_t* pszName, size_t cch);
std::wstring Utf8ToName(const std::string& text);
#endif
