#include "tools/lnkscan/format.h"

#include "tools/lnkscan/utf8.h"

#include <cstdint>
#include <cstring>

namespace {

// value in hex, at least nDigits of them, as printf's %0Nx or %0NX writes it. Every result
// line passes through here; a printf call would cost more than the rest of the line.
void AppendHexDigits(std::string& out, unsigned value, int nDigits, bool bUpper) {
    const char* const pszDigits = bUpper ? "0123456789ABCDEF" : "0123456789abcdef";
    char sz[2 * sizeof value];
    int n = 0;
    do {
        sz[n++] = pszDigits[value & 0xF];
        value >>= 4;
    } while (value != 0 || n < nDigits);
    while (n > 0)
        out.push_back(sz[--n]);
}

bool IsPrintableAscii(unsigned c) { return c >= 0x20 && c < 0x7F; }

// The bytes of a file path that stand for themselves: printable ASCII but '<' (which begins
// an escape) and '!' (which separates a container from its entries).
struct PlainPathBytes {
    bool ab[256];
    constexpr PlainPathBytes() : ab() {
        for (unsigned c = 0x20; c < 0x7F; ++c)
            ab[c] = c != '<' && c != '!';
    }
};
constexpr PlainPathBytes kPlainPathBytes;

// The same test of eight bytes at once: no byte from 0x80, none below 0x20, none 0x7F, '<' or
// '!'. (A byte below n shows in (x - n per byte) & ~x & the high bits when no byte has its
// high bit set; a zero byte of x ^ c is a byte equal to c.)
bool AllPlainPathBytes(uint64_t x) {
    constexpr uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
    const auto anyBelow = [](uint64_t v, uint64_t n) { return ((v - kOnes * n) & ~v & kHigh) != 0; };
    return (x & kHigh) == 0 && !anyBelow(x, 0x20) && !anyBelow(x ^ (kOnes * 0x7F), 1) &&
           !anyBelow(x ^ (kOnes * '<'), 1) && !anyBelow(x ^ (kOnes * '!'), 1);
}

// Code points that a terminal shows as nothing or that reorder text around them.
bool IsInvisible(uint32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || cp == 0x061C || (cp >= 0x200B && cp <= 0x200F) ||
           (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF ||
           (cp >= 0xFFF9 && cp <= 0xFFFB) || (cp >= 0xE0000 && cp <= 0xE007F) || (cp >= 0xD800 && cp <= 0xDFFF);
}

void AppendCodePointEscape(std::string& out, uint32_t cp) {
    out += "<U+";
    AppendHexDigits(out, cp, 4, true);
    out += '>';
}

void AppendByteEscape(std::string& out, unsigned char c) {
    out += "<x";
    AppendHexDigits(out, c, 2, true);
    out += '>';
}

// A character of text output: itself when it shows as itself, otherwise its escape.
void AppendShown(std::string& out, uint32_t cp, bool bQuoted) {
    if (IsPrintableAscii(cp) && cp != '<' && !(bQuoted && cp == '"'))
        out.push_back(static_cast<char>(cp));
    else if (cp == '<' || (bQuoted && cp == '"') || IsInvisible(cp))
        AppendCodePointEscape(out, cp);
    else
        AppendUtf8(out, cp);
}

#ifdef _WIN32
constexpr bool kNamesMayHoldSurrogates = true;
#else
constexpr bool kNamesMayHoldSurrogates = false;
#endif

void AppendJsonUnit(std::string& out, unsigned unit) {
    switch (unit) {
    case '\\': out += "\\\\"; return;
    case '"': out += "\\\""; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    }
    if (IsPrintableAscii(unit)) {
        out.push_back(static_cast<char>(unit));
        return;
    }
    out += "\\u";
    AppendHexDigits(out, unit, 4, false);
}

void AppendJsonCodePoint(std::string& out, uint32_t cp) {
    ForEachUtf16Unit(cp, [&](uint32_t unit) { AppendJsonUnit(out, unit); });
}

constexpr uint32_t kReplacement = 0xFFFD;

// Where a re-rooting block's offset points, counted from the list's first item.
uint32_t BlockOffset(const LinkFinding& finding) { return finding.ibItem - kLinkListOffset; }

void AppendNarrow(std::string& out, const std::string& bytes) {
    for (char ch : bytes) {
        unsigned c = static_cast<unsigned char>(ch);
        if (c >= 0x80)
            AppendByteEscape(out, static_cast<unsigned char>(c));
        else
            AppendShown(out, c, true);
    }
}

void AppendWide(std::string& out, const std::u16string& units) {
    ForEachUtf16CodePoint(units.data(), units.size(), [&](uint32_t cp, bool) { AppendShown(out, cp, true); });
}

// Where the judgement that counted was made, and the path it held: built in the line itself.
void AppendReason(std::string& out, const Judgement& result) {
    if (result.finding.nItem == 0) {
        out += "offset ";
        out += std::to_string(BlockOffset(result.finding));
        out += " on no item";
        return;
    }
    out += "item ";
    out += std::to_string(result.finding.nItem);
    out += " type 0x";
    AppendHexDigits(out, result.finding.bType, 2, false);
    switch (result.held) {
    case Judgement::Held::Narrow:
        out += " narrow \"";
        AppendNarrow(out, result.narrowPath);
        out += '"';
        break;
    case Judgement::Held::Wide:
        out += " wide \"";
        AppendWide(out, result.widePath);
        out += '"';
        break;
    case Judgement::Held::NoPath: out += " (too short to hold a path)"; break;
    case Judgement::Held::None: break;
    }
}

void AppendWhyWords(std::string& out, const Judgement& result) {
    const HeldPath::Form form = result.held == Judgement::Held::Narrow ? HeldPath::Form::Narrow
                                : result.held == Judgement::Held::Wide ? HeldPath::Form::Wide
                                                                       : HeldPath::Form::None;
    out += WhyWordsOf(WhyOf(result.finding, form, result.bPathEnded), result.finding.bType).sz;
}

}  // namespace

std::string WhyWords(const Judgement& result) {
    std::string out;
    AppendWhyWords(out, result);
    return out;
}

void AppendFilePath(std::string& out, const std::string& path) {
    const char* const pch = path.data();
    const size_t cch = path.size();
    for (size_t i = 0; i < cch;) {
        // Most of a path is printable ASCII that stands for itself: copy such runs whole.
        size_t iPlain = i;
        for (uint64_t x; iPlain + sizeof x <= cch; iPlain += sizeof x) {
            std::memcpy(&x, pch + iPlain, sizeof x);
            if (!AllPlainPathBytes(x))
                break;
        }
        while (iPlain < cch && kPlainPathBytes.ab[static_cast<unsigned char>(pch[iPlain])])
            ++iPlain;
        if (iPlain != i) {
            out.append(pch + i, iPlain - i);
            i = iPlain;
            continue;
        }
        uint32_t cp;
        size_t len = DecodeUtf8(path, i, cp, kNamesMayHoldSurrogates);
        if (len == 0) {
            AppendByteEscape(out, static_cast<unsigned char>(pch[i]));
            ++i;
            continue;
        }
        // '!' separates a container from its entries: within a name it is escaped.
        if (cp == '!')
            AppendCodePointEscape(out, cp);
        else
            AppendShown(out, cp, false);
        i += len;
    }
}

std::string EscapeFilePath(const std::string& path) {
    std::string out;
    out.reserve(path.size());
    AppendFilePath(out, path);
    return out;
}

std::string EntryShownPath(const std::string& shownOuter, const JudgedEntry& entry) {
    std::string shown;
    shown.reserve(shownOuter.size() + entry.name.size() + 16);
    shown = shownOuter;
    for (const std::string& container : entry.inside) {
        shown += '!';
        AppendFilePath(shown, container);
    }
    shown += '!';
    AppendFilePath(shown, entry.name);
    return shown;
}

std::string EntryExactPath(const std::string& outer, const JudgedEntry& entry) {
    std::string exact = outer;
    for (const std::string& container : entry.inside)
        exact += '!' + container;
    return exact + '!' + entry.name;
}

std::string EscapeNarrow(const std::string& bytes) {
    std::string out;
    AppendNarrow(out, bytes);
    return out;
}

std::string EscapeWide(const std::u16string& units) {
    std::string out;
    AppendWide(out, units);
    return out;
}

std::string JsonText(const std::string& text, bool* pbLossy) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        uint32_t cp;
        size_t len = DecodeUtf8(text, i, cp, false);
        if (len == 0) {
            // Also the three-byte form of a lone surrogate: one U+FFFD per byte.
            AppendJsonUnit(out, kReplacement);
            *pbLossy = true;
            ++i;
            continue;
        }
        AppendJsonCodePoint(out, cp);
        i += len;
    }
    return out;
}

