// Every way a shortcut leads into the Control Panel: both identifiers in a type-0x2E item,
// root items, extra data that re-roots the list, and the alternate list. Each way is judged
// like the classic one.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "inspection/link_inspection.h"
#include "tests/support/fixed_folder_source.h"
#include "shortcuts/lnk_builder.h"
#include "shortcuts/windows_shortcuts.h"

namespace {

const char* const kTrusted = "C:\\WINDOWS\\system32\\main.cpl";
const char* const kUntrusted = "D:\\Downloads\\evil.cpl";

// Identifiers and folder numbers as stored, from the Windows-written shortcuts' table.
using windows_shortcuts::kCsidlControls;
using windows_shortcuts::kCsidlPersonal;
using windows_shortcuts::kFolderControlPanel;
using windows_shortcuts::kFolderDocuments;
using windows_shortcuts::kMyComputer;

using Tail = std::function<void(LnkBuilder&)>;

// The items that may stand behind the way in, and what they give.
struct TailCase {
    const char* name;
    Tail tail;
    LinkVerdict verdict;
    uint32_t nBlockingFromJudged;         // 0: the judged item itself, 1: the one behind it
    LinkWay wayBlocking = LinkWay::None;  // a way in of the tail's own that led to the judgement
};

using windows_shortcuts::kControlPanel;
using windows_shortcuts::kNetworkConnections;
using windows_shortcuts::kPrintersAndFaxes;

// An applet's layout in the 20 bytes of a class item (icon index at 4, path at 12): \\a\b\c,
// which LoadLibrary makes \\a\b\c.dll; and a path without its NUL that reads on into the next
// item (\\srv\s\ then the item behind it).
const std::vector<uint8_t> kAppletIn20 = {0x14, 0x00, 0x2E, 0x00, 0,    0,    0,    0,    0x07, 0x00,
                                          0x07, 0x00, 0x5C, 0x5C, 0x61, 0x5C, 0x62, 0x5C, 0x63, 0x00};
const std::vector<uint8_t> kAppletIn20RunsOn = {0x14, 0x00, 0x2E, 0x00, 0,    0,    0,    0,    0x07, 0x00,
                                                0x07, 0x00, 0x5C, 0x5C, 0x73, 0x72, 0x76, 0x5C, 0x73, 0x5C};
// A type-0x71 item as Windows writes it for a folder of the Control Panel: 30 bytes, the class
// in the last 16.
void NamespaceItem(LnkBuilder& l, const uint8_t (&id)[16]) { l.Raw(windows_shortcuts::CategoryAppletItem(id)); }

const std::vector<TailCase>& Tails() {
    static const std::vector<TailCase> tails = {
        {"a trusted path", [](LnkBuilder& l) { l.NarrowPath(kTrusted); }, LinkVerdict::Harmless, 0},
        {"a trusted wide path", [](LnkBuilder& l) { l.WidePath(u"C:\\Program Files\\x.cpl"); }, LinkVerdict::Harmless,
         0},
        {"an untrusted path", [](LnkBuilder& l) { l.NarrowPath(kUntrusted); }, LinkVerdict::Blocked, 0},
        {"an untrusted wide path", [](LnkBuilder& l) { l.WidePath(u"\\\\srv\\s\\x.cpl"); }, LinkVerdict::Blocked, 0},
        {"a 0x71 item", [](LnkBuilder& l) { l.Item(0x71, 30); }, LinkVerdict::Harmless, 0},
        {"another type", [](LnkBuilder& l) { l.Item(0x01); }, LinkVerdict::Blocked, 0},
        {"a type-0x32 file item", [](LnkBuilder& l) { l.Item(0x32, 40); }, LinkVerdict::Blocked, 0},
        {"a 0x71 item and a trailing item", [](LnkBuilder& l) { l.Item(0x71).Item(0x71); }, LinkVerdict::Blocked, 1},
        {"a trusted path and a trailing item", [](LnkBuilder& l) { l.NarrowPath(kTrusted).Item(0x31); },
         LinkVerdict::Blocked, 1},
        {"nothing", [](LnkBuilder&) {}, LinkVerdict::Harmless, 0},
        // The category view's form: one category item is passed over, the item behind judged.
        {"a category item and an applet", [](LnkBuilder& l) { l.CategoryPage().Item(0x71, 30); }, LinkVerdict::Harmless,
         0},
        {"a category item alone", [](LnkBuilder& l) { l.CategoryPage(); }, LinkVerdict::Harmless, 0},
        {"a category item and an untrusted path", [](LnkBuilder& l) { l.CategoryPage().NarrowPath(kUntrusted); },
         LinkVerdict::Blocked, 1},
        {"a category item and an untrusted wide path",
         [](LnkBuilder& l) { l.CategoryPage().WidePath(u"\\\\host\\share\\x.cpl"); }, LinkVerdict::Blocked, 1},
        {"two category items and an applet", [](LnkBuilder& l) { l.CategoryPage().CategoryPage().Item(0x71, 30); },
         LinkVerdict::Blocked, 2},
        // Applet-shaped items under a class type: judged, neither ending the run nor anchoring.
        {"an applet-shaped type-0x2E item", [](LnkBuilder& l) { l.AppletShaped(0x2E, kUntrusted, false); },
         LinkVerdict::Blocked, 0},
        {"an applet-shaped type-0x2E item with the identifier behind its path, and an applet",
         [](LnkBuilder& l) { l.AppletShaped(0x2E, kUntrusted, false, true).Item(0x71, 30); }, LinkVerdict::Blocked, 1},
        {"an applet-shaped type-0x1F item, wide", [](LnkBuilder& l) { l.AppletShaped(0x1F, kUntrusted, true); },
         LinkVerdict::Blocked, 0},
        {"an applet-shaped type-0x1F item with the identifier behind its path, and an applet",
         [](LnkBuilder& l) { l.AppletShaped(0x1F, kUntrusted, true, true).Item(0x71, 30); }, LinkVerdict::Blocked, 1},
        {"a category item and an applet-shaped type-0x2E item",
         [](LnkBuilder& l) { l.CategoryPage().AppletShaped(0x2E, kUntrusted, true, true); }, LinkVerdict::Blocked, 1},
        // Plain class items: the Control Panel's own namespace children end the run, the Control
        // Panel itself anchors, any other class is judged.
        {"a plain 20-byte class item without a known class, then an untrusted path",
         [](LnkBuilder& l) { l.Item(0x2E, 20, 0x20).NarrowPath(kUntrusted); }, LinkVerdict::Blocked, 1},
        {"a plain 20-byte class item without a known class", [](LnkBuilder& l) { l.Item(0x2E, 20, 0x20); },
         LinkVerdict::Blocked, 0},
        {"the applet layout in a 20-byte class item", [](LnkBuilder& l) { l.Raw(kAppletIn20); }, LinkVerdict::Blocked,
         0},
        {"the applet layout in a 20-byte class item, its path running on",
         [](LnkBuilder& l) { l.Raw(kAppletIn20RunsOn).NarrowPath("x.cpl"); }, LinkVerdict::Blocked, 1},
        {"Printers and Faxes, then a path",
         [](LnkBuilder& l) { l.IdentifierItem(0x2E, kPrintersAndFaxes, 20, 4).NarrowPath(kUntrusted); },
         LinkVerdict::Harmless, 0},
        {"Network Connections as a type-0x1F class item, then its own item",
         [](LnkBuilder& l) { l.IdentifierItem(0x1F, kNetworkConnections, 20, 4).Item(0x00, 40); },
         LinkVerdict::Harmless, 0},
        {"the Control Panel as a class item, then an untrusted path",
         [](LnkBuilder& l) { l.IdentifierItem(0x2E, kControlPanel, 20, 4).NarrowPath(kUntrusted); },
         LinkVerdict::Blocked, 1, LinkWay::ClassicItem},
        {"the category view as a class item, then a trusted path",
         [](LnkBuilder& l) { l.IdentifierItem(0x2E, kControlPanelCategoryId, 20, 4).NarrowPath(kTrusted); },
         LinkVerdict::Harmless, 0},
        // Type-0x71 items naming a folder: the Control Panel anchors, another folder ends the run.
        {"a 0x71 item naming the Control Panel, then an untrusted path",
         [](LnkBuilder& l) {
             NamespaceItem(l, kControlPanel);
             l.NarrowPath(kUntrusted);
         },
         LinkVerdict::Blocked, 1, LinkWay::ControlPanelItem},
        {"a 0x71 item naming the category view, then a trusted path",
         [](LnkBuilder& l) {
             NamespaceItem(l, kControlPanelCategoryId);
             l.NarrowPath(kTrusted);
         },
         LinkVerdict::Harmless, 0},
        {"a 0x71 item naming Network Connections, then its own item",
         [](LnkBuilder& l) {
             NamespaceItem(l, kNetworkConnections);
             l.Item(0x00, 40);
         },
         LinkVerdict::Harmless, 0},
        {"a 0x71 item naming Network Connections, a junction folder, an untrusted path",
         [](LnkBuilder& l) {
             NamespaceItem(l, kNetworkConnections);
             l.NamedItem(0x31, "x.{21EC2020-3AEA-1069-A2DD-08002B30309D}", true).NarrowPath(kUntrusted);
         },
         LinkVerdict::Blocked, 2, LinkWay::JunctionFolder},
        {"a junction folder and an applet",
         [](LnkBuilder& l) { l.NamedItem(0x31, "x.{21EC2020-3AEA-1069-A2DD-08002B30309D}", false).Item(0x71, 30); },
         LinkVerdict::Blocked, 1},
    };
    return tails;
}

// A way in: the shortcut it builds around the tail, the number the judged item gets, the way
// the finding names, and whether the judgement is made in the alternate list.
struct Way {
    const char* name;
    std::function<std::vector<uint8_t>(const Tail&)> build;
    uint32_t nJudged;
    LinkWay way;
    bool bAlternate;
};

std::vector<Way> Ways() {
    return {
        {"classic item",
         [](const Tail& t) {
             LnkBuilder l;
             l.RootItem(kMyComputer).ControlPanel();
             t(l);
             return l.EndList().Build();
         },
         3, LinkWay::ClassicItem, false},
        {"category identifier",
         [](const Tail& t) {
             LnkBuilder l;
             l.RootItem(kMyComputer).CategoryItem();
             t(l);
             return l.EndList().Build();
         },
         3, LinkWay::CategoryItem, false},
        {"category identifier at offset 9",
         [](const Tail& t) {
             LnkBuilder l;
             l.CategoryItem(40, 9);
             t(l);
             return l.EndList().Build();
         },
         2, LinkWay::CategoryItem, false},
        {"root item",
         [](const Tail& t) {
             LnkBuilder l;
             l.RootItem();
             t(l);
             return l.EndList().Build();
         },
         2, LinkWay::RootItem, false},
        {"root item, category identifier",
         [](const Tail& t) {
             LnkBuilder l;
             l.RootItem(kControlPanelCategoryId);
             t(l);
             return l.EndList().Build();
         },
         2, LinkWay::RootItem, false},
        {"special-folder block",
         [](const Tail& t) {
             LnkBuilder l;
             l.RootItem(kMyComputer);
             t(l);
             return l.EndList().SpecialFolder(kCsidlControls, 20).EndBlocks().Build();
         },
         2, LinkWay::SpecialFolderBlock, false},
        {"special-folder block, CSIDL with a flag bit",
         [](const Tail& t) {
             LnkBuilder l;
             l.RootItem(kMyComputer);
             t(l);
             return l.EndList().SpecialFolder(0x8000 | kCsidlControls, 20).EndBlocks().Build();
         },
         2, LinkWay::SpecialFolderBlock, false},
        {"known-folder block",
         [](const Tail& t) {
             LnkBuilder l;
             l.RootItem(kMyComputer);
             t(l);
             return l.EndList().KnownFolder(kFolderControlPanel, 20).EndBlocks().Build();
         },
         2, LinkWay::KnownFolderBlock, false},
        {"known-folder block at offset 0",
         [](const Tail& t) {
             LnkBuilder l;
             t(l);
             return l.EndList().KnownFolder(kFolderControlPanel, 0).EndBlocks().Build();
         },
         1, LinkWay::KnownFolderBlock, false},
        {"junction folder",
         [](const Tail& t) {
             LnkBuilder l;
             l.RootItem(kMyComputer).Item(0x2F, 25).NamedItem(0x31, "x.{21EC2020-3AEA-1069-A2DD-08002B30309D}", false);
             t(l);
             return l.EndList().Build();
         },
         4, LinkWay::JunctionFolder, false},
        {"junction folder, UTF-16 name of the category view",
         [](const Tail& t) {
             LnkBuilder l;
             l.RootItem(kMyComputer).Item(0x2F, 25).NamedItem(0xB1, "x.{26ee0668-a00a-44d7-9371-beb064c98683}", true);
             t(l);
             return l.EndList().Build();
         },
         4, LinkWay::JunctionFolder, false},
        {"junction folder, UTF-16 name running to its item's end",
         [](const Tail& t) {
             LnkBuilder l;
             std::vector<uint8_t> folder =
                 LnkBuilder().NamedItem(0x31, "x.{21EC2020-3AEA-1069-A2DD-08002B30309D}", true).Build();
             folder.erase(folder.begin(), folder.begin() + kLinkListOffset);
             folder.resize(folder.size() - 2);
             folder[0] = static_cast<uint8_t>(folder.size());
             l.RootItem(kMyComputer).Item(0x2F, 25).Raw(folder);
             t(l);
             return l.EndList().Build();
         },
         4, LinkWay::JunctionFolder, false},
        {"junction folder, class in its extension block",
         [](const Tail& t) {
             LnkBuilder l;
             l.RootItem(kMyComputer)
                 .Raw(windows_shortcuts::DriveItem('E'))
                 .Raw(windows_shortcuts::ClassFolderItem(0xB1, "X", kControlPanel, true));
             t(l);
             return l.EndList().Build();
         },
         4, LinkWay::JunctionClass, false},
        {"junction folder first, the category view's class behind its name",
         [](const Tail& t) {
             LnkBuilder l;
             l.Raw(windows_shortcuts::ClassFolderItem(0xB5, "X", windows_shortcuts::kControlPanelCategory, false));
             t(l);
             return l.EndList().Build();
         },
         2, LinkWay::JunctionClass, false},
        {"delegate item named for the class",
         [](const Tail& t) {
             LnkBuilder l;
             l.RootItem(windows_shortcuts::kUsersFiles)
                 .Raw(windows_shortcuts::DelegateFolderItem("X~1.{21", u"x.{21EC2020-3AEA-1069-A2DD-08002B30309D}"));
             t(l);
             return l.EndList().Build();
         },
         3, LinkWay::JunctionFolder, false},
        {"type-0x71 item naming the Control Panel",
         [](const Tail& t) {
             LnkBuilder l;
             l.RootItem(kControlPanelCategoryId).CategoryPage();
             NamespaceItem(l, kControlPanel);
             t(l);
             return l.EndList().Build();
         },
         4, LinkWay::ControlPanelItem, false},
        {"alternate list, type-0x71 item naming the Control Panel",
         [](const Tail& t) {
             LnkBuilder alternate;
             alternate.RootItem(kControlPanelCategoryId);
             NamespaceItem(alternate, kControlPanelCategoryId);
             t(alternate);
             alternate.End();
             LnkBuilder l;
             l.RootItem(kMyComputer).Item(0x2F, 25);
             return l.EndList().AlternateList(alternate).EndBlocks().Build();
         },
         3, LinkWay::ControlPanelItem, true},
        {"alternate list",
         [](const Tail& t) {
             LnkBuilder alternate;
             alternate.RootItem(kMyComputer).ControlPanel();
             t(alternate);
             alternate.End();
             LnkBuilder l;
             l.RootItem(kMyComputer).Item(0x2F, 25);
             return l.EndList().AlternateList(alternate).EndBlocks().Build();
         },
         3, LinkWay::ClassicItem, true},
        {"alternate list, root item, header flag 0x01 clear",
         [](const Tail& t) {
             LnkBuilder alternate;
             alternate.RootItem();
             t(alternate);
             alternate.End();
             // Without a list, the extra data begins right behind the 76-byte header.
             LnkBuilder l(false);
             std::vector<uint8_t> bytes = l.AlternateList(alternate).EndBlocks().Build();
             bytes.erase(bytes.begin() + 76, bytes.begin() + 78);
             return bytes;
         },
         2, LinkWay::RootItem, true},
    };
}

TEST(WaysIn, EachWayJudgedLikeTheClassicOne) {
    for (const Way& way : Ways()) {
        for (const TailCase& tail : Tails()) {
            SCOPED_TRACE(std::string(way.name) + ", then " + tail.name);
            const std::vector<uint8_t> data = way.build(tail.tail);
            FixedFolderSource source;
            LinkFinding finding;
            ASSERT_EQ(InspectLinkData(data.data(), static_cast<uint32_t>(data.size()), source, &finding), tail.verdict);
            // The held list of a way in the main list's own items: the same judgement.
            LinkFinding held;
            const bool bListOnly =
                !way.bAlternate && way.way != LinkWay::SpecialFolderBlock && way.way != LinkWay::KnownFolderBlock;
            if (bListOnly) {
                const uint32_t cbList = data[kListSizeOffset] | (static_cast<uint32_t>(data[kListSizeOffset + 1]) << 8);
                EXPECT_EQ(InspectItemList(data.data() + kLinkListOffset, cbList, source, &held), tail.verdict);
            }
            if (tail.verdict != LinkVerdict::Blocked)
                continue;
            EXPECT_EQ(finding.nItem, way.nJudged + tail.nBlockingFromJudged);
            EXPECT_EQ(finding.way, tail.wayBlocking != LinkWay::None ? tail.wayBlocking : way.way);
            EXPECT_EQ(finding.bAlternateList, way.bAlternate);
            if (bListOnly) {
                EXPECT_EQ(held.nItem, finding.nItem);
                EXPECT_EQ(held.way, finding.way);
            }
        }
    }
}

struct Case {
    const char* name;
    std::vector<uint8_t> data;
    LinkVerdict verdict;
};

void ExpectVerdicts(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixedFolderSource source;
        EXPECT_EQ(InspectLinkData(c.data.data(), static_cast<uint32_t>(c.data.size()), source), c.verdict);
    }
}

