// Shortcuts as Windows writes them stay Harmless; each has a twin, changed only where an
// attack would change it, that is Blocked: so the harmless verdict is not an accident of
// structures the walk never reached.
#include <gtest/gtest.h>

#include "inspection/link_inspection.h"
#include "tests/support/fixed_folder_source.h"
#include "shortcuts/windows_shortcuts.h"

namespace {

using namespace windows_shortcuts;

LinkVerdict Judge(const Bytes& data) {
    FixedFolderSource source;
    return InspectLinkData(data.data(), static_cast<uint32_t>(data.size()), source);
}

// The same shortcut's list as the shortcut object holds it once loaded: what the second look
// judges, also for a file that reported a size of 0 and gave the first look nothing to read.
LinkVerdict JudgeHeld(const Bytes& data) {
    FixedFolderSource source;
    const uint32_t cbList = data[76] | (static_cast<uint32_t>(data[77]) << 8);
    return InspectItemList(data.data() + 78, cbList, source);
}

TEST(WindowsShortcuts, WhatWindowsWritesIsHarmless) {
    for (const Sample& sample : HarmlessSamples()) {
        SCOPED_TRACE(sample.name);
        EXPECT_EQ(Judge(sample.data), LinkVerdict::Harmless);
        if (sample.data[20] & kHasLinkTargetIdList) {
            EXPECT_EQ(JudgeHeld(sample.data), LinkVerdict::Harmless);
        }
    }
}

TEST(WindowsShortcuts, TheirAttackTwinsAreBlocked) {
    const std::string document = "C:\\Users\\alice\\Documents\\report.txt";
    const std::string program = "C:\\Program Files\\Tool\\tool.exe";
    // The same file shortcuts, their known-folder block (found behind the link information and
    // the strings) naming the Control Panel: the items from the offset on are judged.
    const Guid& cp = kFolderControlPanel;
    Bytes withAlternate = FileShortcut(DocumentItems(), 5, kCsidlPersonal, kFolderDocuments, document, false);
    {
        // The document shortcut with a dangerous alternate list in place of the terminal block.
        withAlternate.resize(withAlternate.size() - 4);
        Append(withAlternate,
               AlternateListBlock(List({RootItem(kControlPanelCategory, 0x70), XpAppletItem("D:\\evil.cpl")})));
        Le32(withAlternate, 0);
    }
    Parts cpAndPath;
    cpAndPath.list = List({RootItem(kControlPanelCategory, 0x70), XpAppletItem("\\\\attacker\\share\\x.cpl")});
    cpAndPath.blocks = {KnownFolderBlock(kFolderControlPanel, 20)};
    Parts vistaFileItem;
    vistaFileItem.list = List({RootItem(kMyComputer, 0x50), FileItem(false, "x.cpl", u"x.cpl", 10)});
    vistaFileItem.blocks = {KnownFolderBlock(kFolderControlPanel, 20)};
    Parts offItem;
    offItem.list = List({RootItem(kControlPanelCategory, 0x70), VistaAppletItem()});
    offItem.blocks = {KnownFolderBlock(kFolderControlPanel, 21)};

    const struct {
        const char* name;
        Bytes data;
    } twins[] = {
        {"document, known folder the Control Panel",
         FileShortcut(DocumentItems(), 5, kCsidlPersonal, cp, document, false)},
        {"document, special folder CSIDL_CONTROLS",
         FileShortcut(DocumentItems(), 5, kCsidlControls, kFolderDocuments, document, false)},
        {"document with its alternate list, known folder the Control Panel",
         FileShortcut(DocumentItems(), 5, kCsidlPersonal, cp, document, true)},
        {"program, known folder the Control Panel",
         FileShortcut(ProgramItems(), 3, kCsidlProgramFiles, cp, program, false)},
        {"folder, known folder the Control Panel",
         FileShortcut(FolderItems(), 5, kCsidlPersonal, cp, "C:\\Users\\alice\\Documents\\Projects", false, 0x10)},
        {"program in the system folder with %windir%, known folder the Control Panel",
         SystemProgramShortcut("notepad.exe", 0x30000, cp)},
        {"document with a dangerous alternate list", withAlternate},
        {"applet, XP form, outside the system folder", XpAppletShortcut("C:\\Users\\Public")},
        {"Control Panel root item, then a path on a share", Shortcut(cpAndPath)},
        {"known folder the Control Panel at a file item", Shortcut(vistaFileItem)},
        {"applet, Vista form, known folder off the item boundary", Shortcut(offItem)},
    };
    for (const auto& twin : twins) {
        SCOPED_TRACE(twin.name);
        EXPECT_EQ(Judge(twin.data), LinkVerdict::Blocked);
    }
}

// The category view's forms, Windows XP's namespace children and folders on a removable drive
// are harmless as Windows writes them (above); changed where an attacker changes them, Blocked.
TEST(WindowsShortcuts, ControlPanelFormsTheirAttackTwins) {
    const auto list = [](std::vector<Bytes> items, bool bKnownFolder = false) {
        Parts parts;
        parts.list = List(items);
        if (bKnownFolder)
            parts.blocks = {KnownFolderBlock(kFolderControlPanel, 20)};
        return Shortcut(parts);
    };
    const Bytes root = RootItem(kControlPanelCategory, 0x70);
    const Bytes share = XpAppletItem("\\\\host\\share\\cpl\\x.cpl");
    const Bytes wideShare = XpAppletItemWide(u"\\\\host\\share\\cpl\\x.cpl");
    // An applet item of Windows XP with only its type byte changed, and with the Control Panel's
    // identifier behind its strings.
    const auto retyped = [](uint8_t bType, bool bIdBehind) {
        Bytes item = XpAppletItem("E:\\x.cpl");
        item[2] = bType;
        if (bIdBehind) {
            AppendGuid(item, kControlPanel);
            item = Sized(item);
        }
        return item;
    };
    const struct {
        const char* name;
        Bytes data;
    } twins[] = {
        {"category item, then a path on a share (the form of the 2018 attack)", list({root, CategoryItem(), share})},
        {"category item, then a wide path on a share", list({root, CategoryItem(), wideShare})},
        {"category item, then a path on a share, known folder", list({root, CategoryItem(), share}, true)},
        {"two category items, then the applet", list({root, CategoryItem(), CategoryItem(), CategoryAppletItem()})},
        {"two category items, known folder", list({root, CategoryItem(), CategoryItem(), CategoryAppletItem()}, true)},
        // (The 30-byte applet item names a folder of the Control Panel's namespace by its class:
        // what follows belongs to that folder, and the run ends.)
        {"category item, applet item of another layout, then a path",
         list({root, CategoryItem(), VistaAppletItem(), share})},
        {"XP applet item typed 0x2E", list({RootItem(kMyComputer, 0x50), ControlPanelItem(), retyped(0x2E, false)})},
        {"XP applet item typed 0x2E, identifier behind",
         list({RootItem(kMyComputer, 0x50), ControlPanelItem(), retyped(0x2E, true), VistaAppletItem()})},
        {"XP applet item typed 0x1F", list({RootItem(kMyComputer, 0x50), ControlPanelItem(), retyped(0x1F, false)})},
        {"XP applet item typed 0x1F behind the root item", list({root, retyped(0x1F, true), VistaAppletItem()})},
        {"XP applet item typed 0x2E behind the category item", list({root, CategoryItem(), retyped(0x2E, true)})},
        {"XP applet item typed 0x2E, known folder", list({RootItem(kMyComputer, 0x50), retyped(0x2E, true)}, true)},
        {"XP namespace child, then a path",
         list({RootItem(kMyComputer, 0x50), ControlPanelItem(), ClassItem(kControlPanel), XpAppletItem("E:\\x.cpl")})},
    };
    for (const auto& twin : twins) {
        SCOPED_TRACE(twin.name);
        EXPECT_EQ(Judge(twin.data), LinkVerdict::Blocked);
    }
}

// The Control Panel's own folders and the junction classes that items carry in binary, as
// Windows writes them (above), changed where an attacker changes them: each Blocked by the
// file and by the list the shortcut object holds.
TEST(WindowsShortcuts, NamespaceFoldersAndJunctionClassesTheirAttackTwins) {
    const auto list = [](std::vector<Bytes> items) {
        Parts parts;
        parts.list = List(items);
        return Shortcut(parts);
    };
    const Bytes share = XpAppletItem("\\\\attacker\\share\\x.cpl");
    const Bytes junction = FileItem(true, "X~1.{21", u"x.{21EC2020-3AEA-1069-A2DD-08002B30309D}", 0);
    // The applet layout in the 20 bytes of a class item: \\a\b\c (LoadLibrary adds .dll), and a
    // path without its NUL, read on into the next item.
    const Bytes appletIn20 = {0x14, 0x00, 0x2E, 0x00, 0,    0,    0,    0,    0x07, 0x00,
                              0x07, 0x00, 0x5C, 0x5C, 0x61, 0x5C, 0x62, 0x5C, 0x63, 0x00};
    Bytes runsOn = {0x14, 0x00, 0x1F, 0x00, 0,    0,    0,    0,    0x07, 0x00,
                    0x07, 0x00, 0x5C, 0x5C, 0x73, 0x72, 0x76, 0x5C, 0x73, 0x5C};
    Bytes nearChild = ClassItem(kNetworkConnections);
    nearChild[19] ^= 0x01;
    // A delegate item that carries the class in binary behind its names.
    Bytes delegateClass = DelegateFolderItem("X", u"x");
    AppendGuid(delegateClass, kControlPanel);
    delegateClass = Sized(delegateClass);
    const struct {
        const char* name;
        Bytes data;
    } twins[] = {
        {"the applet layout as a class item behind the Control Panel",
         list({RootItem(kMyComputer, 0x50), ControlPanelItem(), appletIn20})},
        {"the applet layout as a class item behind the category item",
         list({RootItem(kControlPanelCategory, 0x70), CategoryItem(), appletIn20})},
        {"the applet layout typed 0x1F, its path running on",
         list({RootItem(kMyComputer, 0x50), ControlPanelItem(), runsOn, XpAppletItem("x.cpl")})},
        {"a class item one byte off Network Connections",
         list({RootItem(kMyComputer, 0x50), ControlPanelItem(), nearChild})},
        {"the Control Panel as a class item, then a path on a share",
         list({RootItem(kMyComputer, 0x50), ControlPanelItem(), ClassItem(kControlPanel), share})},
        {"the Control Panel's type-0x71 item, then a path on a share",
         CategoryFolderObjectShortcut(5, kControlPanel, share)},
        {"the category view's type-0x71 item, then a path on a share",
         CategoryFolderObjectShortcut(5, kControlPanelCategory, share)},
        {"Network Connections' type-0x71 item, a junction folder, a path on a share",
         list({RootItem(kControlPanelCategory, 0x70), CategoryItem(3), CategoryAppletItem(kNetworkConnections),
               junction, share})},
        {"a file in a folder whose extension is the class",
         RemovableFileShortcut("X~1.{21", u"x.{21EC2020-3AEA-1069-A2DD-08002B30309D}")},
        {"a delegate folder whose extension is the class, then a path on a share",
         UsersFilesShortcut({DelegateFolderItem("X~1.{21", u"x.{21EC2020-3AEA-1069-A2DD-08002B30309D}")}, share)},
        {"a delegate folder carrying the class, then a path on a share", UsersFilesShortcut({delegateClass}, share)},
    };
    for (const auto& twin : twins) {
        SCOPED_TRACE(twin.name);
        EXPECT_EQ(Judge(twin.data), LinkVerdict::Blocked);
        EXPECT_EQ(JudgeHeld(twin.data), LinkVerdict::Blocked);
    }
    // A folder that records the class in binary: 0xB1 and 0xB5, either identifier, in its
    // extension block or behind its name, as the list's first item or behind a drive.
    for (const uint8_t bType : {0xB1, 0xB5}) {
        for (const Guid* id : {&kControlPanel, &kControlPanelCategory}) {
            for (const bool bExtension : {true, false}) {
                for (const bool bBehindDrive : {false, true}) {
                    SCOPED_TRACE(std::to_string(bType) + (id == &kControlPanel ? " classic" : " category") +
                                 (bExtension ? " extension" : " trailing") + (bBehindDrive ? " behind a drive" : ""));
                    const Bytes folder = ClassFolderItem(bType, "X", *id, bExtension);
                    const auto shortcut = [&](const Bytes& applet) {
                        return bBehindDrive ? list({RootItem(kMyComputer, 0x50), DriveItem('E'), folder, applet})
                                            : list({folder, applet});
                    };
                    EXPECT_EQ(Judge(shortcut(share)), LinkVerdict::Blocked);
                    EXPECT_EQ(JudgeHeld(shortcut(share)), LinkVerdict::Blocked);
                    // What the Control Panel may hold is let through behind it.
                    EXPECT_EQ(Judge(shortcut(VistaAppletItem())), LinkVerdict::Harmless);
                }
            }
        }
    }
    // Another class recorded in binary is an ordinary folder.
    const Bytes other =
        list({RootItem(kMyComputer, 0x50), DriveItem('E'), ClassFolderItem(0xB1, "X", kMyComputer, true),
              FileItem(false, "x.cpl", u"x.cpl", 0x3000)});
    EXPECT_EQ(Judge(other), LinkVerdict::Harmless);
}

// A folder whose name ends in the Control Panel's class identifier is a way into it: on a stick
// the attacker brings, its applet item is judged. Each identifier in each letter case, as the
// item's 8-bit name and as the long name of its extension block.
TEST(WindowsShortcuts, JunctionFolderTwinsAreBlocked) {
    const auto junction = [](const std::string& shortName, const std::u16string& longName, const Bytes& applet) {
        Parts parts;
        parts.flags = kHasLinkTargetIdList | kIsUnicode;
        parts.list =
            List({RootItem(kMyComputer, 0x50), DriveItem('E'), FileItem(true, shortName, longName, 0), applet});
        return Shortcut(parts);
    };
    const auto lower = [](std::string s) {
        for (char& ch : s)
            ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
        return s;
    };
    const auto mixed = [](std::string s) {
        for (size_t n = 0; n < s.size(); n += 2)
            s[n] = static_cast<char>(s[n] >= 'A' && s[n] <= 'Z' ? s[n] + 32 : s[n]);
        return s;
    };
    const Bytes applet = XpAppletItem("E:\\x.{21EC2020-3AEA-1069-A2DD-08002B30309D}\\x.cpl");
    for (const std::string id : {"{21EC2020-3AEA-1069-A2DD-08002B30309D}", "{26EE0668-A00A-44D7-9371-BEB064C98683}"}) {
        for (const std::string& text : {id, lower(id), mixed(id)}) {
            const std::string name = "x." + text;
            const std::u16string wide(name.begin(), name.end());
            SCOPED_TRACE(name);
            // The 8-bit name itself (as the item's primary name), and the 8.3 alias that
            // Windows would write with the long name in UTF-16.
            EXPECT_EQ(Judge(junction(name, u"x", applet)), LinkVerdict::Blocked);
            EXPECT_EQ(Judge(junction("X~1.{21", wide, applet)), LinkVerdict::Blocked);
            EXPECT_EQ(Judge(junction("X~1.{21", wide, XpAppletItemWide(u"\\\\host\\s\\x.cpl"))), LinkVerdict::Blocked);
            // The applet item that names a registered applet is what the Control Panel may hold.
            EXPECT_EQ(Judge(junction("X~1.{21", wide, VistaAppletItem())), LinkVerdict::Harmless);
        }
    }
    // One character short of the identifier, or another class: an ordinary folder.
    EXPECT_EQ(
        Judge(junction("x.{21EC2020-3AEA-1069-A2DD-08002B30309}", u"x.{21EC2020-3AEA-1069-A2DD-08002B30309}", applet)),
        LinkVerdict::Harmless);
    EXPECT_EQ(Judge(junction("x.{20D04FE0-3AEA-1069-A2D8-08002B30309D}", u"x.{20D04FE0-3AEA-1069-A2D8-08002B30309D}",
                             applet)),
              LinkVerdict::Harmless);
}

}  // namespace