std::string JsonUnits(const std::u16string& units, bool* pbLossy) {
    std::string out;
    ForEachUtf16CodePoint(units.data(), units.size(), [&](uint32_t cp, bool bLone) {
        if (bLone) {
            *pbLossy = true;
            cp = kReplacement;
        }
        AppendJsonCodePoint(out, cp);
    });
    return out;
}

std::string Hex(const std::string& bytes) {
    std::string out;
    for (char ch : bytes)
        AppendHexDigits(out, static_cast<unsigned char>(ch), 2, false);
    return out;
}

std::string HexUnits(const std::u16string& units) {
    std::string out;
    for (char16_t unit : units) {
        AppendHexDigits(out, unit & 0xFFu, 2, false);
        AppendHexDigits(out, unit >> 8, 2, false);
    }
    return out;
}

const char* JsonWayName(LinkWay way) {
    return way == LinkWay::JunctionFolder || way == LinkWay::JunctionClass ? "junction" : WayName(way);
}

const char* VerdictName(LinkVerdict verdict) {
    switch (verdict) {
    case LinkVerdict::Harmless: return "harmless";
    case LinkVerdict::Blocked: return "blocked";
    case LinkVerdict::Unreadable: break;
    }
    return "unreadable";
}

namespace {

// The fields after the path: verdict, and the reason or note.
void AppendResultText(std::string& line, const Judgement& result) {
    line += '\t';
    line += VerdictName(result.verdict);
    if (result.verdict == LinkVerdict::Blocked && !result.reason.empty()) {
        line += '\t';
        line += result.reason;  // no finding: a fixed text of ours
    } else if (result.verdict == LinkVerdict::Blocked) {
        line += '\t';
        AppendReason(line, result);
        line += "\tvia ";
        if (result.finding.bAlternateList)
            line += "alternate list, ";
        line += WayName(result.finding.way);
        line += '\t';
        AppendWhyWords(line, result);
    } else if (!result.reason.empty()) {
        line += '\t';
        AppendFilePath(line, result.reason);
    }
}

}  // namespace