// A junction folder is a file-system item (type 0x30 to 0x3F, with or without bit 0x80) or a
// delegate item (0x74) with a name whose extension is either identifier's text with its
// braces, in any letter case, 8-bit or UTF-16 at any offset; nothing else with that text leads
// into the Control Panel.
TEST(WaysIn, JunctionFolderNames) {
    const std::string classic = "{21EC2020-3AEA-1069-A2DD-08002B30309D}";
    const auto shortcut = [](uint8_t bType, const std::string& name, bool bWide, uint32_t cbShift = 0) {
        LnkBuilder l;
        l.RootItem(kMyComputer).Item(0x2F, 25);
        std::vector<uint8_t> item = LnkBuilder().NamedItem(bType, std::string(cbShift, 'y') + name, bWide).Build();
        item.erase(item.begin(), item.begin() + kLinkListOffset);
        if (cbShift % 2 == 1 && bWide) {  // the wide text at an odd offset
            item.insert(item.begin() + 14, 0x20);
            item[0] = static_cast<uint8_t>(item.size());
        }
        return l.Raw(item).NarrowPath(kUntrusted).EndList().Build();
    };
    // The tenth character's high byte set: U+0130 in place of '0'.
    std::vector<uint8_t> highUnit = shortcut(0x31, "x." + classic, true);
    highUnit[kLinkListOffset + 20 + 25 + 14 + 2 * 10 + 1] = 0x01;
    ExpectVerdicts({
        {"type 0x31", shortcut(0x31, "x." + classic, false), LinkVerdict::Blocked},
        {"type 0x32", shortcut(0x32, "x." + classic, false), LinkVerdict::Blocked},
        {"type 0x35", shortcut(0x35, "x." + classic, false), LinkVerdict::Blocked},
        {"type 0x3F", shortcut(0x3F, "x." + classic, false), LinkVerdict::Blocked},
        {"type 0xB1, wide", shortcut(0xB1, "x." + classic, true), LinkVerdict::Blocked},
        {"type 0x74, a delegate item", shortcut(0x74, "x." + classic, true), LinkVerdict::Blocked},
        {"wide at an odd offset", shortcut(0x31, "x." + classic, true, 1), LinkVerdict::Blocked},
        {"lower case", shortcut(0x31, "x.{21ec2020-3aea-1069-a2dd-08002b30309d}", true), LinkVerdict::Blocked},
        {"the category view's, mixed case", shortcut(0x31, "x.{26eE0668-a00A-44d7-9371-bEB064c98683}", false),
         LinkVerdict::Blocked},
        {"the dot alone before it", shortcut(0x31, "." + classic, false), LinkVerdict::Blocked},
        // Only the name's extension makes the junction.
        {"the text at the name's start", shortcut(0x31, classic + " notes", false), LinkVerdict::Harmless},
        {"the text at the name's start, wide", shortcut(0xB1, classic + " notes", true), LinkVerdict::Harmless},
        {"another extension behind it", shortcut(0x31, "x." + classic + ".old", true), LinkVerdict::Harmless},
        {"no dot before it", shortcut(0x31, "x" + classic, false), LinkVerdict::Harmless},
        {"the whole name", shortcut(0x31, classic, false), LinkVerdict::Harmless},
        {"without its closing brace", shortcut(0x31, "x.{21EC2020-3AEA-1069-A2DD-08002B30309D", false),
         LinkVerdict::Harmless},
        {"without its opening brace", shortcut(0x31, "x.21EC2020-3AEA-1069-A2DD-08002B30309D}", true),
         LinkVerdict::Harmless},
        {"a non-ASCII letter in place of one",
         shortcut(0x31,
                  "{21\xC5"
                  "C2020-3AEA-1069-A2DD-08002B30309D}",
                  false),
         LinkVerdict::Harmless},
        {"wide, one unit beyond ASCII", highUnit, LinkVerdict::Harmless},
        {"type 0x2F (a drive)", shortcut(0x2F, "x." + classic, false), LinkVerdict::Harmless},
        {"type 0x41 (a network item)", shortcut(0x41, "x." + classic, false), LinkVerdict::Harmless},
        {"type 0x71", shortcut(0x71, "x." + classic, true), LinkVerdict::Harmless},
        {"type 0xF4", shortcut(0xF4, "x." + classic, true), LinkVerdict::Harmless},
        {"type 0x40", shortcut(0x40, "x." + classic, false), LinkVerdict::Harmless},
    });
}

