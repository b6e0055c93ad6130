// Shortcuts as Windows writes them stay Harmless; each has a twin, changed only where an
// attack would change it, that is Blocked: so the harmless verdict is not an accident of
// structures the walk never reached.
#include <gtest/gtest.h>

#include "inspection/link_inspection.h"
#include "tests/support/fixed_folder_source.h"
#include "tests/support/windows_shortcuts.h"

namespace {

using namespace windows_shortcuts;

LinkVerdict Judge(const Bytes& data) {
    FixedFolderSource source;
    return InspectLinkData(data.data(), static_cast<uint32_t>(data.size()), source);
}

TEST(WindowsShortcuts, WhatWindowsWritesIsHarmless) {
    for (const Sample& sample : HarmlessSamples()) {
        SCOPED_TRACE(sample.name);
        EXPECT_EQ(Judge(sample.data), LinkVerdict::Harmless);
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

}  // namespace
