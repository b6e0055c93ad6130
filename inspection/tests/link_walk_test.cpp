// The walk over the item-identifier list, case by case as the rules describe them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "inspection/link_inspection.h"
#include "tests/support/fixed_folder_source.h"
#include "shortcuts/lnk_builder.h"
#include "shortcuts/windows_shortcuts.h"

namespace {

const char* const kTrusted = "C:\\WINDOWS\\system32\\main.cpl";
const char* const kUntrusted = "D:\\Downloads\\evil.cpl";
using windows_shortcuts::kFolderControlPanel;

struct WalkCase {
    const char* name;
    std::vector<uint8_t> data;
    LinkVerdict verdict;
    uint32_t nBlockingItem;  // the judgement that counted, for Blocked
};

LnkBuilder Lnk() { return LnkBuilder(); }

void ExpectCases(const std::vector<WalkCase>& cases) {
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        FixedFolderSource source;
        LinkFinding finding;
        EXPECT_EQ(InspectLinkData(c.data.data(), static_cast<uint32_t>(c.data.size()), source, &finding), c.verdict);
        if (c.verdict == LinkVerdict::Blocked) {
            EXPECT_EQ(finding.nItem, c.nBlockingItem);
        }
    }
}

TEST(LinkWalk, WorkedExamples) {
    const auto example1 = [] { return Lnk().Item(0x1F).ControlPanel().NarrowPath(kTrusted); };
    ExpectCases({
        {"1: trusted path behind the Control Panel item", example1().End().Build(), LinkVerdict::Harmless, 0},
        {"2: untrusted path", Lnk().Item(0x1F).ControlPanel().NarrowPath(kUntrusted).End().Build(),
         LinkVerdict::Blocked, 3},
        {"3: a fourth item of type 0x01", example1().Item(0x01).End().Build(), LinkVerdict::Blocked, 4},
        {"3: a fourth item of type 0x71", example1().Item(0x71).End().Build(), LinkVerdict::Blocked, 4},
        {"3: a fourth item of type 0x2E, too short to scan", example1().Item(0x2E, 15).End().Build(),
         LinkVerdict::Blocked, 4},
        {"3: the exception, a scanned type-0x2E item", example1().Item(0x2E, 16).End().Build(), LinkVerdict::Harmless,
         0},
        {"4: type 0x71 behind it", Lnk().ControlPanel().Item(0x71).End().Build(), LinkVerdict::Harmless, 0},
        {"4: type 0x01 behind it", Lnk().ControlPanel().Item(0x01).End().Build(), LinkVerdict::Blocked, 2},
        {"5: a later trusted judgement overrides",
         Lnk().ControlPanel().NarrowPath(kUntrusted).ControlPanel().NarrowPath(kTrusted).End().Build(),
         LinkVerdict::Harmless, 0},
        // Example 6's list: the 20-byte type-0x2E item without an identifier directly behind the
        // Control Panel item is an applet's shape (its path at 12), judged as another type.
        {"6: a 20-byte type-0x2E item without the identifier directly behind is judged",
         Lnk().ControlPanel().Item(0x2E, 20).Item(0x01).NarrowPath(kUntrusted).End().Build(), LinkVerdict::Blocked, 4},
        {"6: further on, a type-0x2E item without the identifier ends the run",
         Lnk().ControlPanel().Item(0x71).Item(0x2E, 20).Item(0x01).NarrowPath(kUntrusted).End().Build(),
         LinkVerdict::Harmless, 0},
        {"7: no Control Panel item", Lnk().Item(0x1F).NarrowPath(kUntrusted).Item(0x01).End().Build(),
         LinkVerdict::Harmless, 0},
    });
}

TEST(LinkWalk, Header) {
    const std::vector<uint8_t> dangerous = Lnk().ControlPanel().NarrowPath(kUntrusted).End().Build();
    std::vector<uint8_t> flagClear = dangerous;
    flagClear[20] = 0xFE;
    const std::vector<uint8_t> garbageHeader =
        LnkBuilder(true, 0xFF).ControlPanel().NarrowPath(kUntrusted).End().Build();
    std::vector<uint8_t> twentyBytes(20, 0xFF);
    std::vector<uint8_t> noSizeBytes = LnkBuilder().Build();
    noSizeBytes.push_back(0x14);  // 79 bytes: one size byte only
    ExpectCases({
        {"empty", {}, LinkVerdict::Harmless, 0},
        {"20 bytes, all set", twentyBytes, LinkVerdict::Harmless, 0},
        {"21 to 79 bytes with the flag set", noSizeBytes, LinkVerdict::Harmless, 0},
        {"the dangerous list as a control", dangerous, LinkVerdict::Blocked, 2},
        {"bit 0 of byte 20 clear, other flag bits set", flagClear, LinkVerdict::Harmless, 0},
        {"every other header byte 0xFF", garbageHeader, LinkVerdict::Blocked, 2},
    });
}