// The list that a re-rooting block applies to: My Computer, then a file item, then the end.
LnkBuilder FileList() {
    LnkBuilder l;
    l.RootItem(kMyComputer).Item(0x32, 40);
    return l.EndList();
}

TEST(WaysIn, BlocksForOtherFoldersChangeNothing) {
    const uint8_t kOtherId[16] = {0xEB, 0x4A, 0xA7, 0x82, 0xB4, 0xAE, 0x5C, 0x46,
                                  0xA0, 0x14, 0xD0, 0x97, 0xEE, 0x34, 0x6D, 0x64};  // one bit off
    ExpectVerdicts({
        {"Documents by CSIDL", FileList().SpecialFolder(kCsidlPersonal, 20).EndBlocks().Build(), LinkVerdict::Harmless},
        {"CSIDL 0x103 is CSIDL_CONTROLS with a flag bit", FileList().SpecialFolder(0x103, 20).EndBlocks().Build(),
         LinkVerdict::Blocked},
        {"CSIDL 0x13 is not", FileList().SpecialFolder(0x13, 20).EndBlocks().Build(), LinkVerdict::Harmless},
        {"Documents by known folder", FileList().KnownFolder(kFolderDocuments, 20).EndBlocks().Build(),
         LinkVerdict::Harmless},
        {"a known folder one bit off the Control Panel", FileList().KnownFolder(kOtherId, 20).EndBlocks().Build(),
         LinkVerdict::Harmless},
        {"other folders at offsets on no item",
         FileList().SpecialFolder(kCsidlPersonal, 7).KnownFolder(kFolderDocuments, 9).EndBlocks().Build(),
         LinkVerdict::Harmless},
        {"an unknown signature holding the Control Panel's fields",
         FileList().Block(0xA0000006, {3, 0, 0, 0, 20, 0, 0, 0}).EndBlocks().Build(), LinkVerdict::Harmless},
        {"the control: the Control Panel by known folder",
         FileList().KnownFolder(kFolderControlPanel, 20).EndBlocks().Build(), LinkVerdict::Blocked},
    });
}

