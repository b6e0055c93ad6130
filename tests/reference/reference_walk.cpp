#include "tests/reference/reference_walk.h"

#include <algorithm>

namespace reference {
namespace {

// Every look at the input goes through here: a read outside the given bytes is a bug in this
// file, and at() turns it into an exception the test reports instead of a silent wrong answer.
uint8_t ByteAt(const std::vector<uint8_t>& bytes, uint32_t offset) { return bytes.at(offset); }

const uint8_t kControlPanelId[16] = {0x20, 0x20, 0xEC, 0x21, 0xEA, 0x3A, 0x69, 0x10,
                                     0xA2, 0xDD, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D};

// Only the 26 ASCII letters fold; everything else must match exactly.
uint32_t FoldAscii(uint32_t ch) {
    if (ch >= 'A' && ch <= 'Z')
        return ch + ('a' - 'A');
    return ch;
}

bool IsSlash(uint32_t ch) { return ch == '\\' || ch == '/'; }

// After the folder: the text up to the path's NUL, cut into components at every slash.
// A component of nothing but dots and blanks with at least two dots goes up a level.
bool GoesUpALevel(const std::vector<uint32_t>& path, uint32_t nFrom) {
    std::vector<std::vector<uint32_t>> components(1);
    for (uint32_t i = nFrom; i < path.size() && path[i] != 0; ++i) {
        if (IsSlash(path[i]))
            components.emplace_back();
        else
            components.back().push_back(path[i]);
    }
    for (const std::vector<uint32_t>& component : components) {
        int nDots = static_cast<int>(std::count(component.begin(), component.end(), uint32_t('.')));
        int nBlanks = static_cast<int>(std::count(component.begin(), component.end(), uint32_t(' ')));
        if (nDots >= 2 && nDots + nBlanks == static_cast<int>(component.size()))
            return true;
    }
    return false;
}

// path: the characters of the path room up to and with its NUL. The path must have its NUL in the room, the folder
// must be there whole and end at a slash or the NUL, and nothing behind it may go up a level.
bool EntryMatches(const std::vector<uint32_t>& path, const std::vector<uint32_t>& folder) {
    if (path.empty() || path.back() != 0)
        return false;  // ran to the room's end: read on past the item
    if (path.size() <= folder.size())
        return false;
    for (size_t i = 0; i < folder.size(); ++i) {
        if (FoldAscii(path[i]) != FoldAscii(folder[i]))
            return false;
    }
    bool bEndsThere = IsSlash(folder.back()) || path[folder.size()] == 0 || IsSlash(path[folder.size()]);
    if (!bEndsThere)
        return false;
    return !GoesUpALevel(path, static_cast<uint32_t>(folder.size()));
}

bool NarrowEntryMatches(const std::vector<uint8_t>& item, uint32_t cbPathRoom, const std::string& folder) {
    std::vector<uint32_t> path, want;
    for (uint32_t i = 0; i < cbPathRoom && (path.empty() || path.back() != 0); ++i)
        path.push_back(ByteAt(item, 12 + i));
    for (char ch : folder)
        want.push_back(static_cast<uint8_t>(ch));
    return !want.empty() && EntryMatches(path, want);
}

bool WideEntryMatches(const std::vector<uint8_t>& item, uint32_t cbPathRoom, const std::u16string& folder) {
    std::vector<uint32_t> path, want;
    for (uint32_t i = 0; i < cbPathRoom / 2 && (path.empty() || path.back() != 0); ++i)
        path.push_back(ByteAt(item, 24 + 2 * i) | (uint32_t(ByteAt(item, 24 + 2 * i + 1)) << 8));
    for (char16_t ch : folder)
        want.push_back(ch);
    return !want.empty() && EntryMatches(path, want);
}

const uint8_t kCategoryId[16] = {0x68, 0x06, 0xEE, 0x26, 0x0A, 0xA0, 0xD7, 0x44,
                                 0x93, 0x71, 0xBE, 0xB0, 0x64, 0xC9, 0x86, 0x83};
const uint8_t kControlPanelFolder[16] = {0xEB, 0x4A, 0xA7, 0x82, 0xB4, 0xAE, 0x5C, 0x46,
                                         0xA0, 0x14, 0xD0, 0x97, 0xEE, 0x34, 0x6D, 0x63};

bool Equal16(const std::vector<uint8_t>& data, uint64_t ib, const uint8_t* id) {
    for (uint32_t i = 0; i < 16; ++i) {
        if (ByteAt(data, static_cast<uint32_t>(ib + i)) != id[i])
            return false;
    }
    return true;
}

uint32_t U16(const std::vector<uint8_t>& data, uint64_t ib) {
    return ByteAt(data, static_cast<uint32_t>(ib)) | (uint32_t(ByteAt(data, static_cast<uint32_t>(ib + 1))) << 8);
}
uint32_t U32(const std::vector<uint8_t>& data, uint64_t ib) { return U16(data, ib) | (U16(data, ib + 2) << 16); }

// A place where the extra data says the main list goes on inside the Control Panel.
struct Reroot {
    bool bPresent = false;
    uint32_t offset = 0;
    Way way = Way::None;
    bool bReached = false;
};

struct Extra {
    Reroot special, known;
    bool bSpecialSeen = false, bKnownSeen = false;
    bool bAlternate = false;
    uint64_t altFirst = 0, altEnd = 0;
};

// The extra data, found as the format lays it out; 64-bit sums, so nothing wraps.
Extra ParseExtra(const std::vector<uint8_t>& data) {
    Extra extra;
    const uint64_t size = data.size();
    if (size < 76)
        return extra;
    const uint8_t flags = ByteAt(data, 20);
    uint64_t pos = 76;
    if (flags & 0x01) {
        if (pos + 2 > size)
            return extra;
        pos += 2 + U16(data, 76);
        if (pos > size)
            return extra;
    }
    if (flags & 0x02) {
        if (pos + 4 > size)
            return extra;
        uint64_t n = U32(data, pos);
        if (n < 4 || pos + n > size)
            return extra;
        pos += n;
    }
    for (uint8_t bit : {0x04, 0x08, 0x10, 0x20, 0x40}) {
        if (!(flags & bit))
            continue;
        if (pos + 2 > size)
            return extra;
        uint64_t n = 2 + uint64_t(U16(data, pos)) * ((flags & 0x80) ? 2 : 1);
        if (pos + n > size)
            return extra;
        pos += n;
    }
    while (pos + 4 <= size) {
        uint64_t n = U32(data, pos);
        if (n < 8 || pos + 8 > size)
            return extra;
        uint32_t signature = U32(data, pos + 4);
        uint64_t avail = std::min(n, size - pos);
        if (signature == 0xA0000005 && !extra.bSpecialSeen && avail >= 16) {
            extra.bSpecialSeen = true;
            if ((U32(data, pos + 8) & 0xFF) == 3)
                extra.special = {true, U32(data, pos + 12), Way::SpecialFolderBlock, false};
        } else if (signature == 0xA000000B && !extra.bKnownSeen && avail >= 28) {
            extra.bKnownSeen = true;
            if (Equal16(data, pos + 8, kControlPanelFolder))
                extra.known = {true, U32(data, pos + 24), Way::KnownFolderBlock, false};
        } else if (signature == 0xA000000C && !extra.bAlternate) {
            extra.bAlternate = true;
            extra.altFirst = pos + 8;
            extra.altEnd = pos + avail;
        }
        if (pos + n > size)
            return extra;
        pos += n;
    }
    return extra;
}

// The Control Panel's identifiers as the text that ends a junction folder's name.
const char kControlPanelText[] = "{21EC2020-3AEA-1069-A2DD-08002B30309D}";
const char kCategoryText[] = "{26EE0668-A00A-44D7-9371-BEB064C98683}";

// Characters compare with only a-z folded onto A-Z.
uint32_t ToUpperAscii(uint32_t ch) {
    if (ch >= 'a' && ch <= 'z')
        return ch - ('a' - 'A');
    return ch;
}

// Is either text at item offset ib, one byte a character (wide: two, little-endian)?
bool TextAt(const std::vector<uint8_t>& data, uint64_t ibItem, uint32_t cbAvail, uint32_t ib, bool bWide) {
    const uint32_t cbChar = bWide ? 2 : 1;
    if (uint64_t(ib) + 38 * cbChar > cbAvail)
        return false;
    for (const char* text : {kControlPanelText, kCategoryText}) {
        bool bAll = true;
        for (uint32_t n = 0; n < 38 && bAll; ++n) {
            uint32_t ch = bWide ? U16(data, ibItem + ib + 2 * n) : ByteAt(data, static_cast<uint32_t>(ibItem + ib + n));
            bAll = ToUpperAscii(ch) == static_cast<uint8_t>(text[n]);
        }
        if (bAll)
            return true;
    }
    return false;
}

// Is the text at item offset ib a name's extension: a '.' right before it, and right after it
// a NUL or the item's end (no whole character left there)?
bool EndsNameAt(const std::vector<uint8_t>& data, uint64_t ibItem, uint32_t cbAvail, uint32_t ib, bool bWide) {
    const uint32_t cbChar = bWide ? 2 : 1;
    if (ib < cbChar)
        return false;
    const uint32_t chBefore = bWide ? U16(data, ibItem + ib - 2) : ByteAt(data, static_cast<uint32_t>(ibItem + ib - 1));
    if (chBefore != '.')
        return false;
    const uint32_t ibAfter = ib + 38 * cbChar;
    if (cbAvail - ibAfter < cbChar)
        return true;
    return (bWide ? U16(data, ibItem + ibAfter) : ByteAt(data, static_cast<uint32_t>(ibItem + ibAfter))) == 0;
}

// 'n' when the item's bytes hold a junction folder's name (the text as its extension) as
// 8-bit characters, 'w' when only as UTF-16, 0 when not at all. With bAnywhere, the text
// anywhere, extension or not.
char JunctionText(const std::vector<uint8_t>& data, uint64_t ibItem, uint32_t cbAvail, bool bAnywhere = false) {
    for (bool bWide : {false, true})
        for (uint32_t ib = 0; ib < cbAvail; ++ib)
            if (TextAt(data, ibItem, cbAvail, ib, bWide) && (bAnywhere || EndsNameAt(data, ibItem, cbAvail, ib, bWide)))
                return bWide ? 'w' : 'n';
    return 0;
}

// Either identifier's 16 bytes anywhere in the item.
bool HoldsClass(const std::vector<uint8_t>& data, uint64_t ibItem, uint32_t cbAvail) {
    for (uint32_t ib = 0; ib + 16 <= cbAvail; ++ib)
        if (Equal16(data, ibItem + ib, kControlPanelId) || Equal16(data, ibItem + ib, kCategoryId))
            return true;
    return false;
}

// File-system items, and the delegate item that wraps one.
bool IsFolderType(int type) { return type >= 0 && ((type & 0x70) == 0x30 || type == 0x74); }

// The Control Panel's namespace children that a 20-byte class item may name behind an anchor.
const uint8_t kNamespaceChildren[5][16] = {
    {0x80, 0xA2, 0x27, 0x22, 0xEA, 0x3A, 0x69, 0x10, 0xA2, 0xDE, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D},  // Printers
    {0xE1, 0xA4, 0x0E, 0xD2, 0x57, 0x39, 0xD2, 0x11, 0xA4, 0x0B, 0x0C, 0x50, 0x20, 0x52, 0x41, 0x52},  // Fonts
    {0xE1, 0xA4, 0x0E, 0xD2, 0x57, 0x39, 0xD2, 0x11, 0xA4, 0x0B, 0x0C, 0x50, 0x20, 0x52, 0x41, 0x53},  // Admin Tools
    {0x90, 0x79, 0x27, 0xD6, 0x6A, 0x4C, 0xCF, 0x11, 0x8D, 0x87, 0x00, 0xAA, 0x00, 0x60, 0xF5, 0xBF},  // Sched. Tasks
    {0xC7, 0xAC, 0x07, 0x70, 0x02, 0x32, 0xD1, 0x11, 0xAA, 0xD2, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E},  // Network
};

// 12 bytes declared and there, type 1, the category view's marker at offset 4.
bool IsCategoryItem(const std::vector<uint8_t>& data, uint64_t ibItem, uint32_t cbItem, uint32_t cbAvail, int type) {
    if (cbItem != 12 || cbAvail != 12 || type != 0x01)
        return false;
    const uint8_t marker[4] = {0x84, 0x21, 0xDE, 0x39};
    for (uint32_t i = 0; i < 4; ++i)
        if (ByteAt(data, static_cast<uint32_t>(ibItem + 4 + i)) != marker[i])
            return false;
    return true;
}

// Which folder forms this inspection has already asked for.
struct Asked {
    bool bNarrow = false;
    bool bWide = false;
};

// One list: items from first on, none of whose bytes lie at or past end.
void WalkOne(const std::vector<uint8_t>& data, uint64_t first, uint64_t end, std::vector<Reroot*> reroots,
             bool bAlternate, const Folders& folders, Asked& asked, Outcome& out) {
    uint64_t position = first;
    uint32_t nItem = 0;
    bool bControlPanel = false;
    uint32_t nAnchorItem = 0;
    Way way = Way::None;
    bool bDanger = false;
    bool bCategorySeen = false;  // this anchor's category item has been passed over

    while (position + 2 <= end) {
        uint32_t cbItem = U16(data, position);
        for (Reroot* r : reroots) {
            if (r->bPresent && position - first == r->offset) {
                r->bReached = true;
                if (cbItem != 0) {
                    // Pointing at the item already next to be judged: no new anchor, so the
                    // category item passed over stays the one.
                    const bool bAlreadyNext = bControlPanel && nAnchorItem == nItem;
                    bControlPanel = true;
                    nAnchorItem = nItem;
                    way = r->way;
                    if (bAlreadyNext && bCategorySeen)
                        out.cases |= kBlockBehindCategory;
                    if (!bAlreadyNext)
                        bCategorySeen = false;
                }
            }
        }
        if (cbItem == 0)
            break;
        nItem += 1;
        uint32_t cbAvail = static_cast<uint32_t>(std::min<uint64_t>(cbItem, end - position));
        int type = position + 2 < end ? ByteAt(data, static_cast<uint32_t>(position + 2)) : -1;

        // Directly behind an anchor: one category item is passed over; a plain 20-byte class
        // item naming the Control Panel is an anchor, one naming a namespace child ends the
        // run; everything else is judged, a junction folder too.
        const bool bRightBehind = bControlPanel && nItem == nAnchorItem + 1;
        const bool bCategory = IsCategoryItem(data, position, cbItem, cbAvail, type);
        if (bRightBehind && bCategory && !bCategorySeen) {
            out.cases |= kCategoryPassedOver;
            bCategorySeen = true;
            nAnchorItem = nItem;
            position += cbItem;
            continue;
        }
        if (bRightBehind) {
            if (bCategory)
                out.cases |= kSecondCategoryJudged;
            if ((type == 0x2E || type == 0x1F) && cbItem == 20 && cbAvail == 20) {
                const bool bClassic = Equal16(data, position + 4, kControlPanelId);
                bool bChild = false;
                for (const uint8_t* child : kNamespaceChildren)
                    bChild = bChild || Equal16(data, position + 4, child);
                if (bClassic || Equal16(data, position + 4, kCategoryId)) {
                    out.cases |= kClassItemAnchor;
                    nAnchorItem = nItem;
                    bControlPanel = true;
                    way = type == 0x1F ? Way::RootItem : bClassic ? Way::ClassicItem : Way::CategoryItem;
                    bCategorySeen = false;
                } else if (bChild) {
                    out.cases |= kNamespaceChildEnds;
                    nAnchorItem = nItem;
                    bControlPanel = false;
                    way = Way::None;
                } else {
                    out.cases |= kClassItemJudged;
                }
            } else if (type == 0x2E || type == 0x1F) {
                out.cases |= kOtherClassItemJudged;
            }
            if (IsFolderType(type) &&
                (JunctionText(data, position, cbAvail) != 0 || HoldsClass(data, position, cbAvail)))
                out.cases |= kJunctionJudged;
        }

        if (bRightBehind) {
            // judged below like any other item, unless a class item above made it an anchor
        } else if (type == 0x2E && cbAvail >= 16) {
            bool bClassic = false, bCategoryId = false;
            for (uint32_t ib = 0; ib + 16 <= cbAvail; ++ib) {
                if (Equal16(data, position + ib, kControlPanelId))
                    bClassic = true;
                if (Equal16(data, position + ib, kCategoryId))
                    bCategoryId = true;
            }
            nAnchorItem = nItem;
            bControlPanel = bClassic || bCategoryId;
            way = bClassic ? Way::ClassicItem : bCategoryId ? Way::CategoryItem : Way::None;
            bCategorySeen = false;
        } else if (type == 0x1F && cbAvail >= 20 &&
                   (Equal16(data, position + 4, kControlPanelId) || Equal16(data, position + 4, kCategoryId))) {
            nAnchorItem = nItem;
            bControlPanel = true;
            way = Way::RootItem;
            bCategorySeen = false;
        } else if (IsFolderType(type)) {
            const char form = JunctionText(data, position, cbAvail);
            const bool bClass = form == 0 && HoldsClass(data, position, cbAvail);
            if (form == 0 && JunctionText(data, position, cbAvail, true) != 0)
                out.cases |= kNameNotExtension;
            if (form != 0 || bClass) {
                out.cases |= form == 'n' ? kJunctionNarrow : form == 'w' ? kJunctionWide : kJunctionByClass;
                if (type == 0x74)
                    out.cases |= kDelegateJunction;
                nAnchorItem = nItem;
                bControlPanel = true;
                way = form != 0 ? Way::JunctionFolder : Way::JunctionClass;
                bCategorySeen = false;
            }
        }

        bool bJudged = false;
        if (bControlPanel && nItem == nAnchorItem + 1) {
            bJudged = true;
            if (type == 0x71) {
                bDanger = false;
                // Windows' 30-byte form names a folder of the Control Panel's namespace in its
                // last 16 bytes: the Control Panel itself anchors what follows, any other
                // folder ends the run. Other sizes keep what follows dangerous.
                if (cbItem == 30 && cbAvail == 30) {
                    const bool bControlPanelId =
                        Equal16(data, position + 14, kControlPanelId) || Equal16(data, position + 14, kCategoryId);
                    out.cases |= bControlPanelId ? kControlPanelItemAnchor : kControlPanelItemEnds;
                    nAnchorItem = nItem;
                    bControlPanel = bControlPanelId;
                    way = bControlPanelId ? Way::ControlPanelItem : Way::None;
                    bCategorySeen = false;
                }
            } else if (type == 0) {
                std::vector<uint8_t> item(data.begin() + position, data.begin() + position + cbAvail);
                char form = 0;
                bDanger = !IsTrusted(item, folders, &form);
                if (form == 'n')
                    asked.bNarrow = true;
                if (form == 'w')
                    asked.bWide = true;
            } else {
                bDanger = true;
            }
        } else if (bControlPanel && nItem > nAnchorItem + 1) {
            bJudged = true;
            bDanger = true;
        }
        if (bJudged && bDanger) {
            out.nItem = nItem;
            out.type = type;
            out.ibItem = static_cast<uint32_t>(position);
            out.cbAvail = cbAvail;
            out.way = way;
            out.bAlternateList = bAlternate;
        }

        position += cbItem;
    }
    for (Reroot* r : reroots) {
        if (r->bPresent && !r->bReached) {
            out.bBlocked = true;
            out.nItem = 0;
            out.type = 0;
            out.ibItem = static_cast<uint32_t>(first + r->offset);
            out.cbAvail = 0;
            out.way = r->way;
            out.bAlternateList = false;
            return;
        }
    }
    out.bBlocked = bDanger;
}

}  // namespace

bool IsTrusted(const std::vector<uint8_t>& item, const Folders& folders, char* pForm) {
    if (pForm)
        *pForm = 0;
    uint32_t cbAvail = static_cast<uint32_t>(item.size());
    if (cbAvail <= 12)
        return false;

    bool bWide = ByteAt(item, 12) == 0;
    uint32_t ibPath = bWide ? 24 : 12;
    uint32_t cbPathRoom = cbAvail >= ibPath ? cbAvail - ibPath : 0;
    if (pForm)
        *pForm = bWide ? 'w' : 'n';

    bool bTrusted = false;
    for (int nEntry = 0; nEntry < 6; ++nEntry) {
        if (bWide) {
            if (folders.wide[nEntry] && WideEntryMatches(item, cbPathRoom, *folders.wide[nEntry]))
                bTrusted = true;
        } else {
            if (folders.narrow[nEntry] && NarrowEntryMatches(item, cbPathRoom, *folders.narrow[nEntry]))
                bTrusted = true;
        }
    }
    return bTrusted;
}

Outcome Walk(const std::vector<uint8_t>& data, const Folders& folders) {
    Outcome out;
    if (data.size() <= 20)
        return out;
    Extra extra = ParseExtra(data);
    Asked asked;
    if (ByteAt(data, 20) & 1) {
        WalkOne(data, 78, data.size(), {&extra.special, &extra.known}, false, folders, asked, out);
    }
    if (!out.bBlocked && extra.bAlternate) {
        WalkOne(data, extra.altFirst, extra.altEnd, {}, true, folders, asked, out);
    }
    // One inspection obtains each form's folders once and keeps them for both walks.
    out.nNarrowAsks = asked.bNarrow ? 1 : 0;
    out.nWideAsks = asked.bWide ? 1 : 0;
    return out;
}

}  // namespace reference
