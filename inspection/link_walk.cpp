#include <cstring>

#include "inspection/control_panel_scan.h"
#include "inspection/link_inspection.h"
#include "inspection/walk_folders.h"

namespace {

constexpr uint8_t kHasLinkInfo = 0x02;
constexpr uint8_t kIsUnicode = 0x80;
// HasName, HasRelativePath, HasWorkingDir, HasArguments, HasIconLocation: the string data in
// the order the file stores it.
constexpr uint8_t kStringFlags[] = {0x04, 0x08, 0x10, 0x20, 0x40};

constexpr uint8_t kTypePath = 0x00;
constexpr uint8_t kTypeRoot = 0x1F;
constexpr uint8_t kTypeControlPanelCandidate = 0x2E;
constexpr uint8_t kTypeAllowed = 0x71;
// A root item: size, type, one sort byte, then the class identifier.
constexpr uint32_t kRootIdOffset = 4;
// The one shape of a type-0x2E or type-0x1F item that Windows writes directly behind a way
// into the Control Panel: a plain class item (size, type, one byte, a class identifier), as
// Windows XP writes the Control Panel's own namespace children.
constexpr uint32_t kClassItemSize = kRootIdOffset + sizeof(kControlPanelId);
// The Control Panel's own namespace children, the only classes a plain class item may name
// there besides the Control Panel itself. An applet item has the same layout (its path at
// offset 12), so each identifier's bytes 8..15, the item's bytes 12..19, read as a path must
// name no file an attacker can place: Printers and Faxes' "\xA2\xDE\x08" and the "\xA4\x0B\x0C..."
// of Fonts and Administrative Tools hold control characters no file name may hold; Scheduled
// Tasks' "\x8D\x87" and Network Connections' "\xAA\xD2" end in a NUL after two characters, a
// bare name without drive or share, found only through the program's own search path.
constexpr uint8_t kNamespaceChildIds[][16] = {
    // Printers and Faxes {2227A280-3AEA-1069-A2DE-08002B30309D}
    {0x80, 0xA2, 0x27, 0x22, 0xEA, 0x3A, 0x69, 0x10, 0xA2, 0xDE, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D},
    // Fonts {D20EA4E1-3957-11D2-A40B-0C5020524152}
    {0xE1, 0xA4, 0x0E, 0xD2, 0x57, 0x39, 0xD2, 0x11, 0xA4, 0x0B, 0x0C, 0x50, 0x20, 0x52, 0x41, 0x52},
    // Administrative Tools {D20EA4E1-3957-11D2-A40B-0C5020524153}
    {0xE1, 0xA4, 0x0E, 0xD2, 0x57, 0x39, 0xD2, 0x11, 0xA4, 0x0B, 0x0C, 0x50, 0x20, 0x52, 0x41, 0x53},
    // Scheduled Tasks {D6277990-4C6A-11CF-8D87-00AA0060F5BF}
    {0x90, 0x79, 0x27, 0xD6, 0x6A, 0x4C, 0xCF, 0x11, 0x8D, 0x87, 0x00, 0xAA, 0x00, 0x60, 0xF5, 0xBF},
    // Network Connections {7007ACC7-3202-11D1-AAD2-00805FC1270E}
    {0xC7, 0xAC, 0x07, 0x70, 0x02, 0x32, 0xD1, 0x11, 0xAA, 0xD2, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E},
};
// A type-0x71 item as Windows writes it for a folder or applet of the Control Panel's
// namespace: size, type, a byte, ten more, then the class identifier in its last 16 bytes.
constexpr uint32_t kNamespaceItemSize = 30;
constexpr uint32_t kNamespaceItemIdOffset = kNamespaceItemSize - sizeof(kControlPanelId);
// The category item of the category view's applet shortcuts: 12 bytes, type 0x01, a marker
// at offset 4, then the category's number.
constexpr uint8_t kTypeCategory = 0x01;
constexpr uint32_t kCategoryItemSize = 12;
constexpr uint32_t kCategoryMarkerOffset = 4;
constexpr uint8_t kCategoryMarker[4] = {0x84, 0x21, 0xDE, 0x39};
// File-system items (folders, files, drives' children): 0x30 to 0x3F, with or without the
// Unicode bit 0x80 and the other flag bits of the low nibble.
constexpr uint8_t kFileSystemTypeMask = 0x70;
constexpr uint8_t kFileSystemType = 0x30;
// The delegate item Windows 10 writes under the user's files root: it wraps a file-system item
// (signature "CFSF") and is opened as one.
constexpr uint8_t kTypeDelegate = 0x74;

// Extra data blocks: a 32-bit size (at least 8 for a block), a 32-bit signature; a size below
// 4 ends them.
constexpr uint32_t kBlockHeaderSize = 8;
constexpr uint32_t kEndOfBlocksBelow = 4;
constexpr uint32_t kSpecialFolderSignature = 0xA0000005;  // CSIDL at 8, offset at 12
constexpr uint32_t kKnownFolderSignature = 0xA000000B;    // identifier at 8, offset at 24
constexpr uint32_t kAlternateListSignature = 0xA000000C;  // a whole item list from 8 on
constexpr uint32_t kSpecialFolderSize = 16;
constexpr uint32_t kKnownFolderSize = 28;
constexpr uint32_t kCsidlControls = 3;
// The shell looks a CSIDL up without its flag bits (CSIDL_FLAG_MASK 0xFF00).
constexpr uint32_t kCsidlFolderMask = 0x00FF;
// FOLDERID_ControlPanelFolder {82A74AEB-AEB4-465C-A014-D097EE346D63} as stored.
constexpr uint8_t kControlPanelFolderId[16] = {0xEB, 0x4A, 0xA7, 0x82, 0xB4, 0xAE, 0x5C, 0x46,
                                               0xA0, 0x14, 0xD0, 0x97, 0xEE, 0x34, 0x6D, 0x63};

uint32_t ReadSize(const uint8_t* pb) { return static_cast<uint32_t>(pb[0]) | (static_cast<uint32_t>(pb[1]) << 8); }

uint32_t Read32(const uint8_t* pb) { return ReadSize(pb) | (ReadSize(pb + 2) << 16); }

// A place in the main list where extra data says the list continues inside the Control Panel.
struct Reroot {
    bool bPresent = false;
    uint32_t ibOffset = 0;  // from the list's first item
    LinkWay way = LinkWay::None;
    bool bReached = false;  // the walk met an item, or the list's end, exactly there
};

// What the extra data holds that the walk must know. The shell takes the first block of each
// signature; later ones of the same signature are ignored as it ignores them.
struct ExtraData {
    Reroot special;
    Reroot known;
    bool bAlternateList = false;
    bool bSpecialSeen = false;
    bool bKnownSeen = false;
    uint32_t ibAlternateList = 0;  // the alternate list's first item in the data
    uint32_t ibAlternateEnd = 0;   // the end of its block, cut at the end of the data
};

// Moves *pib (at most cbRead) over cb more bytes; false when they do not all lie in the data.
bool Skip(uint32_t* pib, uint32_t cb, uint32_t cbRead) {
    if (cb > cbRead - *pib)
        return false;
    *pib += cb;
    return true;
}

void NoteBlock(const uint8_t* pbBlock, uint32_t cbBlockAvail, ExtraData& extra, uint32_t ibBlock) {
    switch (Read32(pbBlock + 4)) {
    case kSpecialFolderSignature:
        if (extra.bSpecialSeen || cbBlockAvail < kSpecialFolderSize)
            return;
        extra.bSpecialSeen = true;
        if ((Read32(pbBlock + 8) & kCsidlFolderMask) == kCsidlControls)
            extra.special = Reroot{true, Read32(pbBlock + 12), LinkWay::SpecialFolderBlock, false};
        return;
    case kKnownFolderSignature:
        if (extra.bKnownSeen || cbBlockAvail < kKnownFolderSize)
            return;
        extra.bKnownSeen = true;
        if (std::memcmp(pbBlock + 8, kControlPanelFolderId, sizeof(kControlPanelFolderId)) == 0)
            extra.known = Reroot{true, Read32(pbBlock + 24), LinkWay::KnownFolderBlock, false};
        return;
    case kAlternateListSignature:
        if (extra.bAlternateList)
            return;
        extra.bAlternateList = true;
        extra.ibAlternateList = ibBlock + kBlockHeaderSize;
        extra.ibAlternateEnd = ibBlock + cbBlockAvail;
        return;
    default: return;
    }
}

// Finds the extra data behind the list, the link information and the string data, and notes
// its blocks. Every length is checked against the data; a structure that runs past it is used
// as far as it is there, and nothing behind it is looked for.
void FindExtraData(const uint8_t* pbData, uint32_t cbRead, ExtraData& extra) {
    if (cbRead < kListSizeOffset)
        return;
    const uint8_t bFlags = pbData[kLinkFlagsOffset];
    uint32_t ib = kListSizeOffset;
    if ((bFlags & kHasIdList) != 0) {
        if (!Skip(&ib, 2, cbRead) || !Skip(&ib, ReadSize(pbData + kListSizeOffset), cbRead))
            return;
    }
    if ((bFlags & kHasLinkInfo) != 0) {
        if (cbRead - ib < 4)
            return;
        const uint32_t cbLinkInfo = Read32(pbData + ib);  // includes its own size field
        if (cbLinkInfo < 4 || !Skip(&ib, cbLinkInfo, cbRead))
            return;
    }
    const uint32_t cbChar = (bFlags & kIsUnicode) != 0 ? 2 : 1;
    for (const uint8_t bString : kStringFlags) {
        if ((bFlags & bString) == 0)
            continue;
        if (cbRead - ib < 2)
            return;
        const uint32_t cch = ReadSize(pbData + ib);
        if (!Skip(&ib, 2 + cbChar * cch, cbRead))
            return;
    }
    while (cbRead - ib >= 4) {
        const uint32_t cbBlock = Read32(pbData + ib);
        if (cbBlock < kEndOfBlocksBelow)
            return;
        if (cbBlock < kBlockHeaderSize || cbRead - ib < kBlockHeaderSize)
            return;
        const uint32_t cbRest = cbRead - ib;
        NoteBlock(pbData + ib, cbBlock < cbRest ? cbBlock : cbRest, extra, ib);
        if (!Skip(&ib, cbBlock, cbRead))
            return;
    }
}

// The item directly behind a Control Panel anchor may only be a trusted path or of type 0x71.
bool IsDangerousJudgedItem(uint8_t bType, const uint8_t* pbItem, uint32_t cbAvail, WalkFolders& folders) {
    if (bType == kTypeAllowed)
        return false;
    if (bType == kTypePath)
        return !IsTrustedPath(pbItem, cbAvail, folders);
    return true;
}

// The category item, passed over once directly behind an anchor: exactly its 12 bytes, all
// of them in the data, its type and its marker.
bool IsCategoryItem(uint8_t bType, const uint8_t* pbItem, uint32_t cbItem, uint32_t cbAvail) {
    return bType == kTypeCategory && cbItem == kCategoryItemSize && cbAvail == kCategoryItemSize &&
           std::memcmp(pbItem + kCategoryMarkerOffset, kCategoryMarker, sizeof(kCategoryMarker)) == 0;
}

bool IsControlPanelIdAt(const uint8_t* pbId) {
    return std::memcmp(pbId, kControlPanelId, sizeof(kControlPanelId)) == 0 ||
           std::memcmp(pbId, kControlPanelCategoryId, sizeof(kControlPanelCategoryId)) == 0;
}

// Directly behind an anchor an item is judged whatever it carries; only a plain class item
// (type 0x2E or 0x1F, exactly 20 bytes, all of them in the data) naming the Control Panel or
// one of its own namespace children at offset 4 is that class there: an anchor, or the run's
// end. Any other one there would escape judgement by its type alone, with an applet's icon
// index and path in the same 20 bytes. *pbClass is set for such a class item.
LinkWay ClassItemBehindAnchor(uint8_t bType, const uint8_t* pbItem, uint32_t cbItem, uint32_t cbAvail, bool* pbClass) {
    *pbClass = false;
    if ((bType != kTypeControlPanelCandidate && bType != kTypeRoot) || cbItem != kClassItemSize ||
        cbAvail != kClassItemSize)
        return LinkWay::None;
    const uint8_t* pbId = pbItem + kRootIdOffset;
    if (IsControlPanelIdAt(pbId)) {
        *pbClass = true;
        if (bType == kTypeRoot)
            return LinkWay::RootItem;
        return std::memcmp(pbId, kControlPanelId, sizeof(kControlPanelId)) == 0 ? LinkWay::ClassicItem
                                                                                : LinkWay::CategoryItem;
    }
    for (const uint8_t(&id)[16] : kNamespaceChildIds)
        *pbClass = *pbClass || std::memcmp(pbId, id, sizeof(id)) == 0;
    return LinkWay::None;
}

// A judged type-0x71 item names a folder of the Control Panel's namespace, which parses the
// items behind it: the Control Panel itself (then they are judged as behind any anchor), or
// another folder, whose items load no applet (the run ends). *pbNamed is set for an item of
// the one layout whose identifier's place is known; any other keeps everything behind it
// dangerous.
LinkWay ControlPanelItemAnchorOf(const uint8_t* pbItem, uint32_t cbItem, uint32_t cbAvail, bool* pbNamed) {
    *pbNamed = cbItem == kNamespaceItemSize && cbAvail == kNamespaceItemSize;
    if (*pbNamed && IsControlPanelIdAt(pbItem + kNamespaceItemIdOffset))
        return LinkWay::ControlPanelItem;
    return LinkWay::None;
}

// The types AnchorOf may find an anchor in: the test that lets every other item of a long run
// pass on without a call.
inline bool MayBeAnchor(uint8_t bType) {
    return bType == kTypeControlPanelCandidate || bType == kTypeRoot ||
           (bType & kFileSystemTypeMask) == kFileSystemType || bType == kTypeDelegate;
}

// Is this item, anywhere but directly behind an anchor, an anchor, and which way in does it
// stand for? None when it is not one. *pbScanned is set for a type-0x2E item that was
// scanned: it becomes the anchor whether or not it holds an identifier (without one it ends
// the run).
LinkWay AnchorOf(uint8_t bType, const uint8_t* pbItem, uint32_t cbAvail, bool* pbScanned) {
    *pbScanned = false;
    if (bType == kTypeControlPanelCandidate && cbAvail >= sizeof(kControlPanelId)) {
        *pbScanned = true;
        if (HoldsControlPanelId(pbItem, cbAvail))
            return LinkWay::ClassicItem;
        if (HoldsControlPanelCategoryId(pbItem, cbAvail))
            return LinkWay::CategoryItem;
        return LinkWay::None;
    }
    if (bType == kTypeRoot && cbAvail >= kRootIdOffset + sizeof(kControlPanelId) &&
        IsControlPanelIdAt(pbItem + kRootIdOffset)) {
        *pbScanned = true;
        return LinkWay::RootItem;
    }
    if ((bType & kFileSystemTypeMask) != kFileSystemType && bType != kTypeDelegate)
        return LinkWay::None;
    // A folder whose name's extension is the class ("x.{21EC2020-...}", short name or long
    // name, 8-bit or UTF-16) is a junction: the shell opens it as the Control Panel, on any
    // stick or share. So is one that carries the class as its binary identifier (the layout
    // with the "has class" type flag, its extension block or the bytes behind the names).
    if (HoldsControlPanelIdExtension(pbItem, cbAvail)) {
        *pbScanned = true;
        return LinkWay::JunctionFolder;
    }
    if (HoldsControlPanelId(pbItem, cbAvail) || HoldsControlPanelCategoryId(pbItem, cbAvail)) {
        *pbScanned = true;
        return LinkWay::JunctionClass;
    }
    return LinkWay::None;
}

// Outside a run, with no re-rooting place to watch, an item that AnchorOf does not scan (only
// one MayBeAnchor lets through is scanned) changes nothing but the count: such items are
// stepped over here with only the position and the count live, instead of through the whole
// state of the walk (which kept clang's code spilling and reloading it on every item). The
// first item that AnchorOf scans is left for the walk to take.
struct ItemPlace {
    uint32_t position;
    uint32_t nItem;
};
ItemPlace SkipUnscanned(const uint8_t* pbData, ItemPlace place, uint32_t ibEnd) {
    uint32_t ib = place.position;
    uint32_t n = place.nItem;
    for (;;) {
        const uint8_t* const pb = pbData + ib;
        const uint32_t cb = ReadSize(pb);
        if (cb == 0)
            break;
        const uint32_t cbRest = ibEnd - ib;
        const uint8_t bType = cbRest > 2 ? pb[2] : kTypePath;
        if (MayBeAnchor(bType)) {
            bool bScanned = false;
            AnchorOf(bType, pb, cb < cbRest ? cb : cbRest, &bScanned);
            if (bScanned)
                break;
        }
        ++n;
        ib += cb;
        if (ib >= ibEnd || ibEnd - ib < 2)
            break;
    }
    return ItemPlace{ib, n};
}

// A re-rooting whose offset falls on no item and not on the list's end cannot be followed:
// true, with *pFinding naming the first such.
bool HasUnreachedReroot(const Reroot* pReroots, int cReroots, uint32_t ibFirst, LinkFinding* pFinding) {
    for (int n = 0; n < cReroots; ++n) {
        const Reroot& reroot = pReroots[n];
        if (reroot.bPresent && !reroot.bReached) {
            *pFinding = LinkFinding{0, 0, ibFirst + reroot.ibOffset, 0, reroot.way, false};
            return true;
        }
    }
    return false;
}

// One walk over one item list: the items from ibFirst on, none of whose bytes lies at or past
// ibEnd. Its own walk state; the re-rooting places (main list only) anchor the item that
// begins there. True when the walk ends Blocked, with *pFinding naming why.
bool WalkList(const uint8_t* pbData, uint32_t ibFirst, uint32_t ibEnd, Reroot* pReroots, int cReroots,
              WalkFolders& folders, bool bAlternateList, LinkFinding* pFinding) {
    uint32_t position = ibFirst;
    uint32_t nItem = 0;
    bool bControlPanel = false;
    uint32_t nAnchorItem = 0;
    LinkWay wayAnchor = LinkWay::None;
    // The anchor's one category item has been passed over: a second one is judged.
    bool bCategoryPassed = false;
    bool bDanger = false;
    LinkFinding finding;
    bool bReroots = false;
    for (int n = 0; n < cReroots; ++n)
        bReroots = bReroots || pReroots[n].bPresent;

    // Loop test: both size bytes of a next item lie before ibEnd.
    while (position < ibEnd && ibEnd - position >= 2) {
        if (!bControlPanel && !bReroots) {
            const ItemPlace place = SkipUnscanned(pbData, ItemPlace{position, nItem}, ibEnd);
            position = place.position;
            nItem = place.nItem;
            if (position >= ibEnd || ibEnd - position < 2)
                break;
        }
        const uint8_t* pbItem = pbData + position;
        const uint32_t cbItem = ReadSize(pbItem);

        for (int n = 0; bReroots && n < cReroots; ++n) {
            Reroot& reroot = pReroots[n];
            if (!reroot.bPresent || position - ibFirst != reroot.ibOffset)
                continue;
            // At the list's end the block names the Control Panel itself: nothing to judge.
            reroot.bReached = true;
            if (cbItem != 0) {
                // A block that points at the item the walk already judges next (behind an
                // anchor, or behind the category item passed over) adds no anchor: the one
                // category item stays passed, and a second one there is judged.
                if (!bControlPanel || nAnchorItem != nItem)
                    bCategoryPassed = false;
                bControlPanel = true;
                nAnchorItem = nItem;
                wayAnchor = reroot.way;
            }
        }
        if (cbItem == 0)
            break;

        ++nItem;
        const uint32_t cbRest = ibEnd - position;
        const uint32_t cbAvail = cbItem < cbRest ? cbItem : cbRest;
        // The type byte lies at item offset 2 even for items of size 1 or 2. For an item that
        // starts two bytes before the end of the data it lies past the data; such an item
        // counts as type 0, as if the data were followed by a zero byte (the read buffer's
        // spare byte). Judged, it is a type-0 item of 2 bytes, which holds no path: Blocked.
        const uint8_t bType = cbRest > 2 ? pbItem[2] : kTypePath;

        const bool bBehindAnchor = bControlPanel && nItem == nAnchorItem + 1;
        if (bBehindAnchor && !bCategoryPassed && IsCategoryItem(bType, pbItem, cbItem, cbAvail)) {
            // The category view's form: the item behind the category item is the judged one.
            nAnchorItem = nItem;
            bCategoryPassed = true;
        } else {
            bool bScanned = false;
            LinkWay way = LinkWay::None;
            if (bBehindAnchor)
                way = ClassItemBehindAnchor(bType, pbItem, cbItem, cbAvail, &bScanned);
            else if (MayBeAnchor(bType))
                way = AnchorOf(bType, pbItem, cbAvail, &bScanned);
            if (bScanned) {
                bControlPanel = way != LinkWay::None;
                nAnchorItem = nItem;
                wayAnchor = way;
                bCategoryPassed = false;
            }

            const bool bJudged = bControlPanel && nItem == nAnchorItem + 1;
            const bool bBehindJudged = bControlPanel && nItem > nAnchorItem + 1;
            if (bBehindJudged) {
                bDanger = true;
                finding = LinkFinding{nItem, bType, position, cbAvail, wayAnchor, bAlternateList, true};
            } else if (bJudged) {
                bDanger = IsDangerousJudgedItem(bType, pbItem, cbAvail, folders);
                bool bNamed = false;
                const LinkWay wayItem =
                    bType == kTypeAllowed ? ControlPanelItemAnchorOf(pbItem, cbItem, cbAvail, &bNamed) : LinkWay::None;
                if (bDanger) {
                    finding = LinkFinding{nItem, bType, position, cbAvail, wayAnchor, bAlternateList, false};
                } else if (bNamed) {
                    bControlPanel = wayItem != LinkWay::None;
                    nAnchorItem = nItem;
                    wayAnchor = wayItem;
                    bCategoryPassed = false;
                }
            }
        }

        position += cbItem;
    }

    if (HasUnreachedReroot(pReroots, cReroots, ibFirst, pFinding))
        return true;
    if (bDanger)
        *pFinding = finding;
    return bDanger;
}

}  // namespace

