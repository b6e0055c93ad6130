// Does a judged type-0 item's path begin with one of the six trusted folders?
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inspection/link_inspection.h"
#include "tests/support/fixed_folder_source.h"

namespace {

// An item of cbAvail bytes (at least 13) whose narrow path starts at offset 12.
std::vector<uint8_t> NarrowItem(const std::string& path, uint32_t cbAvail) {
    std::vector<uint8_t> item(cbAvail, 0x00);
    item[2] = 0x00;
    for (size_t n = 0; n < path.size() && 12 + n < cbAvail; ++n)
        item[12 + n] = static_cast<uint8_t>(path[n]);
    return item;
}

// An item of cbAvail bytes whose byte 12 is 0 and whose UTF-16LE path starts at offset 24.
// The path starts at an odd address in memory: the test must read it unaligned.
std::vector<uint8_t> WideItem(const std::u16string& path, uint32_t cbAvail, uint8_t bJunk = 0x5C) {
    std::vector<uint8_t> item(cbAvail, 0x00);
    for (uint32_t n = 13; n < 24 && n < cbAvail; ++n)
        item[n] = bJunk;
    for (size_t n = 0; n < path.size(); ++n) {
        if (24 + 2 * n < cbAvail)
            item[24 + 2 * n] = static_cast<uint8_t>(path[n] & 0xFF);
        if (25 + 2 * n < cbAvail)
            item[25 + 2 * n] = static_cast<uint8_t>(path[n] >> 8);
    }
    return item;
}

bool Trusted(const std::vector<uint8_t>& item, const TrustedFolderSource& source) {
    // Copy behind one odd byte so that the wide path lies at an odd address.
    std::vector<uint8_t> shifted(item.size() + 1);
    std::copy(item.begin(), item.end(), shifted.begin() + 1);
    return IsTrustedPath(shifted.data() + 1, static_cast<uint32_t>(item.size()), source);
}

// Only the system folder, C:\WINDOWS\system32 (19 characters), as in the worked examples.
FixedFolderSource SystemFolderOnly() { return FixedFolderSource({"C:\\WINDOWS\\system32", "", "", "", "", ""}); }

struct PathCase {
    const char* name;
    std::vector<uint8_t> item;
    bool bTrusted;
};

void ExpectCases(const std::vector<PathCase>& cases, const FixedFolderSource& source) {
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Trusted(c.item, source), c.bTrusted);
    }
}

TEST(TrustedPath, WorkedExamples) {
    const FixedFolderSource source = SystemFolderOnly();
    ExpectCases(
        {
            {"1: narrow, 60 bytes", NarrowItem("C:\\WINDOWS\\system32\\main.cpl", 60), true},
            {"2: lower case", NarrowItem("c:\\windows\\system32\\main.cpl", 60), true},
            // Every character of the folder counts: system3X is another folder.
            {"3: differs in the folder's last character", NarrowItem("C:\\WINDOWS\\system3X\\main.cpl", 60), false},
            {"4: 18 bytes of path room", NarrowItem("C:\\WINDOWS\\system3", 30), false},
            // 24 + 2 x 19 bytes let the folder take part, but leave no room for the path's NUL.
            {"5: wide, 62 bytes", WideItem(u"C:\\WINDOWS\\system32\\a.cpl", 62), false},
            {"5: wide, 61 bytes", WideItem(u"C:\\WINDOWS\\system32\\a.cpl", 61), false},
            {"5: wide, 90 bytes", WideItem(u"C:\\WINDOWS\\system32\\a.cpl", 90), true},
        },
        source);
}