TEST(LinkWalk, RunsAndJudgements) {
    std::vector<uint8_t> noTerminator = Lnk().Item(0x1F).ControlPanel().Build();
    ExpectCases({
        {"a size of 0 ends the walk", Lnk().Item(0x1F).End().ControlPanel().NarrowPath(kUntrusted).End().Build(),
         LinkVerdict::Harmless, 0},
        {"Control Panel item last", Lnk().Item(0x1F).ControlPanel().End().Build(), LinkVerdict::Harmless, 0},
        {"Control Panel item last, no terminator", noTerminator, LinkVerdict::Harmless, 0},
        {"0x71, then one more item", Lnk().ControlPanel().Item(0x71).Item(0x01).End().Build(), LinkVerdict::Blocked, 3},
        {"judged type 0x2E with fewer than 16 bytes", Lnk().ControlPanel().Item(0x2E, 15).End().Build(),
         LinkVerdict::Blocked, 2},
        {"a second Control Panel item becomes the anchor",
         Lnk().ControlPanel().ControlPanel(20, 4).Item(0x71).End().Build(), LinkVerdict::Harmless, 0},
        {"an untrusted judgement stands when the run ends",
         Lnk().ControlPanel().NarrowPath(kUntrusted).Item(0x2E, 20).Item(0x71).End().Build(), LinkVerdict::Blocked, 2},
        {"a trusted judgement after a danger clears it",
         Lnk().ControlPanel().Item(0x01).Item(0x01).ControlPanel().NarrowPath(kTrusted).End().Build(),
         LinkVerdict::Harmless, 0},
        {"the Control Panel item first, then untrusted", Lnk().ControlPanel().NarrowPath(kUntrusted).End().Build(),
         LinkVerdict::Blocked, 2},
        {"items before the anchor have no effect",
         Lnk().Item(0x01).NarrowPath(kUntrusted).Item(0x2E).ControlPanel().Item(0x71).End().Build(),
         LinkVerdict::Harmless, 0},
        {"a wide trusted path", Lnk().ControlPanel().WidePath(u"C:\\WINDOWS\\system32\\x.cpl").End().Build(),
         LinkVerdict::Harmless, 0},
        {"a wide untrusted path", Lnk().ControlPanel().WidePath(u"\\\\server\\x.cpl").End().Build(),
         LinkVerdict::Blocked, 2},
        {"the walk goes on past a missing terminator into what follows",
         Lnk().ControlPanel().Item(0x71).Raw({0x05, 0x00, 0x99, 0x99, 0x99}).Build(), LinkVerdict::Blocked, 3},
    });
}

// Directly behind an anchor the item is judged whatever it carries. Two forms that Windows
// writes there are let through: one category item of the category view, which is passed over
// so that the item behind it is judged, and a plain 20-byte class item naming the Control
// Panel (an anchor) or one of its own namespace children (the end of the run).
TEST(LinkWalk, DirectlyBehindAnAnchor) {
    const auto root = [] { return Lnk().RootItem(kControlPanelCategoryId); };
    std::vector<uint8_t> cutCategory = root().CategoryPage().Build();
    cutCategory.pop_back();  // 11 of its 12 bytes in the data
    std::vector<uint8_t> longCategory = root().CategoryPage().Raw({0}).End().Build();
    longCategory[kLinkListOffset + 20] = 13;
    std::vector<uint8_t> otherMarker = root().CategoryPage().End().Build();
    otherMarker[kLinkListOffset + 20 + 7] = 0x38;
    ExpectCases({
        {"category item, then an applet", root().CategoryPage().Item(0x71, 30).End().Build(), LinkVerdict::Harmless, 0},
        {"category item last: nothing judged", root().CategoryPage().End().Build(), LinkVerdict::Harmless, 0},
        {"category item, then a trusted path", root().CategoryPage().NarrowPath(kTrusted).End().Build(),
         LinkVerdict::Harmless, 0},
        {"category item, then an untrusted path", root().CategoryPage().NarrowPath(kUntrusted).End().Build(),
         LinkVerdict::Blocked, 3},
        {"category item, then an untrusted wide path",
         root().CategoryPage(0).WidePath(u"\\\\host\\share\\x.cpl").End().Build(), LinkVerdict::Blocked, 3},
        {"category item, applet of another size, one more item",
         root().CategoryPage().Item(0x71, 32).Item(0x71).End().Build(), LinkVerdict::Blocked, 4},
        {"two category items: the second is judged", root().CategoryPage().CategoryPage().Item(0x71, 30).End().Build(),
         LinkVerdict::Blocked, 4},
        {"two category items and nothing behind", root().CategoryPage().CategoryPage().End().Build(),
         LinkVerdict::Blocked, 3},
        {"a category item of 13 bytes is judged", longCategory, LinkVerdict::Blocked, 2},
        {"a category item with another marker is judged", otherMarker, LinkVerdict::Blocked, 2},
        {"a category item cut by the data's end is judged", cutCategory, LinkVerdict::Blocked, 2},
        {"a category item not behind an anchor changes nothing",
         Lnk().Item(0x1F).CategoryPage().NarrowPath(kUntrusted).End().Build(), LinkVerdict::Harmless, 0},
        {"a category item behind the judged item is dangerous",
         Lnk().ControlPanel().Item(0x71).CategoryPage().End().Build(), LinkVerdict::Blocked, 3},
        {"a category item behind a Control Panel item", Lnk().ControlPanel().CategoryPage().Item(0x71).End().Build(),
         LinkVerdict::Harmless, 0},
        {"a known folder at the second category item adds no anchor: it is judged",
         root()
             .CategoryPage()
             .CategoryPage()
             .Item(0x71, 30)
             .EndList()
             .KnownFolder(kFolderControlPanel, 32)
             .EndBlocks()
             .Build(),
         LinkVerdict::Blocked, 4},
        {"a known folder at the first category item",
         root().CategoryPage().Item(0x71, 30).EndList().KnownFolder(kFolderControlPanel, 20).EndBlocks().Build(),
         LinkVerdict::Harmless, 0},
        {"a known folder behind the category item",
         root().CategoryPage().Item(0x71, 30).EndList().KnownFolder(kFolderControlPanel, 32).EndBlocks().Build(),
         LinkVerdict::Harmless, 0},
        {"a new anchor behind the category item passes over its own",
         root().CategoryPage().ControlPanel().CategoryPage().Item(0x71).End().Build(), LinkVerdict::Harmless, 0},
        // The class types directly behind an anchor: only the plain 20-byte item naming the
        // Control Panel (an anchor) or one of its namespace children (the run's end).
        {"a 20-byte type-0x2E item without identifier is judged",
         root().Item(0x2E, 20, 0x20).NarrowPath(kTrusted).End().Build(), LinkVerdict::Blocked, 3},
        {"a 20-byte type-0x2E item behind a category item is judged",
         root().CategoryPage().Item(0x2E, 20, 0x20).NarrowPath(kTrusted).End().Build(), LinkVerdict::Blocked, 4},
        {"a 21-byte type-0x2E item without identifier is judged",
         root().Item(0x2E, 21, 0x20).NarrowPath(kTrusted).End().Build(), LinkVerdict::Blocked, 3},
        {"a 24-byte Control Panel item is judged, not an anchor",
         Lnk().ControlPanel().ControlPanel(24, 7).Item(0x71).End().Build(), LinkVerdict::Blocked, 3},
        {"a 24-byte Control Panel item elsewhere is an anchor", Lnk().ControlPanel(24, 7).Item(0x71).End().Build(),
         LinkVerdict::Harmless, 0},
        {"a 20-byte root item is an anchor", Lnk().ControlPanel().RootItem().Item(0x71).End().Build(),
         LinkVerdict::Harmless, 0},
        {"a 24-byte root item is judged", Lnk().ControlPanel().RootItem(kControlPanelId, 24).Item(0x71).End().Build(),
         LinkVerdict::Blocked, 3},
        {"a 20-byte type-0x1F item of another class is judged", Lnk().ControlPanel().Item(0x1F, 20).End().Build(),
         LinkVerdict::Blocked, 2},
        {"applet-shaped type-0x2E item", root().AppletShaped(0x2E, kUntrusted, false).End().Build(),
         LinkVerdict::Blocked, 2},
        {"applet-shaped type-0x2E item, identifier behind its path",
         root().AppletShaped(0x2E, kUntrusted, false, true).Item(0x71).End().Build(), LinkVerdict::Blocked, 3},
        {"applet-shaped type-0x1F item, wide path", root().AppletShaped(0x1F, kUntrusted, true).End().Build(),
         LinkVerdict::Blocked, 2},
        {"applet-shaped type-0x2E item behind a category item",
         root().CategoryPage().AppletShaped(0x2E, kUntrusted, true, true).End().Build(), LinkVerdict::Blocked, 3},
    });
}

