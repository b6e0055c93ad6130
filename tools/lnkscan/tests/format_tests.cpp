// The output lines of a result, text and JSON: every character that could mislead escaped,
// JSON valid and ASCII with the exact bytes where a name is no text, a container's entries,
// the way into the Control Panel and why, in words.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "tools/lnkscan/format.h"
#include "tools/lnkscan/host_folders.h"
#include "tools/lnkscan/report.h"
#include "tools/lnkscan/judge_file.h"
#include "tools/lnkscan/tests/scratch.h"

TEST(LnkscanFormat, EscapesEveryMisleadingCharacter) {
    // Held paths as Windows shows them: backslashes single; what would not show as itself,
    // '<' and (inside the quotes) '"' as <U+HHHH>, bytes from 0x80 as <xHH>.
    const struct {
        std::string narrow;
        const char* shown;
    } narrow[] = {
        {"C:\\a\"b", "C:\\a<U+0022>b"},
        {std::string("x\ty\nz\r\x01\x7f\xe9", 9), "x<U+0009>y<U+000A>z<U+000D><U+0001><U+007F><xE9>"},
        {"C:\\<U+0009>", "C:\\<U+003C>U+0009>"},  // a literal escape stays distinguishable
        {"\\\\srv\\t\\n", "\\\\srv\\t\\n"},       // backslash-t is two characters, not a tab
    };
    for (const auto& c : narrow)
        EXPECT_EQ(EscapeNarrow(c.narrow), c.shown);
    EXPECT_EQ(EscapeWide(u"C:\\\u00e9\u202e\u0007"), "C:\\\xC3\xA9<U+202E><U+0007>");
    EXPECT_EQ(EscapeWide(std::u16string(1, char16_t(0xD800))), "<U+D800>");
    EXPECT_EQ(EscapeWide(u"\U0001F600"), "\xF0\x9F\x98\x80");  // a pair is one character

    // File paths keep readable UTF-8, but not controls, bidi overrides or broken bytes.
    const struct {
        const char* path;
        const char* shown;
    } paths[] = {
        {"/tmp/caf\xC3\xA9.lnk", "/tmp/caf\xC3\xA9.lnk"},
        {"/tmp/a\tb\nc", "/tmp/a<U+0009>b<U+000A>c"},
        {"/tmp/\xE2\x80\xAEknl.exe", "/tmp/<U+202E>knl.exe"},
        {"/tmp/\xFF\x1b[31m", "/tmp/<xFF><U+001B>[31m"},
        {"C:\\x\"<y>", "C:\\x\"<U+003C>y>"},
        {"/tmp/\xED\xA0\x80", "/tmp/<xED><xA0><x80>"},  // no surrogates in UTF-8 names
    };
    for (const auto& c : paths)
        EXPECT_EQ(EscapeFilePath(c.path), c.shown) << c.path;
}

TEST(LnkscanFormat, JsonIsAsciiAndValidWithHexForWhatIsNoText) {
    const struct {
        std::string text;
        const char* json;
        bool bLossy;
    } texts[] = {
        {"a\"b\\c\n\x01", "a\\\"b\\\\c\\n\\u0001", false},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\\u00e9 \\ud83d\\ude00", false},
        {"\xFFz", "\\ufffdz", true},
        {"\xED\xA0\x80", "\\ufffd\\ufffd\\ufffd", true},
        {std::string("\xE9\x00x", 3), "\\ufffd\\u0000x", true},
    };
    for (const auto& c : texts) {
        bool bLossy = false;
        EXPECT_EQ(JsonText(c.text, &bLossy), c.json);
        EXPECT_EQ(bLossy, c.bLossy) << c.json;
    }
    bool bLossy = false;
    EXPECT_EQ(JsonUnits(u"\u00e9\\\U0001F600", &bLossy), "\\u00e9\\\\\\ud83d\\ude00");
    EXPECT_FALSE(bLossy);
    const std::u16string lone = {u'a', char16_t(0xDC00), u'b'};
    EXPECT_EQ(JsonUnits(lone, &bLossy), "a\\ufffdb");
    EXPECT_TRUE(bLossy);
    EXPECT_EQ(HexUnits(lone), "610000dc6200");
    EXPECT_EQ(Hex("\xFFz"), "ff7a");
}