TEST(TrustedPath, Comparison) {
    const FixedFolderSource source = SystemFolderOnly();
    ExpectCases(
        {
            {"mixed case", NarrowItem("c:\\WiNdOwS\\SyStEm32\\x", 40), true},
            {"narrow room exactly the folder's length", NarrowItem("C:\\WINDOWS\\system32", 12 + 19), false},
            {"narrow room the folder and its NUL", NarrowItem("C:\\WINDOWS\\system32", 12 + 20), true},
            {"a differing character before the last", NarrowItem("C:\\WINDOWS\\systen32\\x", 40), false},
            {"a different drive", NarrowItem("D:\\WINDOWS\\system32\\x", 40), false},
            {"case folding is not c | 0x20: '|' is not '\\'", NarrowItem("C:|WINDOWS\\system32\\x", 40), false},
            {"12 bytes hold no path", NarrowItem("C", 12), false},
            {"wide, 24 + 2 * 19 - 1 bytes", WideItem(u"C:\\WINDOWS\\system32\\a", 61), false},
            {"wide, lower case", WideItem(u"c:\\windows\\system32\\a", 80), true},
            {"wide, 24 bytes hold no path", WideItem(u"", 24), false},
            {"wide, a high byte set", WideItem(u"C:\\WINDOWS\\syst\u0165m32\\a", 80), false},
        },
        source);
    // Bytes 13 to 23 play no part in the wide form.
    EXPECT_TRUE(Trusted(WideItem(u"C:\\WINDOWS\\system32\\a", 80, 0x43), source));
    EXPECT_TRUE(Trusted(WideItem(u"C:\\WINDOWS\\system32\\a", 80, 0xFF), source));
}

// The path must lie inside the folder, not merely start with its name, and must not climb
// back out of it: both would trust folders that any user can create.
TEST(TrustedPath, FolderBoundary) {
    const FixedFolderSource source;  // the usual six
    ExpectCases(
        {
            {"a longer folder name", NarrowItem("C:\\Program Files Evil\\b.cpl", 60), false},
            {"a longer folder name, wide", WideItem(u"C:\\Program FilesX\\b.cpl", 90), false},
            {"a forward slash after the folder", NarrowItem("C:\\Program Files/b.cpl", 60), true},
            {"the folder itself, NUL after it", NarrowItem("C:\\Program Files", 60), true},
            {"climbing out with ..", NarrowItem("C:\\WINDOWS\\system32\\..\\..\\Users\\b.cpl", 80), false},
            {"climbing out with ... (Windows drops trailing dots)", NarrowItem("C:\\Program Files\\...\\b.cpl", 60),
             false},
            {"climbing out with '. .'", NarrowItem("C:\\Program Files\\. .\\b.cpl", 60), false},
            {"climbing out at the path's end", NarrowItem("C:\\Program Files\\a\\..", 60), false},
            {"climbing out, wide", WideItem(u"C:\\WINDOWS\\system32\\..\\b.cpl", 90), false},
            {"dots inside a name are fine", NarrowItem("C:\\Program Files\\a..b\\.x\\b.cpl", 60), true},
            {"after the path's NUL nothing counts",
             NarrowItem(std::string("C:\\Program Files\\b.cpl") + '\0' + "\\..", 60), true},
        },
        source);
}

// A trusted path ends with a NUL inside its room. One that runs to the room's end is read on by
// the shell's string functions into whatever lies behind the item.
TEST(TrustedPath, EndsInsideItsRoom) {
    const FixedFolderSource source = SystemFolderOnly();
    const std::string file = "C:\\WINDOWS\\system32\\x.cpl";  // 25 characters
    const std::u16string wideFile = u"C:\\WINDOWS\\system32\\x.cpl";
    ExpectCases(
        {
            {"narrow, the path fills the room", NarrowItem(file, 12 + 25), false},
            {"narrow, its NUL is the room's last byte", NarrowItem(file, 12 + 26), true},
            {"narrow, the folder fills the room", NarrowItem("C:\\WINDOWS\\system32", 12 + 19), false},
            {"narrow, the folder and a separator fill it", NarrowItem("C:\\WINDOWS\\system32\\", 12 + 20), false},
            {"narrow, NUL right behind the folder", NarrowItem("C:\\WINDOWS\\system32", 12 + 20), true},
            {"wide, the path fills the room", WideItem(wideFile, 24 + 50), false},
            {"wide, its NUL is the room's last unit", WideItem(wideFile, 24 + 52), true},
            // An odd size: the NUL's first byte is there, its second is not: no whole NUL unit.
            {"wide, half a NUL at the room's end", WideItem(wideFile, 24 + 51), false},
            {"wide, the folder fills the room", WideItem(u"C:\\WINDOWS\\system32", 24 + 38), false},
            {"wide, odd size, the folder fills the room", WideItem(u"C:\\WINDOWS\\system32", 24 + 39), false},
            {"wide, NUL right behind the folder", WideItem(u"C:\\WINDOWS\\system32", 24 + 40), true},
        },
        source);
}

