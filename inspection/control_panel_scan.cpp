#include "inspection/control_panel_scan.h"

#include <cstring>

// Two searches for one identifier, both linear on every input. Each identifier gets its own
// pair, built at compile time from its bytes.
//
// The fast one looks only at the identifier's last byte (0x9D for CLSID_ControlPanel, 0x83 for
// the category view), which occurs nowhere else in it and is rare in shortcut data (and absent
// from the usual bad cases: runs of 0x20, the identifier's prefix repeated). memchr finds them at its own speed; each one ends one
// window to compare. Where the byte is dense, each hit costs a call, so after a budget of
// hits the rest is handed to the second search.
//
// The second one relies on this: every 16-byte window [i, i+16) wholly contains the 8-byte
// word that starts at the one multiple of 9 in [i, i+8]. It looks only at the words at
// offsets 0, 9, 18, ... and asks whether such a word is one of the identifier's nine 8-byte
// substrings (offsets j = 0..8); only then is the whole window at q - j compared. Which
// substring a word can be is told by its second byte: the identifier's bytes 1..9 are all
// different. A byte that is none of them maps to substring 0, whose second byte is then
// certain to differ. At most one full compare follows each word: the work is bounded
// by about cb / 9 word compares whatever the bytes are.
namespace {

using Identifier = uint8_t[16];

constexpr uint32_t kWordSize = 8;
constexpr uint32_t kStride = sizeof(Identifier) - kWordSize + 1;

template <const Identifier& kId>
struct SubstringTable {
    uint8_t j[256] = {};
    constexpr SubstringTable() {
        for (uint32_t n = 0; n < kStride; ++n)
            j[kId[n + 1]] = static_cast<uint8_t>(n);
    }
};
template <const Identifier& kId>
constexpr SubstringTable<kId> kSubstringOfSecondByte;

template <const Identifier& kId>
constexpr bool SecondBytesDistinct() {
    for (uint32_t n = 0; n < kStride; ++n)
        if (kSubstringOfSecondByte<kId>.j[kId[n + 1]] != n)
            return false;
    return true;
}
static_assert(SecondBytesDistinct<kControlPanelId>(), "the identifier's bytes 1..9 must be distinct");
static_assert(SecondBytesDistinct<kControlPanelCategoryId>(), "the identifier's bytes 1..9 must be distinct");

constexpr uint32_t kHitAllowance = 16;
constexpr uint32_t kBytesPerHit = 256;

template <const Identifier& kId>
bool HoldsByWords(const uint8_t* pb, uint32_t cb) {
    for (uint32_t q = 0; q + kWordSize <= cb; q += kStride) {
        const uint32_t j = kSubstringOfSecondByte<kId>.j[pb[q + 1]];
        if (std::memcmp(pb + q, kId + j, kWordSize) != 0)
            continue;
        // The word is substring j: the window, if it exists, starts at q - j.
        if (q < j || q - j + sizeof(kId) > cb)
            continue;
        if (std::memcmp(pb + q - j, kId, sizeof(kId)) == 0)
            return true;
    }
    return false;
}

template <const Identifier& kId>
bool Holds(const uint8_t* pb, uint32_t cb) {
    constexpr uint32_t cbId = sizeof(kId);
    constexpr uint8_t kLastByte = kId[cbId - 1];
    if (cb < cbId)
        return false;
    // Every window that ends before ib has been compared.
    uint32_t ib = cbId - 1;
    uint32_t cHits = 0;
    while (ib < cb) {
        const void* pHit = std::memchr(pb + ib, kLastByte, cb - ib);
        if (pHit == nullptr)
            return false;
        const uint32_t ibHit = static_cast<uint32_t>(static_cast<const uint8_t*>(pHit) - pb);
        if (std::memcmp(pb + ibHit - (cbId - 1), kId, cbId) == 0)
            return true;
        ib = ibHit + 1;
        if (++cHits > kHitAllowance + ibHit / kBytesPerHit) {
            const uint32_t ibRest = ib - (cbId - 1);
            return HoldsByWords<kId>(pb + ibRest, cb - ibRest);
        }
    }
    return false;
}

}  // namespace

