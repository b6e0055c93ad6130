// UTF-8, decoded and encoded in one place for lnkscan's options and its output.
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
