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
    if (ch >= 'A' && ch <= 'Z') return ch + ('a' - 'A');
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
        if (nDots >= 2 && nDots + nBlanks == static_cast<int>(component.size())) return true;
    }
    return false;
}

// path: the characters of the path room up to and with its NUL. The folder must be there whole, end at a slash,
// the NUL or the room's end, and nothing behind it may go up a level.
bool EntryMatches(const std::vector<uint32_t>& path, const std::vector<uint32_t>& folder) {
    if (path.size() < folder.size()) return false;
    for (size_t i = 0; i < folder.size(); ++i) {
        if (FoldAscii(path[i]) != FoldAscii(folder[i])) return false;
    }
    bool bEndsThere = IsSlash(folder.back()) || path.size() == folder.size() ||
                      path[folder.size()] == 0 || IsSlash(path[folder.size()]);
    if (!bEndsThere) return false;
    return !GoesUpALevel(path, static_cast<uint32_t>(folder.size()));
}

bool NarrowEntryMatches(const std::vector<uint8_t>& item, uint32_t cbPathRoom, const std::string& folder) {
    std::vector<uint32_t> path, want;
    for (uint32_t i = 0; i < cbPathRoom && (path.empty() || path.back() != 0); ++i)
        path.push_back(ByteAt(item, 12 + i));
    for (char ch : folder) want.push_back(static_cast<uint8_t>(ch));
    return !want.empty() && EntryMatches(path, want);
}

bool WideEntryMatches(const std::vector<uint8_t>& item, uint32_t cbPathRoom, const std::u16string& folder) {
    std::vector<uint32_t> path, want;
    for (uint32_t i = 0; i < cbPathRoom / 2 && (path.empty() || path.back() != 0); ++i)
        path.push_back(ByteAt(item, 24 + 2 * i) | (uint32_t(ByteAt(item, 24 + 2 * i + 1)) << 8));
    for (char16_t ch : folder) want.push_back(ch);
    return !want.empty() && EntryMatches(path, want);
}

bool WindowHoldsControlPanel(const std::vector<uint8_t>& data, uint32_t ibWindow) {
    for (uint32_t i = 0; i < 16; ++i) {
        if (ByteAt(data, ibWindow + i) != kControlPanelId[i]) return false;
    }
    return true;
}

}  // namespace

bool IsTrusted(const std::vector<uint8_t>& item, const Folders& folders, char* pForm) {
    if (pForm) *pForm = 0;
    uint32_t cbAvail = static_cast<uint32_t>(item.size());
    if (cbAvail <= 12) return false;

    bool bWide = ByteAt(item, 12) == 0;
    uint32_t ibPath = bWide ? 24 : 12;
    uint32_t cbPathRoom = cbAvail >= ibPath ? cbAvail - ibPath : 0;
    if (pForm) *pForm = bWide ? 'w' : 'n';

    bool bTrusted = false;
    for (int nEntry = 0; nEntry < 6; ++nEntry) {
        if (bWide) {
            if (folders.wide[nEntry] && WideEntryMatches(item, cbPathRoom, *folders.wide[nEntry])) bTrusted = true;
        } else {
            if (folders.narrow[nEntry] && NarrowEntryMatches(item, cbPathRoom, *folders.narrow[nEntry])) bTrusted = true;
        }
    }
    return bTrusted;
}

Outcome Walk(const std::vector<uint8_t>& data, const Folders& folders) {
    Outcome out;
    uint32_t cbRead = static_cast<uint32_t>(data.size());
    if (cbRead <= 20) return out;
    if ((ByteAt(data, 20) & 1) == 0) return out;

    uint32_t position = 78;
    uint32_t nItem = 0;
    bool bControlPanel = false;
    uint32_t nAnchorItem = 0;
    bool bDanger = false;

    while (position < cbRead - 1) {
        uint32_t cbItem = ByteAt(data, position) | (ByteAt(data, position + 1) << 8);
        if (cbItem == 0) break;
        nItem += 1;
        uint32_t cbAvail = std::min(cbItem, cbRead - position);
        int type = position + 2 < cbRead ? ByteAt(data, position + 2) : -1;

        if (type == 0x2E && cbAvail >= 16) {
            bool bFound = false;
            for (uint32_t ib = 0; ib + 16 <= cbAvail && !bFound; ++ib) {
                bFound = WindowHoldsControlPanel(data, position + ib);
            }
            nAnchorItem = nItem;
            bControlPanel = bFound;
        }

        bool bJudged = false;
        if (bControlPanel && nItem == nAnchorItem + 1) {
            bJudged = true;
            if (type == 0x71) {
                bDanger = false;
            } else if (type == 0) {
                std::vector<uint8_t> item(data.begin() + position, data.begin() + position + cbAvail);
                char form = 0;
                bDanger = !IsTrusted(item, folders, &form);
                // One inspection obtains each form's folders once and keeps them for the walk.
                if (form == 'n') out.nNarrowAsks = 1;
                if (form == 'w') out.nWideAsks = 1;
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
            out.ibItem = position;
            out.cbAvail = cbAvail;
        }

        position += cbItem;
    }
    out.bBlocked = bDanger;
    return out;
}

}  // namespace reference