LinkVerdict InspectLinkData(const uint8_t* pbData, uint32_t cbRead, const TrustedFolderSource& source,
                            LinkFinding* pFinding, ListsWalkedAlone* pAlone) {
    if (pFinding)
        *pFinding = LinkFinding{};
    if (pAlone)
        pAlone->cSpans = 0;
    if (cbRead <= kLinkFlagsOffset)
        return LinkVerdict::Harmless;

    ExtraData extra;
    FindExtraData(pbData, cbRead, extra);
    ListsWalkedAlone alone;
    // One inspection, one set of folders, whichever list needs them first.
    WalkFolders folders(source);

    LinkFinding finding;
    bool bBlocked = false;
    if ((pbData[kLinkFlagsOffset] & kHasIdList) != 0) {
        Reroot reroots[2] = {extra.special, extra.known};
        bBlocked =
            cbRead > kLinkListOffset && WalkList(pbData, kLinkListOffset, cbRead, reroots, 2, folders, false, &finding);
        if (!bBlocked && cbRead > kLinkListOffset && !extra.special.bPresent && !extra.known.bPresent)
            alone.spans[alone.cSpans++] = {kLinkListOffset, cbRead};
    }
    // The list that Vista and later use instead of the main one, walked afresh.
    if (!bBlocked && extra.bAlternateList) {
        bBlocked = WalkList(pbData, extra.ibAlternateList, extra.ibAlternateEnd, nullptr, 0, folders, true, &finding);
        alone.spans[alone.cSpans++] = {extra.ibAlternateList, extra.ibAlternateEnd};
    }

    if (!bBlocked) {
        if (pAlone)
            *pAlone = alone;
        return LinkVerdict::Harmless;
    }
    if (pFinding)
        *pFinding = finding;
    return LinkVerdict::Blocked;
}

