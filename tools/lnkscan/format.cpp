#include "tools/lnkscan/format.h"

#include <cstdio>

namespace {

void AppendHex(std::string& out, const char* pszFormat, unsigned value)
{
    char sz[16];
    std::snprintf(sz, sizeof sz, pszFormat, value);
    out += sz;
}

bool IsPrintableAscii(unsigned c) { return c >= 0x20 && c < 0x7F; }

// Code points that a terminal shows as nothing or that reorder text around them.
bool IsInvisible(uint32_t cp)
{
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || cp == 0x061C ||
           (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
           (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB) ||
           (cp >= 0xE0000 && cp <= 0xE007F);
}

// Escapes shared by the text forms; false when the character needs a numeric escape.
bool AppendSimple(std::string& out, unsigned c)
{
    switch (c) {
    case '\\': out += "\\\\"; return true;
    case '"': out += "\\\""; return true;
    case '\t': out += "\\t"; return true;
    case '\n': out += "\\n"; return true;
    case '\r': out += "\\r"; return true;
    }
    if (IsPrintableAscii(c)) {
        out.push_back(static_cast<char>(c));
        return true;
    }
    return false;
}

// One UTF-8 sequence at p[i]; 0 when malformed.
size_t DecodeUtf8(const std::string& s, size_t i, uint32_t& cp)
{
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len;
    if (c < 0x80) { cp = c; return 1; }
    if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; len = 4; }
    else return 0;
    if (i + len > s.size())
        return 0;
    for (size_t k = 1; k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

void AppendJsonUnit(std::string& out, unsigned unit)
{
    switch (unit) {
    case '\\': out += "\\\\"; return;
    case '"': out += "\\\""; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    }
    if (IsPrintableAscii(unit))
        out.push_back(static_cast<char>(unit));
    else
        AppendHex(out, "\\u%04x", unit);
}

void AppendJsonCodePoint(std::string& out, uint32_t cp)
{
    if (cp < 0x10000) {
        AppendJsonUnit(out, cp);
        return;
    }
    cp -= 0x10000;
    AppendJsonUnit(out, 0xD800 + (cp >> 10));
    AppendJsonUnit(out, 0xDC00 + (cp & 0x3FF));
}

// Where a re-rooting block's offset points, counted from the list's first item.
uint32_t BlockOffset(const LinkFinding& finding)
{
    return finding.ibItem - kLinkListOffset;
}

std::string Reason(const ScanResult& result)
{
    if (result.finding.nItem == 0)
        return "offset " + std::to_string(BlockOffset(result.finding)) + " on no item";
    std::string out = "item " + std::to_string(result.finding.nItem) + " type ";
    AppendHex(out, "0x%02x", result.finding.bType);
    switch (result.held) {
    case ScanResult::Held::Narrow: out += " narrow \"" + EscapeNarrow(result.narrowPath) + "\""; break;
    case ScanResult::Held::Wide: out += " wide \"" + EscapeWide(result.widePath) + "\""; break;
    case ScanResult::Held::NoPath: out += " (too short to hold a path)"; break;
    case ScanResult::Held::None: break;
    }
    return out;
}

} // namespace

std::string EscapeFilePath(const std::string& path)
{
    std::string out;
    out.reserve(path.size());
    for (size_t i = 0; i < path.size();) {
        // Most of a path is printable ASCII that stands for itself: copy such runs whole.
        size_t iPlain = i;
        while (iPlain < path.size() && path[iPlain] >= 0x20 && path[iPlain] < 0x7F && path[iPlain] != '\\')
            ++iPlain;
        if (iPlain != i) {
            out.append(path, i, iPlain - i);
            i = iPlain;
            continue;
        }
        uint32_t cp;
        size_t len = DecodeUtf8(path, i, cp);
        if (len == 0) {
            AppendHex(out, "\\x%02x", static_cast<unsigned char>(path[i]));
            ++i;
            continue;
        }
        if (cp == '"') {
            out.push_back('"');   // not quoted in this field
        } else if (cp < 0x80) {
            if (!AppendSimple(out, cp))
                AppendHex(out, "\\u%04x", cp);
        } else if (IsInvisible(cp)) {
            AppendHex(out, cp < 0x10000 ? "\\u%04x" : "\\U%08x", cp);
        } else {
            out.append(path, i, len);
        }
        i += len;
    }
    return out;
}

std::string EscapeNarrow(const std::string& bytes)
{
    std::string out;
    for (char ch : bytes) {
        unsigned c = static_cast<unsigned char>(ch);
        if (!AppendSimple(out, c))
            AppendHex(out, "\\x%02x", c);
    }
    return out;
}

std::string EscapeWide(const std::u16string& units)
{
    std::string out;
    for (char16_t unit : units) {
        if (!AppendSimple(out, unit))
            AppendHex(out, "\\u%04x", unit);
    }
    return out;
}

std::string JsonUtf8(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        uint32_t cp;
        size_t len = DecodeUtf8(text, i, cp);
        if (len == 0) {
            AppendJsonUnit(out, 0xDC00 | static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        AppendJsonCodePoint(out, cp);
        i += len;
    }
    return out;
}

std::string JsonBytes(const std::string& bytes)
{
    std::string out;
    for (char ch : bytes)
        AppendJsonUnit(out, static_cast<unsigned char>(ch));
    return out;
}

std::string JsonUnits(const std::u16string& units)
{
    std::string out;
    for (char16_t unit : units)
        AppendJsonUnit(out, unit);
    return out;
}

const char* WayName(LinkWay way)
{
    switch (way) {
    case LinkWay::ClassicItem: return "classic item";
    case LinkWay::CategoryItem: return "category identifier";
    case LinkWay::RootItem: return "root item";
    case LinkWay::SpecialFolderBlock: return "special-folder block";
    case LinkWay::KnownFolderBlock: return "known-folder block";
    case LinkWay::None: break;
    }
    return "none";
}

const char* VerdictName(LinkVerdict verdict)
{
    switch (verdict) {
    case LinkVerdict::Harmless: return "harmless";
    case LinkVerdict::Blocked: return "blocked";
    case LinkVerdict::Unreadable: break;
    }
    return "unreadable";
}

std::string FormatText(const std::string& path, const ScanResult& result)
{
    std::string line = EscapeFilePath(path) + "\t" + VerdictName(result.verdict);
    if (result.verdict == LinkVerdict::Blocked) {
        line += "\t" + Reason(result) + "\tvia ";
        if (result.finding.bAlternateList)
            line += "alternate list, ";
        line += WayName(result.finding.way);
    }
    return line;
}

std::string FormatJson(const std::string& path, const ScanResult& result)
{
    std::string line = "{\"path\":\"" + JsonUtf8(path) + "\",\"verdict\":\"" +
                       VerdictName(result.verdict) + "\"";
    if (result.verdict == LinkVerdict::Blocked) {
        if (result.finding.nItem == 0)
            line += ",\"item\":null,\"offset\":" + std::to_string(BlockOffset(result.finding));
        else
            line += ",\"item\":" + std::to_string(result.finding.nItem) +
                    ",\"type\":" + std::to_string(result.finding.bType);
        switch (result.held) {
        case ScanResult::Held::Narrow:
            line += ",\"form\":\"narrow\",\"held_path\":\"" + JsonBytes(result.narrowPath) + "\"";
            break;
        case ScanResult::Held::Wide:
            line += ",\"form\":\"wide\",\"held_path\":\"" + JsonUnits(result.widePath) + "\"";
            break;
        case ScanResult::Held::NoPath:
            line += ",\"held_path\":null";
            break;
        case ScanResult::Held::None:
            break;
        }
        line += std::string(",\"way\":\"") + WayName(result.finding.way) + "\",\"list\":\"" +
                (result.finding.bAlternateList ? "alternate" : "main") + "\"";
    }
    return line + "}";
}