// The list is 20 + 40 bytes and its end at offset 60. Offsets count from the first item.
TEST(WaysIn, OffsetsOnAndOffItemBoundaries) {
    const auto known = [](uint32_t ib) { return FileList().KnownFolder(kFolderControlPanel, ib).EndBlocks().Build(); };
    const auto special = [](uint32_t ib) { return FileList().SpecialFolder(kCsidlControls, ib).EndBlocks().Build(); };
    ExpectVerdicts({
        {"on the first item", known(0), LinkVerdict::Blocked},
        {"on the file item", known(20), LinkVerdict::Blocked},
        {"on the list's end: the Control Panel itself", known(60), LinkVerdict::Harmless},
        {"inside the root item", known(4), LinkVerdict::Blocked},
        {"inside the file item", known(21), LinkVerdict::Blocked},
        {"one past the list's end", known(61), LinkVerdict::Blocked},
        {"far past the data", known(0xFFFFFFF0), LinkVerdict::Blocked},
        {"special folder on the list's end", special(60), LinkVerdict::Harmless},
        {"special folder inside an item", special(19), LinkVerdict::Blocked},
    });
    // A block off the boundary is named by its offset and no item.
    const std::vector<uint8_t> data = known(21);
    FixedFolderSource source;
    LinkFinding finding;
    ASSERT_EQ(InspectLinkData(data.data(), static_cast<uint32_t>(data.size()), source, &finding), LinkVerdict::Blocked);
    EXPECT_EQ(finding.nItem, 0u);
    EXPECT_EQ(finding.ibItem, kLinkListOffset + 21);
    EXPECT_EQ(finding.way, LinkWay::KnownFolderBlock);
}