// The Control Panel's own folders directly behind an anchor: its XP namespace children by their
// 20-byte class items (the table, exactly), and the folders type-0x71 items name by their class.
TEST(LinkWalk, NamespaceFoldersBehindAnAnchor) {
    using namespace windows_shortcuts;
    const Guid* const children[] = {&kPrintersAndFaxes, &kFonts, &kAdministrativeTools, &kScheduledTasks,
                                    &kNetworkConnections};
    for (const Guid* child : children) {
        Guid near;
        std::memcpy(near, *child, sizeof(near));
        near[4] ^= 0x01;  // not the last byte: Fonts and Administrative Tools differ only there
        ExpectCases({
            {"a namespace child ends the run",
             Lnk().ControlPanel().IdentifierItem(0x2E, *child, 20, 4).NarrowPath(kUntrusted).End().Build(),
             LinkVerdict::Harmless, 0},
            {"typed 0x1F behind a root item",
             Lnk().RootItem().IdentifierItem(0x1F, *child, 20, 4).Item(0x01).End().Build(), LinkVerdict::Harmless, 0},
            {"one bit off it: judged", Lnk().ControlPanel().IdentifierItem(0x2E, near, 20, 4).End().Build(),
             LinkVerdict::Blocked, 2},
            {"at offset 3: judged", Lnk().ControlPanel().IdentifierItem(0x2E, *child, 20, 3).End().Build(),
             LinkVerdict::Blocked, 2},
            {"in 24 bytes: judged", Lnk().ControlPanel().IdentifierItem(0x2E, *child, 24, 4).End().Build(),
             LinkVerdict::Blocked, 2},
        });
        std::vector<uint8_t> cut = Lnk().ControlPanel().IdentifierItem(0x2E, *child, 20, 4).Build();
        cut.pop_back();
        ExpectCases({{"cut by the data's end: judged", cut, LinkVerdict::Blocked, 2}});
    }
    const auto folderItem = [](const uint8_t(&id)[16], uint32_t cbItem) {
        std::vector<uint8_t> item = CategoryAppletItem(id);
        item.resize(cbItem, 0);
        item[0] = static_cast<uint8_t>(cbItem);
        return item;
    };
    std::vector<uint8_t> cutItem = Lnk().RootItem(kControlPanelCategoryId).Raw(folderItem(kControlPanel, 30)).Build();
    cutItem.pop_back();
    ExpectCases({
        {"0x71 naming the Control Panel, then an untrusted path",
         Lnk().ControlPanel().Raw(folderItem(kControlPanel, 30)).NarrowPath(kUntrusted).End().Build(),
         LinkVerdict::Blocked, 3},
        {"0x71 naming the Control Panel, then a category item and an applet",
         Lnk().ControlPanel().Raw(folderItem(kControlPanel, 30)).CategoryPage().Item(0x71, 30).End().Build(),
         LinkVerdict::Harmless, 0},
        {"0x71 naming the Control Panel, then a 0x71 naming another folder and anything",
         Lnk()
             .ControlPanel()
             .Raw(folderItem(kControlPanelCategoryId, 30))
             .Raw(folderItem(kDevicesAndPrinters, 30))
             .Item(0x01)
             .End()
             .Build(),
         LinkVerdict::Harmless, 0},
        {"0x71 naming another folder, then anything", Lnk().ControlPanel().Item(0x71, 30).Item(0x01).End().Build(),
         LinkVerdict::Harmless, 0},
        {"0x71 naming another folder after an untrusted judgement: it stands",
         Lnk()
             .ControlPanel()
             .NarrowPath(kUntrusted)
             .ControlPanel()
             .Raw(folderItem(kNetworkConnections, 30))
             .End()
             .Build(),
         LinkVerdict::Harmless, 0},
        {"0x71 of 29 bytes, then an item",
         Lnk().ControlPanel().Raw(folderItem(kNetworkConnections, 29)).Item(0x01).End().Build(), LinkVerdict::Blocked,
         3},
        {"0x71 of 31 bytes, then an item",
         Lnk().ControlPanel().Raw(folderItem(kControlPanel, 31)).Item(0x01).End().Build(), LinkVerdict::Blocked, 3},
        {"0x71 cut by the data's end", cutItem, LinkVerdict::Harmless, 0},
        {"0x71 naming the Control Panel behind the judged item is dangerous",
         Lnk().ControlPanel().Item(0x71).Raw(folderItem(kControlPanel, 30)).NarrowPath(kTrusted).End().Build(),
         LinkVerdict::Blocked, 4},
    });
    // The finding names the type-0x71 item as the way in.
    const std::vector<uint8_t> data = Lnk()
                                          .RootItem(kControlPanelCategoryId)
                                          .CategoryPage()
                                          .Raw(folderItem(kControlPanel, 30))
                                          .NarrowPath(kUntrusted)
                                          .End()
                                          .Build();
    FixedFolderSource source;
    LinkFinding finding;
    ASSERT_EQ(InspectLinkData(data.data(), static_cast<uint32_t>(data.size()), source, &finding), LinkVerdict::Blocked);
    EXPECT_EQ(finding.way, LinkWay::ControlPanelItem);
    EXPECT_EQ(finding.nItem, 4u);
}

