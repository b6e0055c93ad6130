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

bool NarrowEntryMatches(const std::vector<uint8_t>& item, uint32_t cbPathRoom, const std::string& folder) {
    uint32_t cchFolder = static_cast<uint32_t>(folder.size());
    if (cbPathRoom < cchFolder) return false;
    for (uint32_t i = 0; i + 1 < cchFolder; ++i) {
        uint32_t chPath = ByteAt(item, 12 + i);
        uint32_t chFolder = static_cast<uint8_t>(folder[i]);
        if (FoldAscii(chPath) != FoldAscii(chFolder)) return false;
    }
    return true;
}

bool WideEntryMatches(const std::vector<uint8_t>& item, uint32_t cbPathRoom, const std::u16string& folder) {
    uint32_t cchFolder = static_cast<uint32_t>(folder.size());
    if (cbPathRoom / 2 < cchFolder) return false;
    for (uint32_t i = 0; i + 1 < cchFolder; ++i) {
        uint32_t lo = ByteAt(item, 24 + 2 * i);
        uint32_t hi = ByteAt(item, 24 + 2 * i + 1);
        uint32_t chPath = lo | (hi << 8);
        uint32_t chFolder = folder[i];
        if (FoldAscii(chPath) != FoldAscii(chFolder)) return false;
    }
    return true;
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
                if (form == 'n') out.nNarrowAsks += 1;
                if (form == 'w') out.nWideAsks += 1;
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
