// Fuzzes the walk over arbitrary shortcut bytes. Every read outside the data is an
// AddressSanitizer report; the identifier search is checked against a plain compare.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "inspection/control_panel_scan.h"
#include "inspection/link_inspection.h"
#include "inspection/tests/fixed_folder_source.h"
#include "inspection/tests/plain_search.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pbData, size_t cbData) {
    static const FixedFolderSource source;
    const uint32_t cbRead = cbData < kLinkReadSize ? static_cast<uint32_t>(cbData) : kLinkReadSize;

    LinkFinding finding;
    const LinkVerdict verdict = InspectLinkData(pbData, cbRead, source, &finding);
    if (verdict == LinkVerdict::Blocked) {
        // The finding names an item inside the data.
        if (finding.nItem == 0 || finding.ibItem >= cbRead || finding.cbAvail == 0 ||
            finding.cbAvail > cbRead - finding.ibItem)
            std::abort();
    } else if (verdict != LinkVerdict::Harmless) {
        std::abort();
    }

    if (HoldsControlPanelId(pbData, cbRead) != PlainSearch(pbData, cbRead))
        std::abort();
    if (cbRead >= 1)
        IsTrustedPath(pbData, cbRead, source);
    return 0;
}