TEST(LinkWalk, WhereTheIdentifierLies) {
    ExpectCases({
        {"at offset 3", Lnk().ControlPanel(20, 3).NarrowPath(kUntrusted).End().Build(), LinkVerdict::Blocked, 2},
        {"at the last offset", Lnk().ControlPanel(40, 24).NarrowPath(kUntrusted).End().Build(), LinkVerdict::Blocked,
         2},
        {"in an item of type 0x1F, at offset 4: a root item",
         Lnk().IdentifierInType(0x1F).NarrowPath(kUntrusted).End().Build(), LinkVerdict::Blocked, 2},
        {"in an item of type 0x1F, at offset 3",
         Lnk().IdentifierInType(0x1F, 20, 3).NarrowPath(kUntrusted).End().Build(), LinkVerdict::Harmless, 0},
        {"in an item of type 0x1F, at offset 5",
         Lnk().IdentifierInType(0x1F, 24, 5).NarrowPath(kUntrusted).End().Build(), LinkVerdict::Harmless, 0},
        {"its last byte past the item's end", Lnk().ControlPanel(20, 5).NarrowPath(kUntrusted).End().Build(),
         LinkVerdict::Harmless, 0},
    });
}

// Items of size 1 or 2 take their type from the bytes that follow. Here the following item
// is a type-0x2E item without the identifier: it ends the run, so the small item's
// judgement is the one that counts.
TEST(LinkWalk, TinyItemsTakeTheirTypeFromWhatFollows) {
    const auto sizeTwo = [](uint8_t bNextSizeLow) {
        // [02 00] then an item of size bNextSizeLow whose type is 0x2E.
        LnkBuilder lnk = Lnk().ControlPanel().Raw({0x02, 0x00});
        return lnk.Item(0x2E, bNextSizeLow).End().Build();
    };
    const auto sizeOne = [](uint8_t bType) {
        // [01 00] then an item at the next byte: size (bType << 8), type 0x2E, cut by the data's end.
        LnkBuilder lnk = Lnk().ControlPanel().Raw({0x01, 0x00, bType, 0x2E});
        return lnk.Raw(std::vector<uint8_t>(20, 0x41)).Build();
    };
    ExpectCases({
        {"size 2, type 0x71", sizeTwo(0x71), LinkVerdict::Harmless, 0},
        {"size 2, type 0x70", sizeTwo(0x70), LinkVerdict::Blocked, 2},
        {"size 1, type 0x71", sizeOne(0x71), LinkVerdict::Harmless, 0},
        {"size 1, type 0x70", sizeOne(0x70), LinkVerdict::Blocked, 2},
    });
}