void AppendText(std::string& line, const std::string& path, const Judgement& result) {
    AppendFilePath(line, path);
    AppendResultText(line, result);
}

void AppendShownText(std::string& line, const std::string& shownPath, const Judgement& result) {
    line += shownPath;
    AppendResultText(line, result);
}

std::string FormatText(const std::string& path, const Judgement& result) {
    std::string line;
    AppendText(line, path, result);
    return line;
}

std::string JsonResultFields(const Judgement& result) {
    std::string line = std::string(",\"verdict\":\"") + VerdictName(result.verdict) + "\"";
    if (result.verdict == LinkVerdict::Unreadable ||
        (result.verdict == LinkVerdict::Blocked && !result.reason.empty())) {
        bool bLossy = false;
        line += ",\"reason\":\"" + JsonText(result.reason, &bLossy) + "\"";
        return line;
    }
    if (result.verdict == LinkVerdict::Harmless) {
        if (!result.reason.empty()) {
            bool bLossy = false;
            line += ",\"note\":\"" + JsonText(result.reason, &bLossy) + "\"";
        }
        return line;
    }
    if (result.finding.nItem == 0)
        line += ",\"item\":null,\"offset\":" + std::to_string(BlockOffset(result.finding));
    else
        line +=
            ",\"item\":" + std::to_string(result.finding.nItem) + ",\"type\":" + std::to_string(result.finding.bType);
    bool bLossy = false;
    switch (result.held) {
    case Judgement::Held::Narrow:
        line += ",\"form\":\"narrow\",\"held_path\":\"" + JsonText(result.narrowPath, &bLossy) + "\"";
        if (bLossy)
            line += ",\"held_path_hex\":\"" + Hex(result.narrowPath) + "\"";
        break;
    case Judgement::Held::Wide:
        line += ",\"form\":\"wide\",\"held_path\":\"" + JsonUnits(result.widePath, &bLossy) + "\"";
        if (bLossy)
            line += ",\"held_path_hex\":\"" + HexUnits(result.widePath) + "\"";
        break;
    case Judgement::Held::NoPath: line += ",\"held_path\":null"; break;
    case Judgement::Held::None: break;
    }
    line += std::string(",\"way\":\"") + JsonWayName(result.finding.way) + "\",\"list\":\"" +
            (result.finding.bAlternateList ? "alternate" : "main") + "\",\"why\":\"" + WhyWords(result) + "\"";
    return line;
}

