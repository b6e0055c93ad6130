#include "inspection/link_inspection.h"

#include <type_traits>

namespace {

constexpr uint32_t kPathOffsetByte = 12;   // 0 here: the path is wide
constexpr uint32_t kNarrowPathOffset = 12;
constexpr uint32_t kWidePathOffset = 24;

// Paths compare equal ignoring case for A-Z only: code-page and UTF-16 letters beyond ASCII
// must agree exactly.
constexpr uint32_t FoldAscii(uint32_t ch) {
    return ch >= 'A' && ch <= 'Z' ? ch + ('a' - 'A') : ch;
}

bool IsPresent(uint32_t cchFolder) {
    return cchFolder >= 1 && cchFolder < kMaxPath;
}

// The path's n-th character: one byte (narrow) or a little-endian 16-bit unit at any
// alignment (wide).
uint32_t NarrowAt(const uint8_t* pbPath, uint32_t n) {
    return pbPath[n];
}
uint32_t WideAt(const uint8_t* pbPath, uint32_t n) {
    return static_cast<uint32_t>(pbPath[2 * n]) | (static_cast<uint32_t>(pbPath[2 * n + 1]) << 8);
}

// A folder takes part only if the path room holds all its cchFolder characters; its last
// character is then left out of the comparison.
template <typename Char, typename CharAt>
bool BeginsWithAny(const TrustedFolderSetT<Char>& set, const uint8_t* pbPath, uint32_t cchRoom,
                   CharAt charAt) {
    for (const TrustedFolder<Char>& folder : set.entries) {
        if (!IsPresent(folder.cchFolder) || folder.cchFolder > cchRoom)
            continue;
        uint32_t n = 0;
        const uint32_t cchCompare = folder.cchFolder - 1;
        while (n < cchCompare &&
               FoldAscii(charAt(pbPath, n)) == FoldAscii(static_cast<std::make_unsigned_t<Char>>(folder.sz[n])))
            ++n;
        if (n == cchCompare)
            return true;
    }
    return false;
}

}  // namespace

bool IsTrustedPath(const uint8_t* pbItem, uint32_t cbAvail, const TrustedFolderSource& source) {
    if (cbAvail <= kPathOffsetByte)
        return false;

    if (pbItem[kPathOffsetByte] != 0) {
        NarrowFolderSet set{};
        source.GetNarrow(set);
        return BeginsWithAny(set, pbItem + kNarrowPathOffset, cbAvail - kNarrowPathOffset, NarrowAt);
    }

    const uint32_t cbPathRoom = cbAvail > kWidePathOffset ? cbAvail - kWidePathOffset : 0;
    WideFolderSet set{};
    source.GetWide(set);
    // An item without room for a path still asks for the folders; none of them can take part.
    const uint8_t* pbPath = cbPathRoom != 0 ? pbItem + kWidePathOffset : pbItem;
    return BeginsWithAny(set, pbPath, cbPathRoom / 2, WideAt);
}