// Letters beyond ASCII must agree exactly, in both forms.
TEST(TrustedPath, NonAsciiLettersAreNotFolded) {
    const FixedFolderSource source({"C:\\\xC4rger\\bin", "", "", "", "", ""});  // Latin-1 A-umlaut
    EXPECT_TRUE(Trusted(NarrowItem("C:\\\xC4rger\\bin\\x", 40), source));
    EXPECT_FALSE(Trusted(NarrowItem("C:\\\xE4rger\\bin\\x", 40), source));
    EXPECT_TRUE(Trusted(WideItem(u"C:\\\u00C4rger\\bin\\x", 80), source));
    EXPECT_FALSE(Trusted(WideItem(u"C:\\\u00E4rger\\bin\\x", 80), source));
    EXPECT_TRUE(Trusted(NarrowItem("c:\\\xC4RGER\\BIN\\x", 40), source));
}

TEST(TrustedPath, EveryEntryCounts) {
    const FixedFolderSource source;  // the usual six
    ExpectCases(
        {
            {"program files", NarrowItem("C:\\Program Files\\a\\b.cpl", 60), true},
            {"program files, short", NarrowItem("C:\\PROGRA~1\\b.cpl", 60), true},
            {"short form, its last character differing", NarrowItem("C:\\PROGRA~7\\b.cpl", 60), false},
            {"32-bit program files", NarrowItem("C:\\Program Files (x86)\\b.cpl", 60), true},
            {"system folder, short", WideItem(u"C:\\WINDOWS\\system32\\b.cpl", 80), true},
            {"elsewhere", NarrowItem("C:\\Users\\b.cpl", 60), false},
            {"short form cut by the item's end", NarrowItem("C:\\PROGRA~1", 12 + 10), false},
        },
        source);
}

// Absent entries take no part; the others still count, also when they follow.
TEST(TrustedPath, AbsentEntries) {
    const FixedFolderSource no32Bit(
        {"C:\\WINDOWS\\system32", "C:\\WINDOWS\\SYSTEM32", "C:\\Program Files", "C:\\PROGRA~1", "", ""});
    EXPECT_TRUE(Trusted(NarrowItem("C:\\PROGRA~1\\x", 40), no32Bit));
    EXPECT_FALSE(Trusted(NarrowItem("D:\\Apps32\\x", 40), no32Bit));
    const FixedFolderSource only32Bit({"", "", "", "", "D:\\Apps32", "D:\\APPS32~1"});
    EXPECT_TRUE(Trusted(NarrowItem("D:\\Apps32\\x", 40), only32Bit));
    EXPECT_TRUE(Trusted(WideItem(u"D:\\APPS32~1\\x", 80), only32Bit));
    const FixedFolderSource none({"", "", "", "", "", ""});
    EXPECT_FALSE(Trusted(NarrowItem("C:\\WINDOWS\\system32\\x", 40), none));
}

// The set is asked for anew on every test, in the path's form.
TEST(TrustedPath, AsksEveryTime) {
    const FixedFolderSource source;
    Trusted(NarrowItem("C:\\WINDOWS\\system32\\x", 40), source);
    Trusted(NarrowItem("C:\\WINDOWS\\system32\\x", 40), source);
    Trusted(WideItem(u"C:\\x", 40), source);
    EXPECT_EQ(source.Calls(), 3);
    Trusted(NarrowItem("C:\\WINDOWS\\system32\\x", 12), source);
    EXPECT_EQ(source.Calls(), 3);  // no path byte: nothing to ask
}