namespace {

std::string JsonName(const char* pszField, const std::string& text) {
    bool bLossy = false;
    std::string out = std::string("\"") + pszField + "\":\"" + JsonText(text, &bLossy) + "\"";
    if (bLossy)
        out += std::string(",\"") + pszField + "_hex\":\"" + Hex(text) + "\"";
    return out;
}

}  // namespace

LinkVerdict ContainerVerdict(const JudgedFile& record, const ContainerSaid& said) {
    if (said.bBlocked || record.result.verdict == LinkVerdict::Blocked)
        return LinkVerdict::Blocked;
    bool bUnreadable = said.bUnreadable || record.result.verdict == LinkVerdict::Unreadable;
    for (const JudgedEntry& entry : record.entries) {
        if (entry.result.verdict == LinkVerdict::Blocked)
            return LinkVerdict::Blocked;
        bUnreadable = bUnreadable || entry.result.verdict == LinkVerdict::Unreadable;
    }
    return bUnreadable ? LinkVerdict::Unreadable : LinkVerdict::Harmless;
}

void AppendJsonEntries(std::string& line, const JudgedFile& record, bool bBlockedOnly, bool& bOpen, bool& bEntry) {
    if (!bOpen)
        line += "{" + JsonName("path", record.path) + ",\"entries\":[";
    bOpen = true;
    for (const JudgedEntry& entry : record.entries) {
        if (bBlockedOnly && entry.result.verdict == LinkVerdict::Harmless)
            continue;
        if (bEntry)
            line += ",";
        bEntry = true;
        line += "{" + JsonName("name", entry.name);
        if (!entry.inside.empty()) {
            // The containers leading to it, outermost first; their exact bytes as hex too
            // when one of them is no valid text.
            std::string names, hex;
            bool bLossy = false;
            for (size_t k = 0; k < entry.inside.size(); ++k) {
                names += std::string(k ? "," : "") + "\"" + JsonText(entry.inside[k], &bLossy) + "\"";
                hex += std::string(k ? "," : "") + "\"" + Hex(entry.inside[k]) + "\"";
            }
            line += ",\"inside\":[" + names + "]";
            if (bLossy)
                line += ",\"inside_hex\":[" + hex + "]";
        }
        line += JsonResultFields(entry.result) + "}";
    }
}

std::string JsonContainerEnd(const JudgedFile& record, const ContainerSaid& said) {
    std::string line = "]";
    // The container's own verdict, for a filter on one field: blocked if any entry is, else
    // unreadable if anything in it was not examined, else harmless. A container that was not
    // read to its end also says why.
    line += std::string(",\"verdict\":\"") + VerdictName(ContainerVerdict(record, said)) + "\"";
    if (record.result.verdict == LinkVerdict::Unreadable) {
        bool bLossy = false;
        line += ",\"reason\":\"" + JsonText(record.result.reason, &bLossy) + "\"";
    }
    // Standard input, a container and itself a blocked shortcut: what its own bytes hold.
    if (record.result.verdict == LinkVerdict::Blocked)
        line += ",\"as_shortcut\":{" + JsonResultFields(record.result).substr(1) + "}";
    return line + "}";
}

std::string FormatJson(const JudgedFile& record, bool bBlockedOnly) {
    if (!record.bContainer)
        return "{" + JsonName("path", record.path) + JsonResultFields(record.result) + "}";
    std::string line;
    bool bOpen = false, bEntry = false;
    AppendJsonEntries(line, record, bBlockedOnly, bOpen, bEntry);
    return line + JsonContainerEnd(record, ContainerSaid{});
}