bool ListsWalkedAlone::Holds(const uint8_t* pbData, const uint8_t* pbList, uint32_t cbList) const {
    for (uint32_t n = 0; n < cSpans; ++n) {
        const Span& span = spans[n];
        if (cbList <= span.ibEnd - span.ibFirst && std::memcmp(pbData + span.ibFirst, pbList, cbList) == 0)
            return true;
    }
    return false;
}

uint32_t ItemListSize(const uint8_t* pbList) {
    // One pass over the items' sizes: a list of tens of thousands of small items costs no
    // more than that.
    uint32_t ib = 0;
    for (;;) {
        const uint32_t cbItem = ReadSize(pbList + ib);
        const uint32_t cbStep = cbItem == 0 ? 2 : cbItem;
        if (cbStep > kMaxItemListSize - ib)
            return 0;
        ib += cbStep;
        if (cbItem == 0)
            return ib;
    }
}

LinkVerdict InspectItemList(const uint8_t* pbList, uint32_t cbList, const TrustedFolderSource& source,
                            LinkFinding* pFinding) {
    if (pFinding)
        *pFinding = LinkFinding{};
    WalkFolders folders(source);
    LinkFinding finding;
    if (!WalkList(pbList, 0, cbList, nullptr, 0, folders, false, &finding))
        return LinkVerdict::Harmless;
    if (pFinding)
        *pFinding = finding;
    return LinkVerdict::Blocked;
}
