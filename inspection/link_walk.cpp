#include "inspection/control_panel_scan.h"
#include "inspection/link_inspection.h"
#include "inspection/walk_folders.h"

namespace {

constexpr uint32_t kLinkFlagsOffset = 20;
constexpr uint8_t kHasIdList = 0x01;

constexpr uint8_t kTypePath = 0x00;
constexpr uint8_t kTypeControlPanelCandidate = 0x2E;
constexpr uint8_t kTypeAllowed = 0x71;

uint32_t ReadSize(const uint8_t* pb) {
    return static_cast<uint32_t>(pb[0]) | (static_cast<uint32_t>(pb[1]) << 8);
}

// The item directly behind a Control Panel item may only be a trusted path or of type 0x71.
bool IsDangerousJudgedItem(uint8_t bType, const uint8_t* pbItem, uint32_t cbAvail,
                           WalkFolders& folders) {
    if (bType == kTypeAllowed)
        return false;
    if (bType == kTypePath)
        return !IsTrustedPath(pbItem, cbAvail, folders);
    return true;
}

}  // namespace

LinkVerdict InspectLinkData(const uint8_t* pbData, uint32_t cbRead, const TrustedFolderSource& source,
                            LinkFinding* pFinding) {
    if (pFinding)
        *pFinding = LinkFinding{};

    const bool bHasIdList = cbRead > kLinkFlagsOffset && (pbData[kLinkFlagsOffset] & kHasIdList) != 0;
    if (!bHasIdList)
        return LinkVerdict::Harmless;

    uint32_t position = kLinkListOffset;
    uint32_t nItem = 0;
    bool bControlPanel = false;
    uint32_t nAnchorItem = 0;
    bool bDanger = false;
    LinkFinding finding;
    WalkFolders folders(source);

    // cbRead > 20 here, so cbRead - 1 does not wrap.
    while (position < cbRead - 1) {
        const uint8_t* pbItem = pbData + position;
        const uint32_t cbItem = ReadSize(pbItem);
        if (cbItem == 0)
            break;
        ++nItem;
        const uint32_t cbRest = cbRead - position;
        const uint32_t cbAvail = cbItem < cbRest ? cbItem : cbRest;
        // The type byte lies at item offset 2 even for items of size 1 or 2. For an item that
        // starts two bytes before the end of the data it lies past the data; such an item
        // counts as type 0, as if the data were followed by a zero byte (the read buffer's
        // spare byte). Judged, it is a type-0 item of 2 bytes, which holds no path: Blocked.
        const uint8_t bType = cbRest > 2 ? pbItem[2] : kTypePath;

        if (bType == kTypeControlPanelCandidate && cbAvail >= sizeof(kControlPanelId)) {
            bControlPanel = HoldsControlPanelId(pbItem, cbAvail);
            nAnchorItem = nItem;
        }

        const bool bJudged = bControlPanel && nItem == nAnchorItem + 1;
        const bool bBehindJudged = bControlPanel && nItem > nAnchorItem + 1;
        if (bJudged || bBehindJudged) {
            bDanger = bBehindJudged || IsDangerousJudgedItem(bType, pbItem, cbAvail, folders);
            if (bDanger)
                finding = LinkFinding{nItem, bType, position, cbAvail, LinkWay::ClassicItem, false};
        }

        position += cbItem;
    }

    if (!bDanger)
        return LinkVerdict::Harmless;
    if (pFinding)
        *pFinding = finding;
    return LinkVerdict::Blocked;
}