// The folders an administrator adds behind the six: each by the same whole-component rule, in
// the form it is given in.
TEST(TrustedPath, AddedFolders) {
    const FixedFolderSource six;
    AddedFolders added;
    const std::string pay = "E:\\pay";
    const std::u16string payWide = u"E:\\pay";
    const std::u16string apps = u"F:\\Apps\u00c9\\";  // with its separator
    ASSERT_TRUE(added.Reserve(2));
    added.narrow.Add(pay.data(), static_cast<uint32_t>(pay.size()));
    added.wide.Add(payWide.data(), static_cast<uint32_t>(payWide.size()));
    added.wide.Add(apps.data(), static_cast<uint32_t>(apps.size()));
    const AddedFolderSource source(six, added);
    const struct {
        const char* name;
        std::vector<uint8_t> item;
        bool bTrusted;
    } cases[] = {
        {"inside the added folder", NarrowItem("E:\\pay\\x.cpl", 60), true},
        {"any ASCII case", NarrowItem("e:\\PAY\\x.cpl", 60), true},
        {"a sibling with a longer name", NarrowItem("E:\\payload\\x.cpl", 60), false},
        {"a sibling with a longer name, wide", WideItem(u"E:\\payload\\x.cpl", 80), false},
        {"climbing back out", NarrowItem("E:\\pay\\..\\x.cpl", 60), false},
        {"not ended inside its item", NarrowItem("E:\\pay\\x.cpl", 12 + 12), false},
        {"wide, inside", WideItem(u"E:\\pay\\sub\\x.cpl", 80), true},
        {"a folder given with its separator", WideItem(u"F:\\Apps\u00c9\\x.cpl", 80), true},
        {"non-ASCII letters must agree exactly", WideItem(u"F:\\Apps\u00e9\\x.cpl", 80), false},
        {"the form it was not given in", NarrowItem("F:\\Apps\xc9\\x.cpl", 60), false},
        {"the six still count", NarrowItem("C:\\Program Files\\x.cpl", 60), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Trusted(c.item, source), c.bTrusted);
    }
    // Without them, the same paths are untrusted.
    EXPECT_FALSE(Trusted(NarrowItem("E:\\pay\\x.cpl", 60), six));
}

// Which folders an administrator may add: absolute local folders only.
TEST(TrustedPath, AddedFolderRule) {
    const struct {
        std::u16string folder;
        FolderProblem problem;
    } cases[] = {
        {u"E:\\pay", FolderProblem::None},
        {u"E:\\pay\\", FolderProblem::None},
        {u"e:\\", FolderProblem::None},
        {u"C:\\Program Files\\Line of business\\cpl", FolderProblem::None},
        {u"E:\\pay\\...x", FolderProblem::None},  // a name that begins with dots
        {u"", FolderProblem::Empty},
        {u"\\\\server\\share\\cpl", FolderProblem::Unc},
        {u"//server/share", FolderProblem::Unc},
        {u"\\\\?\\E:\\pay", FolderProblem::DevicePath},
        {u"\\\\.\\E:\\pay", FolderProblem::DevicePath},
        {u"\\\\?\\UNC\\server\\share", FolderProblem::DevicePath},
        {u"\\??\\E:\\pay", FolderProblem::DevicePath},
        {u"E:pay", FolderProblem::DriveRelative},
        {u"E:", FolderProblem::DriveRelative},
        {u"E:/pay", FolderProblem::DriveRelative},
        {u"pay", FolderProblem::Relative},
        {u"\\pay", FolderProblem::Relative},
        {u"1:\\pay", FolderProblem::Relative},
        {u".\\pay", FolderProblem::Relative},
        {u"E:\\pay\\..\\Windows", FolderProblem::DotComponent},
        {u"E:\\pay\\.", FolderProblem::DotComponent},
        {u"E:\\.\\pay", FolderProblem::DotComponent},
        {u"E:\\pay\\. .\\x", FolderProblem::DotComponent},  // ".." once Windows trims it
        {u"E:\\pay/../x", FolderProblem::DotComponent},
        {u"E:\\" + std::u16string(256, u'a'), FolderProblem::None},  // 259 characters
        {u"E:\\" + std::u16string(257, u'a'), FolderProblem::TooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.folder.begin(), c.folder.end()));
        EXPECT_EQ(CheckAddedFolder(c.folder.data(), static_cast<uint32_t>(c.folder.size())), c.problem);
    }
}

}  // namespace
