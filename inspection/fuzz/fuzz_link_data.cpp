// Fuzzes the walk over arbitrary shortcut bytes. Every read outside the data is an
// AddressSanitizer report; both identifier searches are checked against a plain compare.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "inspection/control_panel_scan.h"
#include "inspection/link_inspection.h"
#include "tests/support/fixed_folder_source.h"
#include "inspection/tests/plain_search.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pbData, size_t cbData) {
    static const FixedFolderSource source;
    const uint32_t cbRead = cbData < kLinkReadSize ? static_cast<uint32_t>(cbData) : kLinkReadSize;

    LinkFinding finding;
    ListsWalkedAlone alone;
    const LinkVerdict verdict = InspectLinkData(pbData, cbRead, source, &finding, &alone);
    if (verdict != LinkVerdict::Harmless && alone.cSpans != 0)
        std::abort();
    // A list said to be walked as a list on its own is one: the list through its first
    // terminator inside its span, taken alone, is Harmless, and Holds finds it.
    for (uint32_t n = 0; n < alone.cSpans; ++n) {
        const ListsWalkedAlone::Span span = alone.spans[n];
        if (span.ibFirst > span.ibEnd || span.ibEnd > cbRead)
            std::abort();
        uint32_t ib = span.ibFirst;
        while (ib <= span.ibEnd && span.ibEnd - ib >= 2 && (pbData[ib] | pbData[ib + 1]) != 0)
            ib += pbData[ib] | (pbData[ib + 1] << 8);
        if (ib > span.ibEnd || span.ibEnd - ib < 2)
            continue;  // no terminator inside: no list held elsewhere can have these bytes
        const uint32_t cbHeld = ib + 2 - span.ibFirst;
        if (!alone.Holds(pbData, pbData + span.ibFirst, cbHeld) ||
            InspectItemList(pbData + span.ibFirst, cbHeld, source) != LinkVerdict::Harmless)
            std::abort();
    }
    if (verdict == LinkVerdict::Blocked) {
        // The finding names a way in, and an item inside the data; or a re-rooting block
        // whose offset falls on no item, in the main list.
        if (finding.way == LinkWay::None)
            std::abort();
        const bool bBlock = finding.way == LinkWay::SpecialFolderBlock || finding.way == LinkWay::KnownFolderBlock;
        if (finding.nItem == 0) {
            if (!bBlock || finding.bAlternateList || finding.cbAvail != 0)
                std::abort();
        } else if (finding.ibItem >= cbRead || finding.cbAvail == 0 || finding.cbAvail > cbRead - finding.ibItem) {
            std::abort();
        }
    } else if (verdict != LinkVerdict::Harmless) {
        std::abort();
    }

    // The same bytes as a list held in memory: its size never past the longest list a file
    // announces, and its walk inside the bytes given. Zeros behind the input, enough for any
    // size field within that limit, keep the search for its terminator inside the buffer.
    static uint8_t abList[kMaxItemListSize + 2];
    const uint32_t cbCopy = cbRead < kMaxItemListSize ? cbRead : kMaxItemListSize;
    std::memcpy(abList, pbData, cbCopy);
    std::memset(abList + cbCopy, 0, sizeof abList - cbCopy);
    const uint32_t cbList = ItemListSize(abList);
    if (cbList > kMaxItemListSize || (cbList != 0 && cbList < 2))
        std::abort();
    LinkFinding listFinding;
    if (InspectItemList(pbData, cbCopy, source, &listFinding) == LinkVerdict::Blocked &&
        (listFinding.nItem == 0 || listFinding.ibItem >= cbCopy || listFinding.cbAvail == 0 ||
         listFinding.cbAvail > cbCopy - listFinding.ibItem || listFinding.way == LinkWay::None ||
         listFinding.bAlternateList))
        std::abort();

    if (HoldsControlPanelId(pbData, cbRead) != PlainSearch(pbData, cbRead))
        std::abort();
    if (HoldsControlPanelCategoryId(pbData, cbRead) != PlainSearch(pbData, cbRead, kControlPanelCategoryId))
        std::abort();
    if (HoldsControlPanelIdExtension(pbData, cbRead) != PlainExtensionSearch(pbData, cbRead))
        std::abort();
    if (cbRead >= 1)
        IsTrustedPath(pbData, cbRead, source);
    return 0;
}
