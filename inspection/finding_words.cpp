/*
 * Turns the finding of a blocked verdict into words for reports. The reason is settled first, from
 * the finding's fields and, for a type-0 item, from how its held path ends; the text is then
 * looked up from that reason. No state is kept between calls, and results come back by value or as
 * string literals, so nothing has to be freed.
 */
#include "inspection/finding_words.h"

#include <cstring>

HeldPathExtent HeldPathExtentOf(const uint8_t* pbItem, uint32_t cbAvail) {
    HeldPathExtent extent;
    extent.path = HeldPathOf(pbItem, cbAvail);
    const HeldPath& path = extent.path;
    switch (path.form) {
    case HeldPath::Form::None: break;
    case HeldPath::Form::Narrow:
        // The room is tested before the byte is read, so a path without a NUL stops at cch ==
        // cbRoom and counts as not ended.
        while (extent.cch < path.cbRoom && path.pbPath[extent.cch] != 0)
            ++extent.cch;
        extent.bEnded = extent.cch < path.cbRoom;
        break;
    case HeldPath::Form::Wide: {
        // An odd last byte is no unit: 7 bytes of room give 3 units.
        const uint32_t cUnitsRoom = path.cbRoom / 2;
        while (extent.cch < cUnitsRoom && (path.pbPath[2 * extent.cch] | path.pbPath[2 * extent.cch + 1]) != 0)
            ++extent.cch;
        extent.bEnded = extent.cch < cUnitsRoom;
        break;
    }
    }
    return extent;
}

LinkWhy WhyOf(const LinkFinding& finding, HeldPath::Form form, bool bPathEnded) {
    // The order matters: a further item is reported as such whatever its type, and the path counts
    // only for a type-0 item.
    if (finding.nItem == 0)
        return LinkWhy::OffsetOnNoItem;
    if (finding.bBehindJudged)
        return LinkWhy::FurtherItem;
    if (finding.bType != 0)
        return LinkWhy::UnexpectedKind;
    if (form == HeldPath::Form::None)
        return LinkWhy::NoPath;
    return bPathEnded ? LinkWhy::PathUntrusted : LinkWhy::PathNotEnded;
}

LinkWhy WhyOf(const LinkFinding& finding, const uint8_t* pbData) {
    // These cases are decided before the path matters, so the item's bytes stay unread; with nItem
    // 0 there is no item to read.
    if (finding.nItem == 0 || finding.bBehindJudged || finding.bType != 0)
        return WhyOf(finding, HeldPath::Form::None, false);
    const HeldPathExtent extent = HeldPathExtentOf(pbData + finding.ibItem, finding.cbAvail);
    return WhyOf(finding, extent.path.form, extent.bEnded);
}

WhyWords WhyWordsOf(LinkWhy why, uint8_t bType) {
    WhyWords words{};
    const char* psz = "";
    switch (why) {
    case LinkWhy::OffsetOnNoItem: psz = "re-rooting offset on no item"; break;
    case LinkWhy::FurtherItem: psz = "further item behind the judged one"; break;
    case LinkWhy::UnexpectedKind: {
        static const char kDigits[] = "0123456789abcdef";
        static const char kText[] = "item of an unexpected kind (type 0x";
        std::memcpy(words.sz, kText, sizeof kText - 1);
        // 35 characters of text, two digits, the bracket and the NUL take 39 of the 48 bytes.
        char* pch = words.sz + sizeof kText - 1;
        *pch++ = kDigits[bType >> 4];
        *pch++ = kDigits[bType & 0xF];
        *pch++ = ')';
        *pch = '\0';
        return words;
    }
    case LinkWhy::NoPath: psz = "item too short to hold a path"; break;
    case LinkWhy::PathNotEnded: psz = "path not ended inside its item"; break;
    case LinkWhy::PathUntrusted: psz = "path in no trusted folder"; break;
    }
    // The zeroed buffer keeps its last byte, so the text stays NUL-terminated.
    std::strncpy(words.sz, psz, sizeof words.sz - 1);
    return words;
}

const char* WayName(LinkWay way) {
    switch (way) {
    case LinkWay::ClassicItem: return "classic item";
    case LinkWay::CategoryItem: return "category identifier";
    case LinkWay::RootItem: return "root item";
    case LinkWay::SpecialFolderBlock: return "special-folder block";
    case LinkWay::KnownFolderBlock: return "known-folder block";
    case LinkWay::JunctionFolder: return "junction folder";
    case LinkWay::JunctionClass: return "junction folder (class in the item)";
    case LinkWay::ControlPanelItem: return "Control Panel item";
    case LinkWay::None: break;
    }
    return "none";
}