// The text search samples the data: every window of the text's 38 characters holds exactly one
// character whose index is a multiple of 37, and that character, when the window is either
// text, is the text's character at the window's offset to it. A table gives, for each byte,
// the offsets (0 to 36) at which either text holds it, ASCII letters in both cases; only
// where the character at that offset back is a brace is the window compared. Bytes that occur
// in neither text (most of what a name holds) cost one look every 37 characters, and no byte,
// however the data repeats it, starts more than a few compares: the work is bounded by about
// cb / 37 table looks and their candidates, with no call per brace (a folder item full of
// braces costs what any other does). The UTF-16 form is searched the same way in its two
// byte alignments, a character being a unit whose high byte is 0.
namespace {

static_assert(sizeof(kControlPanelCategoryIdText) - 1 == kcchIdText, "both texts are as long");

constexpr uint32_t kTextStride = kcchIdText - 1;
static_assert(kTextStride < 64, "the offsets of a character fit one 64-bit set");

constexpr uint8_t FoldUpper(uint8_t ch) { return ch >= 'a' && ch <= 'z' ? static_cast<uint8_t>(ch - ('a' - 'A')) : ch; }

struct TextOffsets {
    uint64_t bits[256] = {};
    constexpr TextOffsets() {
        Add(kControlPanelIdText);
        Add(kControlPanelCategoryIdText);
        for (uint32_t ch = 'a'; ch <= 'z'; ++ch)
            bits[ch] = bits[ch - ('a' - 'A')];
    }
    constexpr void Add(const char* pszText) {
        for (uint32_t j = 0; j < kTextStride; ++j)
            bits[static_cast<uint8_t>(pszText[j])] |= uint64_t{1} << j;
    }
};
constexpr TextOffsets kTextOffsets;

// The text at pb, cbChar bytes a character (1: 8-bit, 2: UTF-16LE), all kcchIdText of them
// in the data.
bool TextAt(const uint8_t* pb, uint32_t cbChar, const char* pszText) {
    for (uint32_t n = 0; n < kcchIdText; ++n) {
        const uint8_t* pch = pb + n * cbChar;
        if (cbChar == 2 && pch[1] != 0)
            return false;
        if (FoldUpper(pch[0]) != static_cast<uint8_t>(pszText[n]))
            return false;
    }
    return true;
}

// Is the character cbChar bytes before pchStart a '.', and does the text's window end the name:
// followed by a NUL, or by the end of the bytes (fewer than a whole character left: the name
// runs on past the item, and the shell reads on)? cbBefore and cbAfter count the bytes there.
bool EndsNameAsExtension(const uint8_t* pchStart, uint32_t cbBefore, uint32_t cbAfter, uint32_t cbChar) {
    if (cbBefore < cbChar || pchStart[-static_cast<int32_t>(cbChar)] != '.' || (cbChar == 2 && pchStart[-1] != 0))
        return false;
    const uint8_t* const pchAfter = pchStart + kcchIdText * cbChar;
    return cbAfter < cbChar || (pchAfter[0] == 0 && (cbChar == 1 || pchAfter[1] == 0));
}

// The cb bytes at pb, cbChar bytes a character, cbBefore more bytes of the item before them:
// does a window of either text begin at any of their characters and end a name as its
// extension?
bool HoldsExtensionAsChars(const uint8_t* pb, uint32_t cb, uint32_t cbBefore, uint32_t cbChar) {
    const uint32_t cChars = cb / cbChar;
    for (uint32_t q = 0; q < cChars; q += kTextStride) {
        const uint8_t* const pchSample = pb + q * cbChar;
        if (cbChar == 2 && pchSample[1] != 0)
            continue;
        for (uint64_t bits = kTextOffsets.bits[pchSample[0]]; bits != 0; bits &= bits - 1) {
            const uint32_t j = static_cast<uint32_t>(__builtin_ctzll(bits));
            if (q < j || cChars - (q - j) < kcchIdText)
                continue;
            const uint32_t ibStart = (q - j) * cbChar;
            const uint8_t* const pchStart = pb + ibStart;
            if (pchStart[0] != '{' || (cbChar == 2 && pchStart[1] != 0))
                continue;
            if (!TextAt(pchStart, cbChar, kControlPanelIdText) &&
                !TextAt(pchStart, cbChar, kControlPanelCategoryIdText))
                continue;
            if (EndsNameAsExtension(pchStart, cbBefore + ibStart, cb - ibStart - kcchIdText * cbChar, cbChar))
                return true;
        }
    }
    return false;
}

}  // namespace

bool HoldsControlPanelIdExtension(const uint8_t* pb, uint32_t cb) {
    // Every window begins with a brace: no window begins before the first one, and without one
    // (a name as names usually are) one pass at memchr's speed answers.
    const void* pBrace = cb != 0 ? std::memchr(pb, '{', cb) : nullptr;
    if (pBrace == nullptr)
        return false;
    const uint32_t ibBrace = static_cast<uint32_t>(static_cast<const uint8_t*>(pBrace) - pb);
    if (HoldsExtensionAsChars(pb + ibBrace, cb - ibBrace, ibBrace, 1))
        return true;
    for (uint32_t ibAlign = 0; ibAlign < 2 && ibBrace + ibAlign < cb; ++ibAlign)
        if (HoldsExtensionAsChars(pb + ibBrace + ibAlign, cb - ibBrace - ibAlign, ibBrace + ibAlign, 2))
            return true;
    return false;
}

bool HoldsControlPanelId(const uint8_t* pb, uint32_t cb) { return Holds<kControlPanelId>(pb, cb); }

bool HoldsControlPanelCategoryId(const uint8_t* pb, uint32_t cb) { return Holds<kControlPanelCategoryId>(pb, cb); }