// A container contributes one line per member in text, and one JSON line with its entries.
TEST(LnkscanFormat, ContainerEntries) {
    JudgedFile record;
    record.path = "/x/outer.zip";
    record.bContainer = true;
    record.result.verdict = LinkVerdict::Harmless;
    JudgedEntry blocked{"dir/\xFFx.lnk", {}, {}};
    blocked.result.verdict = LinkVerdict::Blocked;
    blocked.result.finding.nItem = 2;
    blocked.result.finding.bType = 1;
    blocked.result.finding.way = LinkWay::ClassicItem;
    JudgedEntry harmless{"y.lnk", {}, {}};
    harmless.result.verdict = LinkVerdict::Harmless;
    record.entries = {blocked, harmless};
    EXPECT_EQ(FormatJson(record),
              "{\"path\":\"/x/outer.zip\",\"entries\":["
              "{\"name\":\"dir/\\ufffdx.lnk\",\"name_hex\":\"6469722fff782e6c6e6b\",\"verdict\":\"blocked\","
              "\"item\":2,\"type\":1,\"way\":\"classic item\",\"list\":\"main\",\"why\":\"item of an unexpected kind "
              "(type 0x01)\"},"
              "{\"name\":\"y.lnk\",\"verdict\":\"harmless\"}],\"verdict\":\"blocked\"}");
    // The container's own verdict: blocked wins, then anything not examined, then harmless.
    {
        JudgedEntry unreadable{"z.lnk", {}, {}};
        unreadable.result.reason = "encrypted entry";
        const struct {
            std::vector<JudgedEntry> entries;
            const char* pszVerdict;
        } verdicts[] = {
            {{harmless}, "harmless"},
            {{}, "harmless"},
            {{harmless, unreadable}, "unreadable"},
            {{unreadable, blocked, harmless}, "blocked"},
        };
        for (const auto& c : verdicts) {
            JudgedFile one = record;
            one.entries = c.entries;
            EXPECT_NE(FormatJson(one).find(std::string("],\"verdict\":\"") + c.pszVerdict + "\"}"), std::string::npos)
                << FormatJson(one);
            EXPECT_STREQ(VerdictName(ContainerVerdict(one)), c.pszVerdict);
        }
    }
    std::ostringstream out, err;
    Reporter reporter(ReportOptions{}, out, err);
    Report(reporter, record);
    reporter.Finish();
    EXPECT_EQ(out.str(), "/x/outer.zip!dir/<xFF>x.lnk\tblocked\titem 2 type 0x01\tvia classic item\titem of an "
                         "unexpected kind (type 0x01)\n"
                         "/x/outer.zip!y.lnk\tharmless\n");
    EXPECT_EQ(reporter.ExitStatus(), kExitBlocked);
    EXPECT_NE(err.str().find("2 files judged (1 blocked), 0 unreadable, 0 skipped"), std::string::npos) << err.str();

    // Cut short after its first entries: they stand, and the container says why it ended.
    record.result.verdict = LinkVerdict::Unreadable;
    record.result.reason = "Truncated input file";
    record.entries.pop_back();
    EXPECT_EQ(FormatJson(record),
              "{\"path\":\"/x/outer.zip\",\"entries\":["
              "{\"name\":\"dir/\\ufffdx.lnk\",\"name_hex\":\"6469722fff782e6c6e6b\",\"verdict\":\"blocked\","
              "\"item\":2,\"type\":1,\"way\":\"classic item\",\"list\":\"main\",\"why\":\"item of an unexpected kind "
              "(type 0x01)\"}],"
              "\"verdict\":\"blocked\",\"reason\":\"Truncated input file\"}");
    std::ostringstream cutOut, cutErr;
    Reporter cut(ReportOptions{}, cutOut, cutErr);
    Report(cut, record);
    cut.Finish();
    EXPECT_EQ(cutOut.str(), "/x/outer.zip!dir/<xFF>x.lnk\tblocked\titem 2 type 0x01\tvia classic item\titem of an "
                            "unexpected kind (type 0x01)\n"
                            "/x/outer.zip\tunreadable\tTruncated input file\n");
    EXPECT_EQ(cut.ExitStatus(), kExitBlocked);
}