// An item that starts two bytes before the end has its type byte past the data. It counts
// as type 0 without a path; the byte in memory behind the data must not be read.
TEST(LinkWalk, TypeBytePastTheData) {
    std::vector<uint8_t> data = Lnk().ControlPanel().Raw({0x40, 0x00}).Build();
    const uint32_t cbRead = static_cast<uint32_t>(data.size());
    data.push_back(0x71);  // in memory, not in the data
    FixedFolderSource source;
    LinkFinding finding;
    EXPECT_EQ(InspectLinkData(data.data(), cbRead, source, &finding), LinkVerdict::Blocked);
    EXPECT_EQ(finding.nItem, 2u);
    EXPECT_EQ(finding.bType, 0x00);
    EXPECT_EQ(finding.ibItem, cbRead - 2);
    EXPECT_EQ(finding.cbAvail, 2u);
}

// A declared size past the data cuts the item to its available bytes: a path item cut
// inside the system folder's name is no longer trusted, and the walk ends after it.
TEST(LinkWalk, ItemCutByTheEndOfTheData) {
    const std::vector<uint8_t> whole = Lnk().ControlPanel().NarrowPath(kTrusted).Build();
    FixedFolderSource source;
    const uint32_t cbWhole = static_cast<uint32_t>(whole.size());
    EXPECT_EQ(InspectLinkData(whole.data(), cbWhole, source), LinkVerdict::Harmless);
    // Path room of 18 bytes, "C:\WINDOWS\system3": shorter than the folder.
    const uint32_t cbCut = cbWhole - static_cast<uint32_t>(strlen(kTrusted) + 1) + 18;
    LinkFinding finding;
    EXPECT_EQ(InspectLinkData(whole.data(), cbCut, source, &finding), LinkVerdict::Blocked);
    EXPECT_EQ(finding.cbAvail, 12u + 18u);
}

TEST(LinkWalk, FindingNamesTheLastDangerousJudgement) {
    const std::vector<uint8_t> data =
        Lnk().Item(0x1F).ControlPanel().NarrowPath(kUntrusted).Item(0x01).Item(0x33, 9).End().Build();
    FixedFolderSource source;
    LinkFinding finding;
    ASSERT_EQ(InspectLinkData(data.data(), static_cast<uint32_t>(data.size()), source, &finding), LinkVerdict::Blocked);
    EXPECT_EQ(finding.nItem, 5u);
    EXPECT_EQ(finding.bType, 0x33);
    EXPECT_EQ(finding.cbAvail, 9u);
    EXPECT_EQ(finding.ibItem, data.size() - 2 - 9);
}