// The extra data lies behind the list, the link information and each string the flags
// announce; characters are two bytes with flag 0x80.
TEST(WaysIn, ExtraDataFoundBehindLinkInfoAndStrings) {
    const auto withParts = [](uint8_t bFlags, bool bControlPanel) {
        LnkBuilder l = FileList();
        l.Flags(static_cast<uint8_t>(0x01 | bFlags));
        if (bFlags & 0x02)
            l.Le32(12).Le32(0x41414141).Le32(0x42424242);  // link information of 12 bytes
        const uint32_t cbChar = (bFlags & 0x80) ? 2 : 1;
        for (uint8_t bString : {0x04, 0x08, 0x10, 0x20, 0x40}) {
            if (bFlags & bString)
                l.Raw({3, 0}).Raw(std::vector<uint8_t>(3 * cbChar, 0x43));
        }
        if (bControlPanel)
            l.KnownFolder(kFolderControlPanel, 20);
        else
            l.KnownFolder(kFolderDocuments, 20);
        return l.EndBlocks().Build();
    };
    for (uint8_t bFlags : {0x00, 0x02, 0x04, 0x40, 0x7E, 0xFE, 0x82}) {
        SCOPED_TRACE(bFlags);
        ExpectVerdicts({
            {"the Control Panel", withParts(bFlags, true), LinkVerdict::Blocked},
            {"Documents", withParts(bFlags, false), LinkVerdict::Harmless},
        });
    }
}