// Every way into the Control Panel is named in both forms, the alternate list included; a
// re-rooting offset that falls on no item is reported by its offset.
TEST(LnkscanFormat, NamesTheWayIn) {
    const struct {
        LinkWay way;
        bool bAlternate;
        uint32_t nItem;
        const char* text;
        const char* json;
    } cases[] = {
        {LinkWay::ClassicItem, false, 2, "item 2 type 0x01\tvia classic item\titem of an unexpected kind (type 0x01)",
         "\"item\":2,\"type\":1,\"way\":\"classic item\",\"list\":\"main\",\"why\":\"item of an unexpected kind (type "
         "0x01)\""},
        {LinkWay::CategoryItem, false, 2,
         "item 2 type 0x01\tvia category identifier\titem of an unexpected kind (type 0x01)",
         "\"item\":2,\"type\":1,\"way\":\"category identifier\",\"list\":\"main\",\"why\":\"item of an unexpected kind "
         "(type 0x01)\""},
        {LinkWay::RootItem, true, 3,
         "item 3 type 0x01\tvia alternate list, root item\titem of an unexpected kind (type 0x01)",
         "\"item\":3,\"type\":1,\"way\":\"root item\",\"list\":\"alternate\",\"why\":\"item of an unexpected kind "
         "(type 0x01)\""},
        {LinkWay::SpecialFolderBlock, false, 4,
         "item 4 type 0x01\tvia special-folder block\titem of an unexpected kind (type 0x01)",
         "\"item\":4,\"type\":1,\"way\":\"special-folder block\",\"list\":\"main\",\"why\":\"item of an unexpected "
         "kind (type 0x01)\""},
        {LinkWay::KnownFolderBlock, false, 0,
         "offset 37 on no item\tvia known-folder block\tre-rooting offset on no item",
         "\"item\":null,\"offset\":37,\"way\":\"known-folder block\",\"list\":\"main\",\"why\":\"re-rooting offset on "
         "no item\""},
        {LinkWay::JunctionFolder, false, 4,
         "item 4 type 0x01\tvia junction folder\titem of an unexpected kind (type 0x01)",
         "\"item\":4,\"type\":1,\"way\":\"junction\",\"list\":\"main\",\"why\":\"item of an unexpected kind (type "
         "0x01)\""},
        {LinkWay::JunctionClass, false, 4,
         "item 4 type 0x01\tvia junction folder (class in the item)\titem of an unexpected kind (type 0x01)",
         "\"item\":4,\"type\":1,\"way\":\"junction\",\"list\":\"main\",\"why\":\"item of an unexpected kind (type "
         "0x01)\""},
        {LinkWay::ControlPanelItem, true, 5,
         "item 5 type 0x01\tvia alternate list, Control Panel item\titem of an unexpected kind (type 0x01)",
         "\"item\":5,\"type\":1,\"way\":\"Control Panel item\",\"list\":\"alternate\",\"why\":\"item of an "
         "unexpected kind (type 0x01)\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Judgement result;
        result.verdict = LinkVerdict::Blocked;
        result.finding.way = c.way;
        result.finding.bAlternateList = c.bAlternate;
        result.finding.nItem = c.nItem;
        result.finding.bType = 0x01;
        result.finding.ibItem = kLinkListOffset + 37;
        EXPECT_EQ(FormatText("x.lnk", result), std::string("x.lnk\tblocked\t") + c.text);
        JudgedFile record{"x.lnk", result, false, {}};
        EXPECT_EQ(FormatJson(record), std::string("{\"path\":\"x.lnk\",\"verdict\":\"blocked\",") + c.json + "}");
    }
}

// Why each judgement blocked, in words, from real shortcuts: a path that runs to its item's
// end without a NUL (a trusted folder's name, which would read as trusted), a further item
// behind a judged one that passes, a re-rooting offset that falls inside an item. The twin of
// each, ended in its item or without the further item, is harmless.
TEST(LnkscanFormat, SaysWhyInWords) {
    // A type-0 item whose narrow path fills it to its end: no NUL inside the item.
    auto unended = [](const std::string& path) {
        std::vector<uint8_t> item = {static_cast<uint8_t>(12 + path.size()), 0x00, 0x00};
        item.insert(item.end(), 9, 0x41);
        item.insert(item.end(), path.begin(), path.end());
        return item;
    };
    const struct {
        const char* name;
        Bytes data;
        const char* text;  // the line's fields after "blocked", or "" for harmless
        const char* why;
    } cases[] = {
        {"runs-on", Lnk().ControlPanel().Raw(unended("C:\\Windows\\System32")).End().Build(),
         "item 2 type 0x00 narrow \"C:\\Windows\\System32\"\tvia classic item\tpath not ended inside its item",
         "path not ended inside its item"},
        {"ended", Lnk().ControlPanel().NarrowPath("C:\\Windows\\System32\\main.cpl").End().Build(), "", ""},
        {"further", Lnk().ControlPanel().Item(0x71, 13, 0x01).Item(0x31, 20).End().Build(),
         "item 3 type 0x31\tvia classic item\tfurther item behind the judged one",
         "further item behind the judged one"},
        {"alone", Lnk().ControlPanel().Item(0x71, 13, 0x01).End().Build(), "", ""},
        {"off-item", Lnk().Item(0x1F, 20).EndList().SpecialFolder(3, 7).EndBlocks().Build(),
         "offset 7 on no item\tvia special-folder block\tre-rooting offset on no item", "re-rooting offset on no item"},
        {"kind", Lnk().ControlPanel().Item(0x01, 8).End().Build(),
         "item 2 type 0x01\tvia classic item\titem of an unexpected kind (type 0x01)",
         "item of an unexpected kind (type 0x01)"},
        {"short", Lnk().ControlPanel().Item(0x00, 12, 0x41).End().Build(),
         "item 2 type 0x00 (too short to hold a path)\tvia classic item\titem too short to hold a path",
         "item too short to hold a path"},
        {"elsewhere", BlockedShortcut(),
         "item 2 type 0x00 narrow \"E:\\x.cpl\"\tvia classic item\tpath in no trusted folder",
         "path in no trusted folder"},
    };
    HostFolderSource source;
    std::string error;
    ASSERT_TRUE(source.Init(FolderOptions{}, error)) << error;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Judgement result = JudgeBytes(c.data.data(), c.data.size(), source);
        if (*c.text == '\0') {
            EXPECT_EQ(FormatText("x.lnk", result), "x.lnk\tharmless");
            continue;
        }
        EXPECT_EQ(FormatText("x.lnk", result), std::string("x.lnk\tblocked\t") + c.text);
        EXPECT_EQ(WhyWords(result), c.why);
        JudgedFile record{"x.lnk", result, false, {}};
        EXPECT_NE(FormatJson(record).find(std::string(",\"why\":\"") + c.why + "\"}"), std::string::npos)
            << FormatJson(record);
    }
}