// The folders are asked for only when a type-0 item is judged, at most once per form in one
// inspection however many path items are judged, and anew by the next inspection.
TEST(LinkWalk, AsksForTheFoldersOncePerFormAndInspection) {
    const auto manyJudgedPaths = [](int cItems, bool bAlternate) {
        LnkBuilder lnk = Lnk();
        for (int n = 0; n < cItems; ++n) {
            lnk.ControlPanel();
            if (bAlternate && n % 2 == 1)
                lnk.WidePath(u"C:\\WINDOWS\\system32\\x.cpl");
            else
                lnk.NarrowPath(kTrusted);
        }
        return lnk.End().Build();
    };
    const struct {
        const char* name;
        std::vector<uint8_t> data;
        int cNarrow;
        int cWide;
    } cases[] = {
        {"no Control Panel item", Lnk().NarrowPath(kUntrusted).NarrowPath(kTrusted).End().Build(), 0, 0},
        {"path item behind the judged one", Lnk().ControlPanel().Item(0x71).NarrowPath(kTrusted).End().Build(), 0, 0},
        {"judged item of type 0x71", Lnk().ControlPanel().Item(0x71).End().Build(), 0, 0},
        {"one judged narrow path", Lnk().ControlPanel().NarrowPath(kTrusted).End().Build(), 1, 0},
        {"one judged wide path", Lnk().ControlPanel().WidePath(u"C:\\x").End().Build(), 0, 1},
        {"a narrow and a wide judged path",
         Lnk().ControlPanel().NarrowPath(kTrusted).ControlPanel().WidePath(u"C:\\x").End().Build(), 1, 1},
        {"1,000 judged narrow paths", manyJudgedPaths(1000, false), 1, 0},
        {"1,000 judged paths, the forms alternating", manyJudgedPaths(1000, true), 1, 1},
        {"a path item too short to hold a path", Lnk().ControlPanel().Item(0x00, 12).End().Build(), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FixedFolderSource source;
        const uint32_t cbData = static_cast<uint32_t>(c.data.size());
        InspectLinkData(c.data.data(), cbData, source);
        EXPECT_EQ(source.NarrowCalls(), c.cNarrow);
        EXPECT_EQ(source.WideCalls(), c.cWide);
        // Nothing is kept for the next inspection: it asks again.
        InspectLinkData(c.data.data(), cbData, source);
        EXPECT_EQ(source.NarrowCalls(), 2 * c.cNarrow);
        EXPECT_EQ(source.WideCalls(), 2 * c.cWide);
        // Two looks at one shortcut through one kept set (the DLL's Load: the file, then the
        // list the previous handler holds) ask no more than one look; the next set asks anew.
        for (int nLoad = 1; nLoad <= 2; ++nLoad) {
            const FolderSetOnce folders(source);
            InspectLinkData(c.data.data(), cbData, folders);
            InspectLinkData(c.data.data(), cbData, folders);
            EXPECT_EQ(source.NarrowCalls(), (2 + nLoad) * c.cNarrow);
            EXPECT_EQ(source.WideCalls(), (2 + nLoad) * c.cWide);
        }
    }
}

// What a kept set hands on is what its source gave, for both looks alike: a value that
// changes between two Loads is seen by the second Load.
TEST(LinkWalk, AKeptFolderSetGivesItsSourcesValues) {
    const std::vector<uint8_t> data = Lnk().ControlPanel().NarrowPath(kTrusted).End().Build();
    const std::vector<uint8_t> wide = Lnk().ControlPanel().WidePath(u"C:\\WINDOWS\\system32\\x.cpl").End().Build();
    const auto judge = [](const std::vector<uint8_t>& d, const TrustedFolderSource& s) {
        return InspectLinkData(d.data(), static_cast<uint32_t>(d.size()), s);
    };
    FixedFolderSource windows;
    FixedFolderSource elsewhere({"D:\\OS\\system32", "", "", "", "", ""});
    {
        const FolderSetOnce folders(windows);
        EXPECT_EQ(judge(data, folders), LinkVerdict::Harmless);
        EXPECT_EQ(judge(wide, folders), LinkVerdict::Harmless);
    }
    {
        const FolderSetOnce folders(elsewhere);
        EXPECT_EQ(judge(data, folders), LinkVerdict::Blocked);
        EXPECT_EQ(judge(wide, folders), LinkVerdict::Blocked);
    }
    EXPECT_EQ(windows.Calls(), 2);
    EXPECT_EQ(elsewhere.Calls(), 2);
}

// A source that derives its narrow set from its wide one is asked for the wide set where a
// narrow path is judged, and for the narrow set only when it cannot derive it: a narrow and a
// wide path then cost one set, and the narrow values judged are the derived ones.
TEST(LinkWalk, ANarrowSetDerivedFromTheWideOneCostsNoSecondSet) {
    class DerivingSource final : public TrustedFolderSource {
    public:
        explicit DerivingSource(bool bDerivable) : m_bDerivable(bDerivable) {}
        void GetNarrow(NarrowFolderSet& set) const override {
            ++m_cNarrow;
            FixedFolderSource().GetNarrow(set);
        }
        void GetWide(WideFolderSet& set) const override {
            ++m_cWide;
            FixedFolderSource().GetWide(set);
        }
        bool DerivesNarrow() const override { return true; }
        bool NarrowFromWide(const WideFolderSet& wide, NarrowFolderSet& narrow) const override {
            if (!m_bDerivable)
                return false;
            // Only the system folder, so that the derived values show in the verdict.
            narrow = NarrowFolderSet{};
            for (uint32_t n = 0; n <= wide.entries[0].cchFolder; ++n)
                narrow.entries[0].sz[n] = static_cast<char>(wide.entries[0].sz[n]);
            narrow.entries[0].cchFolder = wide.entries[0].cchFolder;
            return true;
        }
        const bool m_bDerivable;
        mutable int m_cNarrow = 0, m_cWide = 0;
    };
    const std::vector<uint8_t> narrow = Lnk().ControlPanel().NarrowPath(kTrusted).End().Build();
    const std::vector<uint8_t> programFiles = Lnk().ControlPanel().NarrowPath("C:\\Program Files\\x.cpl").End().Build();
    const std::vector<uint8_t> both = Lnk()
                                          .ControlPanel()
                                          .NarrowPath(kTrusted)
                                          .ControlPanel()
                                          .WidePath(u"C:\\WINDOWS\\system32\\x.cpl")
                                          .End()
                                          .Build();
    const struct {
        const char* name;
        const std::vector<uint8_t>& data;
        bool bDerivable;
        LinkVerdict verdict;
        int cNarrow, cWide;
    } cases[] = {
        {"a narrow path, derivable", narrow, true, LinkVerdict::Harmless, 0, 1},
        {"a narrow path, not derivable", narrow, false, LinkVerdict::Harmless, 1, 1},
        {"a narrow and a wide path, derivable", both, true, LinkVerdict::Harmless, 0, 1},
        {"a narrow and a wide path, not derivable", both, false, LinkVerdict::Harmless, 1, 1},
        // The derived set holds the system folder only: judged by it, not by an asked one.
        {"program files, derived without it", programFiles, true, LinkVerdict::Blocked, 0, 1},
        {"program files, asked", programFiles, false, LinkVerdict::Harmless, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DerivingSource source(c.bDerivable);
        const FolderSetOnce folders(source);
        EXPECT_EQ(InspectLinkData(c.data.data(), static_cast<uint32_t>(c.data.size()), folders), c.verdict);
        EXPECT_EQ(InspectLinkData(c.data.data(), static_cast<uint32_t>(c.data.size()), folders), c.verdict);
        EXPECT_EQ(source.m_cNarrow, c.cNarrow);
        EXPECT_EQ(source.m_cWide, c.cWide);
    }

    // Behind the six derived, a folder an administrator adds keeps the narrow form it was given.
    AddedFolders added;
    const std::string pay = "E:\\pay";
    ASSERT_TRUE(added.Reserve(1));
    added.narrow.Add(pay.data(), static_cast<uint32_t>(pay.size()));
    const DerivingSource base(true);
    const AddedFolderSource withAdded(base, added);
    const FolderSetOnce folders(withAdded);
    const std::vector<uint8_t> inAdded = Lnk().ControlPanel().NarrowPath("E:\\pay\\x.cpl").End().Build();
    EXPECT_EQ(InspectLinkData(inAdded.data(), static_cast<uint32_t>(inAdded.size()), folders), LinkVerdict::Harmless);
    EXPECT_EQ(InspectLinkData(narrow.data(), static_cast<uint32_t>(narrow.size()), folders), LinkVerdict::Harmless);
    EXPECT_EQ(base.m_cNarrow, 0);
    EXPECT_EQ(base.m_cWide, 1);
}

// The values first obtained serve the whole walk: a source whose answer changes from call to
// call (trusting the system folder only at its first answer) decides every later judged path
// of that walk by its first answer, and the next inspection by a fresh one.
TEST(LinkWalk, OneInspectionJudgesByTheFirstAnswer) {
    class ShiftingSource final : public TrustedFolderSource {
    public:
        void GetNarrow(NarrowFolderSet& set) const override {
            FixedFolderSource(m_cCalls++ == 0 ? FixedFolderSource::Windows()
                                              : FixedFolderSource::Values{"D:\\elsewhere", "", "", "", "", ""})
                .GetNarrow(set);
        }
        void GetWide(WideFolderSet& set) const override { FixedFolderSource().GetWide(set); }
        mutable int m_cCalls = 0;
    };
    // Two judged paths in the system folder, the second one the last judgement.
    const std::vector<uint8_t> data =
        Lnk().ControlPanel().NarrowPath(kTrusted).ControlPanel().NarrowPath(kTrusted).End().Build();
    const uint32_t cbData = static_cast<uint32_t>(data.size());
    ShiftingSource source;
    EXPECT_EQ(InspectLinkData(data.data(), cbData, source), LinkVerdict::Harmless);
    EXPECT_EQ(source.m_cCalls, 1);
    EXPECT_EQ(InspectLinkData(data.data(), cbData, source), LinkVerdict::Blocked);
    EXPECT_EQ(source.m_cCalls, 2);
}

}  // namespace

// ---- a list on its own ---------------------------------------------------------------------

// A list held in memory (the one a shortcut object loaded) is judged as the same list in a
// shortcut file: the same verdict and judgement, its offset counted from the list. Only
// what a file adds around its list is not there: no extra data re-roots a held list.
TEST(ItemList, JudgedAsTheSameListInAShortcut) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;  // the list from offset 78 on
        LinkVerdict fileVerdict;
        LinkVerdict listVerdict;
        uint32_t nItem;  // the judgement that counted in the list, for Blocked
    };
    const Case cases[] = {
        {"untrusted path", Lnk().Item(0x1F).ControlPanel().NarrowPath(kUntrusted).End().Build(), LinkVerdict::Blocked,
         LinkVerdict::Blocked, 3},
        {"trusted path", Lnk().Item(0x1F).ControlPanel().NarrowPath(kTrusted).End().Build(), LinkVerdict::Harmless,
         LinkVerdict::Harmless, 0},
        {"a run of items behind the judged one", Lnk().ControlPanel().NarrowPath(kTrusted).Item(0x31).End().Build(),
         LinkVerdict::Blocked, LinkVerdict::Blocked, 3},
        {"category view, applet as Windows writes it",
         Lnk().RootItem(kFolderControlPanel).CategoryPage().Item(0x71, 30).End().Build(), LinkVerdict::Harmless,
         LinkVerdict::Harmless, 0},
        {"junction folder",
         Lnk().Item(0x1F).NamedItem(0x31, "x.{21EC2020-3AEA-1069-A2DD-08002B30309D}", false).Item(0x31).End().Build(),
         LinkVerdict::Blocked, LinkVerdict::Blocked, 3},
        {"cut before its terminator: the bytes given end it",
         Lnk().Item(0x1F).ControlPanel().NarrowPath(kUntrusted).Build(), LinkVerdict::Blocked, LinkVerdict::Blocked, 3},
        {"items behind the terminator are not the list's",
         Lnk().Item(0x1F).End().ControlPanel().NarrowPath(kUntrusted).End().Build(), LinkVerdict::Harmless,
         LinkVerdict::Harmless, 0},
        {"a special-folder block re-roots the file's list, not a held one",
         Lnk().Item(0x1F, 20).Item(0x31, 30).EndList().SpecialFolder(3, 20).EndBlocks().Build(), LinkVerdict::Blocked,
         LinkVerdict::Harmless, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FixedFolderSource source;
        LinkFinding fileFinding;
        EXPECT_EQ(InspectLinkData(c.file.data(), static_cast<uint32_t>(c.file.size()), source, &fileFinding),
                  c.fileVerdict);
        const std::vector<uint8_t> list(c.file.begin() + kLinkListOffset, c.file.end());
        LinkFinding finding;
        EXPECT_EQ(InspectItemList(list.data(), static_cast<uint32_t>(list.size()), source, &finding), c.listVerdict);
        if (c.listVerdict != LinkVerdict::Blocked)
            continue;
        EXPECT_EQ(finding.nItem, c.nItem);
        EXPECT_EQ(finding.nItem, fileFinding.nItem);
        EXPECT_EQ(finding.ibItem + kLinkListOffset, fileFinding.ibItem);
        EXPECT_EQ(finding.cbAvail, fileFinding.cbAvail);
        EXPECT_EQ(finding.way, fileFinding.way);
        EXPECT_FALSE(finding.bAlternateList);
    }
}