// Structures cut by the end of the read are used as far as they are there.
TEST(WaysIn, BlocksCutByTheEndOfTheRead) {
    const std::vector<uint8_t> whole = FileList().KnownFolder(kFolderControlPanel, 20).EndBlocks().Build();
    const uint32_t ibBlock = 78 + 62;
    const std::vector<uint8_t> special = FileList().SpecialFolder(kCsidlControls, 20).EndBlocks().Build();
    const auto cut = [](std::vector<uint8_t> data, size_t cb) {
        data.resize(cb);
        return data;
    };
    LnkBuilder alternate;
    alternate.ControlPanel().NarrowPath(kUntrusted).End();
    const std::vector<uint8_t> alternateWhole = FileList().AlternateList(alternate).EndBlocks().Build();
    const uint32_t ibPath = ibBlock + 8 + 20;
    ExpectVerdicts({
        {"the whole block", whole, LinkVerdict::Blocked},
        {"without its terminal block", cut(whole, ibBlock + 28), LinkVerdict::Blocked},
        {"its offset's last byte missing", cut(whole, ibBlock + 27), LinkVerdict::Harmless},
        {"only its size and signature", cut(whole, ibBlock + 8), LinkVerdict::Harmless},
        {"only its size", cut(whole, ibBlock + 4), LinkVerdict::Harmless},
        {"special folder, whole", cut(special, ibBlock + 16), LinkVerdict::Blocked},
        {"special folder, one byte short", cut(special, ibBlock + 15), LinkVerdict::Harmless},
        {"alternate list, whole", alternateWhole, LinkVerdict::Blocked},
        {"alternate list cut inside its path item", cut(alternateWhole, ibPath + 12 + 5), LinkVerdict::Blocked},
        {"alternate list cut behind its Control Panel item", cut(alternateWhole, ibPath), LinkVerdict::Harmless},
        {"alternate list cut in its first item", cut(alternateWhole, ibBlock + 8 + 10), LinkVerdict::Harmless},
    });
    // Lengths that run past the data stop the search; nothing is read behind them.
    LnkBuilder l = FileList();
    l.Flags(0x03).Le32(0x7FFFFFFF).KnownFolder(kFolderControlPanel, 20).EndBlocks();
    const std::vector<uint8_t> runaway = l.Build();
    LnkBuilder s = FileList();
    s.Flags(0x05).Raw({0xFF, 0xFF}).KnownFolder(kFolderControlPanel, 20).EndBlocks();
    LnkBuilder b = FileList();
    b.Block(0xA0000002, {}, 0x7FFFFFF0).KnownFolder(kFolderControlPanel, 20).EndBlocks();
    LnkBuilder small = FileList();
    small.Le32(6).Le32(0xA0000002).KnownFolder(kFolderControlPanel, 20).EndBlocks();
    LnkBuilder list = LnkBuilder();
    list.RootItem(kMyComputer).Item(0x32, 40).End();
    std::vector<uint8_t> longList = list.KnownFolder(kFolderControlPanel, 20).EndBlocks().Build();
    longList[76] = 0xFF;  // the declared list size runs past the data
    longList[77] = 0xFF;
    ExpectVerdicts({
        {"link information past the data", runaway, LinkVerdict::Harmless},
        {"a string past the data", s.Build(), LinkVerdict::Harmless},
        {"a block past the data", b.Build(), LinkVerdict::Harmless},
        {"a block size of 6 ends the blocks", small.Build(), LinkVerdict::Harmless},
        {"a declared list size past the data", longList, LinkVerdict::Harmless},
    });
}

