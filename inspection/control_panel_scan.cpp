#include "inspection/control_panel_scan.h"

#include <cstring>

// Every 16-byte window [i, i+16) wholly contains the 8-byte word that starts at the one
// multiple of 9 in [i, i+8]. So the search looks only at the words at offsets 0, 9, 18, ...
// and asks whether such a word is one of the identifier's nine 8-byte substrings
// (offsets j = 0..8); only then is the whole window at q - j compared.
//
// Which substring a word can be is told by its second byte: the identifier's bytes 1..9
// are all different. A byte that is none of them maps to substring 0, whose second byte
// (0x20) is then certain to differ, so the 8-byte compare is always made and the loop
// has no data-dependent branch until a word matches. At most one full compare follows
// each matching word: the work is bounded by about cb / 9 word compares whatever the
// bytes are (runs of 0x20, the identifier's prefix repeated, and so on).
namespace {

constexpr uint32_t kWordSize = 8;
constexpr uint32_t kStride = sizeof(kControlPanelId) - kWordSize + 1;

struct SubstringTable {
    uint8_t j[256] = {};
    constexpr SubstringTable() {
        for (uint32_t n = 0; n < kStride; ++n)
            j[kControlPanelId[n + 1]] = static_cast<uint8_t>(n);
    }
};
constexpr SubstringTable kSubstringOfSecondByte;

constexpr bool SecondBytesDistinct() {
    for (uint32_t n = 0; n < kStride; ++n)
        if (kSubstringOfSecondByte.j[kControlPanelId[n + 1]] != n)
            return false;
    return true;
}
static_assert(SecondBytesDistinct(), "the identifier's bytes 1..9 must be distinct");

}  // namespace

bool HoldsControlPanelId(const uint8_t* pb, uint32_t cb) {
    if (cb < sizeof(kControlPanelId))
        return false;
    for (uint32_t q = 0; q + kWordSize <= cb; q += kStride) {
        const uint32_t j = kSubstringOfSecondByte.j[pb[q + 1]];
        if (std::memcmp(pb + q, kControlPanelId + j, kWordSize) != 0)
            continue;
        // The word is substring j: the window, if it exists, starts at q - j.
        if (q < j || q - j + sizeof(kControlPanelId) > cb)
            continue;
        if (std::memcmp(pb + q - j, kControlPanelId, sizeof(kControlPanelId)) == 0)
            return true;
    }
    return false;
}