// A held list's size runs through its terminator, by its items' sizes alone, and is refused
// (0) past the longest list a shortcut file can announce.
TEST(ItemList, SizeThroughTheTerminatorWithinTheLongestFileList) {
    auto listOf = [](std::vector<uint32_t> sizes) {
        std::vector<uint8_t> list;
        for (uint32_t cb : sizes) {
            const size_t ib = list.size();
            list.resize(ib + (cb < 2 ? 2 : cb), 0x41);
            list[ib] = static_cast<uint8_t>(cb);
            list[ib + 1] = static_cast<uint8_t>(cb >> 8);
            list.resize(ib + cb);
        }
        list.insert(list.end(), {0, 0, 0x14, 0x00, 0x2E});  // the terminator, then bytes not its own
        return list;
    };
    struct Case {
        const char* name;
        std::vector<uint32_t> sizes;
        uint32_t cbExpected;
    };
    const Case cases[] = {
        {"empty", {}, 2},
        {"two items", {20, 30}, 52},
        {"an item of size 1 steps one byte, as the walk does", {1}, 3},
        {"the longest a file announces", {0xFFFD}, 0xFFFF},
        {"one byte longer", {0xFFFE}, 0},
        {"many small items past it", std::vector<uint32_t>(0x2000, 8), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> list = listOf(c.sizes);
        EXPECT_EQ(ItemListSize(list.data()), c.cbExpected);
    }
}

// The lists a file's walk took as lists on their own: the main list only where no extra data
// re-roots it, the alternate list always, none when the file is Blocked. A list with the bytes
// of one of them through its terminator, inside its room, is found; any other list is not.
TEST(ItemList, WalkedAloneAreTheListsAHeldListWouldRepeat) {
    const LnkBuilder trusted = Lnk().Item(0x1F).ControlPanel().NarrowPath(kTrusted).End();
    const LnkBuilder other = Lnk().Item(0x1F).Item(0x31, 30).End();
    auto listOf = [](const LnkBuilder& b) {
        const std::vector<uint8_t> bytes = b.Build();
        return std::vector<uint8_t>(bytes.begin() + kLinkListOffset, bytes.end());
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        std::vector<std::vector<uint8_t>> held;     // found
        std::vector<std::vector<uint8_t>> notHeld;  // not found
    };
    std::vector<uint8_t> changed = listOf(trusted);
    changed[changed.size() - 4] ^= 0x20;  // one letter of the path in the other case
    std::vector<uint8_t> cut = listOf(trusted);
    cut.resize(cut.size() - 2);
    cut[cut.size() - 2] = cut[cut.size() - 1] = 0;  // ends two bytes early, the path's last byte gone
    const Case cases[] = {
        {"main list, nothing re-roots it",
         Lnk().Item(0x1F).ControlPanel().NarrowPath(kTrusted).EndList().EndBlocks().Build(),
         {listOf(trusted)},
         {changed, cut, listOf(other)}},
        {"main list re-rooted by a special-folder block: another walk",
         Lnk().Item(0x1F, 20).Item(0x71, 30).EndList().SpecialFolder(3, 20).EndBlocks().Build(),
         {},
         {listOf(Lnk().Item(0x1F, 20).Item(0x71, 30).End())}},
        {"main list re-rooted by a known-folder block",
         Lnk().Item(0x1F, 20).Item(0x71, 30).EndList().KnownFolder(kFolderControlPanel, 20).EndBlocks().Build(),
         {},
         {listOf(Lnk().Item(0x1F, 20).Item(0x71, 30).End())}},
        {"alternate list beside the main one",
         Lnk().Item(0x1F).EndList().AlternateList(trusted).EndBlocks().Build(),
         {listOf(Lnk().Item(0x1F).End()), listOf(trusted)},
         {changed}},
        {"a list longer than the bytes read", Lnk().Item(0x1F).Item(0x31, 30).Build(), {}, {listOf(other)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FixedFolderSource source;
        ListsWalkedAlone alone;
        ASSERT_EQ(InspectLinkData(c.file.data(), static_cast<uint32_t>(c.file.size()), source, nullptr, &alone),
                  LinkVerdict::Harmless);
        for (const std::vector<uint8_t>& list : c.held) {
            EXPECT_TRUE(alone.Holds(c.file.data(), list.data(), ItemListSize(list.data())));
            EXPECT_EQ(InspectItemList(list.data(), static_cast<uint32_t>(list.size()), source), LinkVerdict::Harmless);
        }
        for (const std::vector<uint8_t>& list : c.notHeld)
            EXPECT_FALSE(alone.Holds(c.file.data(), list.data(), ItemListSize(list.data())));
    }

    // A Blocked file offers nothing, not even its harmless main list beside a dangerous
    // alternate one.
    const std::vector<uint8_t> blocked =
        Lnk().Item(0x1F).EndList().AlternateList(Lnk().ControlPanel().NarrowPath(kUntrusted).End()).EndBlocks().Build();
    const FixedFolderSource source;
    ListsWalkedAlone alone;
    alone.cSpans = 2;
    EXPECT_EQ(InspectLinkData(blocked.data(), static_cast<uint32_t>(blocked.size()), source, nullptr, &alone),
              LinkVerdict::Blocked);
    EXPECT_EQ(alone.cSpans, 0u);
}