// The alternate list is walked with a fresh state: Blocked when either list says so.
TEST(WaysIn, AlternateList) {
    const auto harmlessList = [] {
        LnkBuilder l;
        l.ControlPanel().NarrowPath(kTrusted).End();
        return l;
    };
    const auto dangerousList = [] {
        LnkBuilder l;
        l.ControlPanel().NarrowPath(kUntrusted).End();
        return l;
    };
    const auto shortcut = [](const LnkBuilder& main, const LnkBuilder& alternate) {
        LnkBuilder l;
        const std::vector<uint8_t> bytes = main.Build();
        l.Raw(std::vector<uint8_t>(bytes.begin() + 78, bytes.end() - 2)).EndList();
        return l.AlternateList(alternate).EndBlocks().Build();
    };
    // A list whose last item is a Control Panel item: the fresh state must not carry it over.
    LnkBuilder endsInControlPanel;
    endsInControlPanel.ControlPanel().End();
    LnkBuilder pathOnly;
    pathOnly.NarrowPath(kUntrusted).End();
    ExpectVerdicts({
        {"harmless main, dangerous alternate", shortcut(harmlessList(), dangerousList()), LinkVerdict::Blocked},
        {"dangerous main, harmless alternate", shortcut(dangerousList(), harmlessList()), LinkVerdict::Blocked},
        {"both harmless", shortcut(harmlessList(), harmlessList()), LinkVerdict::Harmless},
        {"both dangerous", shortcut(dangerousList(), dangerousList()), LinkVerdict::Blocked},
        {"a Control Panel item last in the main list does not lead into the alternate one",
         shortcut(endsInControlPanel, pathOnly), LinkVerdict::Harmless},
    });
    // Its items end with its block: an item running past the block is cut there, and what
    // follows the block is not part of the list.
    LnkBuilder cpOnly;
    cpOnly.ControlPanel();
    LnkBuilder l;
    l.RootItem(kMyComputer).EndList().AlternateList(cpOnly).Raw({0x30, 0x00, 0x01}).EndBlocks();
    ExpectVerdicts({{"the bytes behind the block", l.Build(), LinkVerdict::Harmless}});

    // Only the first block of the signature counts, as the shell's search finds the first.
    LnkBuilder two;
    two.RootItem(kMyComputer).EndList().AlternateList(harmlessList()).AlternateList(dangerousList()).EndBlocks();
    ExpectVerdicts({{"a second alternate list", two.Build(), LinkVerdict::Harmless}});

    const std::vector<uint8_t> data = shortcut(harmlessList(), dangerousList());
    FixedFolderSource source;
    LinkFinding finding;
    ASSERT_EQ(InspectLinkData(data.data(), static_cast<uint32_t>(data.size()), source, &finding), LinkVerdict::Blocked);
    EXPECT_TRUE(finding.bAlternateList);
    EXPECT_EQ(finding.nItem, 2u);
    EXPECT_EQ(finding.way, LinkWay::ClassicItem);
}

