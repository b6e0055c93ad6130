/*
 * Turns wide names into UTF-8 and back, with no error result in either direction. The way back
 * decodes the bytes itself rather than through DecodeUtf8, so the three-byte forms of lone
 * surrogates become single units again.
 */
#include "tools/lnkscan/utf8_win.h"

#include "tools/lnkscan/utf8.h"

std::string NameToUtf8(const wchar_t* pszName, size_t cch) {
    std::string out;
    out.reserve(cch);
    ForEachUtf16CodePoint(pszName, cch, [&](uint32_t cp, bool) { AppendUtf8(out, cp); });
    return out;
}

std::wstring Utf8ToName(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        uint32_t cp = p[i];
        size_t len = 1;
        // The index test keeps the reads of the following bytes inside the text.
        if (cp >= 0xF0 && i + 3 < n) {
            len = 4;
            cp = ((p[i] & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) | ((p[i + 2] & 0x3Fu) << 6) | (p[i + 3] & 0x3Fu);
        } else if (cp >= 0xE0 && i + 2 < n) {
            len = 3;
            cp = ((p[i] & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu);
        } else if (cp >= 0xC0 && i + 1 < n) {
            len = 2;
            cp = ((p[i] & 0x1Fu) << 6) | (p[i + 1] & 0x3Fu);
        } else if (cp >= 0x80) {
            cp = 0xFFFD;  // not from NameToUtf8 (a stray byte in a list): no name has it
        }
        i += len;
        // Beyond U+FFFF this appends two units: F0 9F 98 80 is 0x1F600, stored as D83D DE00.
        AppendUtf16(out, cp);
    }
    return out;
}