// A block's re-rooting and the list's own anchors meet as two anchors would.
TEST(WaysIn, ReRootingMeetsTheListsOwnItems) {
    const auto known = [](LnkBuilder l, uint32_t ib) {
        return l.EndList().KnownFolder(kFolderControlPanel, ib).EndBlocks().Build();
    };
    LnkBuilder cpThenTrusted;
    cpThenTrusted.RootItem(kMyComputer).ControlPanel().NarrowPath(kTrusted);
    LnkBuilder cpThenUntrusted;
    cpThenUntrusted.RootItem(kMyComputer).ControlPanel().NarrowPath(kUntrusted);
    LnkBuilder noIdThenFile;
    noIdThenFile.Item(0x2E, 20).Item(0x32, 40);
    LnkBuilder printersThenFile;
    printersThenFile.IdentifierItem(0x2E, kPrintersAndFaxes, 20, 4).Item(0x32, 40);
    ExpectVerdicts({
        // Re-rooted at the Control Panel item: it becomes the anchor, its path is judged.
        {"re-rooted at a Control Panel item, trusted behind", known(cpThenTrusted, 20), LinkVerdict::Harmless},
        {"re-rooted at a Control Panel item, untrusted behind", known(cpThenUntrusted, 20), LinkVerdict::Blocked},
        // Re-rooted at the path: judged, trusted; as the classic walk also finds.
        {"re-rooted at the trusted path", known(cpThenTrusted, 40), LinkVerdict::Harmless},
        // Directly behind the re-rooting a 20-byte type-0x2E item is judged unless it names a
        // namespace child: then it ends the run.
        {"re-rooted at a type-0x2E item without identifier", known(noIdThenFile, 0), LinkVerdict::Blocked},
        {"re-rooted at Printers and Faxes' class item", known(printersThenFile, 0), LinkVerdict::Harmless},
    });
}

// A path that fills its room is read on by the shell into the bytes behind the item: a wide
// path ending exactly at the system folder by an odd item size.
TEST(WaysIn, PathRunningPastItsItem) {
    const std::u16string folder = u"C:\\WINDOWS\\system32";
    const auto pathItem = [&](bool bNul) {
        // 24 bytes, the folder's 19 units, then a lone byte (odd size) or a NUL unit and the byte.
        std::vector<uint8_t> item(24, 0x00);
        for (char16_t ch : folder) {
            item.push_back(static_cast<uint8_t>(ch & 0xFF));
            item.push_back(static_cast<uint8_t>(ch >> 8));
        }
        if (bNul)
            item.insert(item.end(), {0x00, 0x00});
        item.push_back(0x5C);  // with the next byte the reader sees '\'
        item[0] = static_cast<uint8_t>(item.size());
        item[1] = 0;
        return item;
    };
    // Behind the item: a type-0x2E item without the identifier ends the Control Panel run, so
    // nothing behind the judged item is judged; the shell's string functions read its bytes
    // (here UTF-16 text) as the rest of the path.
    const auto shortcut = [&](bool bNul) {
        LnkBuilder l;
        l.ControlPanel().Raw(pathItem(bNul));
        std::vector<uint8_t> endsRun = {0x40, 0x00, 0x2E};
        for (char ch : std::string("\\..\\..\\Users\\Public\\x.cpl"))
            endsRun.insert(endsRun.end(), {static_cast<uint8_t>(ch), 0x00});
        endsRun.resize(64, 0x00);
        l.Raw(endsRun);
        return l.EndList().Build();
    };
    ExpectVerdicts({
        {"no NUL inside the item", shortcut(false), LinkVerdict::Blocked},
        {"a NUL inside the item", shortcut(true), LinkVerdict::Harmless},
    });
    // A path cut by the end of the read: what the shell reads behind the read's end nobody has
    // judged.
    LnkBuilder l;
    l.ControlPanel().NarrowPath(kTrusted);
    std::vector<uint8_t> data = l.Build();
    const uint32_t cbCut = static_cast<uint32_t>(data.size() - 1);  // the NUL is past the read
    FixedFolderSource source;
    EXPECT_EQ(InspectLinkData(data.data(), cbCut, source), LinkVerdict::Blocked);
    EXPECT_EQ(InspectLinkData(data.data(), cbCut + 1, source), LinkVerdict::Harmless);
}

}  // namespace
