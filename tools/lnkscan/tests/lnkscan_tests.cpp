// lnkscan as a user meets it: options, output lines, exit status, and which files a
// folder scan reaches. Fixtures are shortcut files built byte by byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <utility>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/link_file.h"

#include "tools/lnkscan/container_probe.h"
#include "tools/lnkscan/exclude.h"
#include "tools/lnkscan/format.h"
#include "tools/lnkscan/host_folders.h"
#include "tools/lnkscan/options.h"
#include "tools/lnkscan/report.h"
#include "tools/lnkscan/run.h"
#include "tools/lnkscan/tests/scan_run.h"
#include "tools/lnkscan/scan.h"
#include "tools/lnkscan/walker.h"
#include "shortcuts/lnk_builder.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// --- shortcut bytes -------------------------------------------------------------------

// As a real shortcut starts: its header size and the shell link's class identifier.
LnkBuilder Lnk() { return LnkBuilder().ShellLinkHeader(); }

Bytes HarmlessShortcut() { return Lnk().ControlPanel().Item(0x71, 13, 0x01).End().Build(); }
Bytes BlockedShortcut() { return Lnk().ControlPanel().NarrowPath("E:\\x.cpl", 0x41).End().Build(); }

// --- a scratch folder and a run --------------------------------------------------------

class Scratch : public ::testing::Test {
public:
    std::string Path(const std::string& relative) const { return (m_root / relative).string(); }

protected:
    void SetUp() override {
        char szTemplate[] = "/tmp/lnkscan-test.XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        m_root = szTemplate;
    }
    void TearDown() override { fs::remove_all(m_root); }

    std::string Write(const std::string& relative, const Bytes& data) {
        fs::path path = m_root / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        return path.string();
    }

    int Run(std::vector<std::string> args) {
        ScanRun run = RunScan(std::move(args));
        m_out = std::move(run.out);
        m_err = std::move(run.err);
        return run.status;
    }

    std::vector<std::string> OutLines() const {
        std::vector<std::string> lines;
        std::istringstream in(m_out);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    fs::path m_root;
    std::string m_out, m_err;
};

}  // namespace

// --- options ---------------------------------------------------------------------------

TEST(LnkscanOptions, AcceptedCommandLines) {
    struct Case {
        std::vector<const char*> args;
        bool bJson;
        bool bFollow;
        unsigned nJobs;  // 0: the default
        size_t cPaths;
    };
    const Case cases[] = {
        {{"a.lnk"}, false, false, 0, 1},
        {{"--json", "-j", "8", "a", "b"}, true, false, 8, 2},
        {{"--jobs=3", "--follow-symlinks", "dir"}, false, true, 3, 1},
        {{"--", "--json", "-j"}, false, false, 0, 2},  // after "--" everything is a path
        {{"-", "x"}, false, false, 0, 2},
        {{"-j12", "x"}, false, false, 12, 1},
        {{"-j", "256", "-i", "--no-summary", "x"}, false, false, 256, 1},
        {{"-0", "--files-from", "-"}, false, false, 0, 0},
        {{"-l", "-0", "x"}, false, false, 0, 1},  // -0 for -l's output alone
        {{"-q", "--json", "-l", "x"}, true, false, 0, 1},
        {{"--exclude", "**/tmp", "--exclude=a/*.lnk", "-x", "x"}, false, false, 0, 1},
        {{"-V"}, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = {"lnkscan"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Options options;
        std::string error;
        ASSERT_TRUE(ParseOptions(static_cast<int>(argv.size()), argv.data(), options, error))
            << c.args[0] << ": " << error;
        EXPECT_EQ(options.bJson, c.bJson);
        EXPECT_EQ(options.bFollowSymlinks, c.bFollow);
        EXPECT_EQ(options.nJobs, c.nJobs ? c.nJobs : DefaultJobs());
        EXPECT_EQ(options.paths.size(), c.cPaths);
    }
}

TEST(LnkscanOptions, RejectedCommandLines) {
    struct Case {
        std::vector<const char*> args;
        const char* pszReason;  // what the user is told, exactly
    };
    const char* const kJobsRange = "--jobs needs a number from 1 to 256";
    const Case cases[] = {
        {{}, "no PATH given"},
        {{"--json"}, "no PATH given"},
        {{"--bogus", "a"}, "unknown option --bogus"},
        {{"--jobs", "0", "a"}, kJobsRange},
        {{"--jobs", "x", "a"}, kJobsRange},
        {{"--jobs=99999", "a"}, kJobsRange},
        {{"a", "--jobs"}, "--jobs needs a value"},
        {{"--system-dir"}, "--system-dir needs a value"},
        {{"--json=1", "a"}, "--json takes no value"},
        {{"--jobs", "abc", "a"}, kJobsRange},
        {{"--jobs=100000", "a"}, kJobsRange},
        {{"-j0", "a"}, kJobsRange},
        {{"-jx", "a"}, kJobsRange},
        {{"-0", "a"}, "-0 applies to --files-from lists and to -l's output; neither given"},
        {{"-l", "--json", "a"}, "-l prints paths, --json objects: give one of them"},
        {{"--exclude=", "a"}, "--exclude needs a pattern"},
        {{"a", "--exclude"}, "--exclude needs a value"},
        {{"--files-from", "-", "-"}, "standard input can be read only once (- as a PATH or in --files-from)"},
        {{"--files-from="}, "--files-from needs a file, or - for standard input"},
        {{"--trusted-folder", "\\\\srv\\cpl", "a"},
         "--trusted-folder \\\\srv\\cpl: not an absolute local folder: a network path (UNC), not a local folder"},
        {{"--trusted-folder=E:pay", "a"},
         "--trusted-folder E:pay: not an absolute local folder: relative to a "
         "drive's current folder (no \\ after the drive letter)"},
        {{"--trusted-folder=E:\\pay\\..", "a"},
         "--trusted-folder E:\\pay\\..: not an absolute local folder: holds a . or .. component"},
        {{"--trusted-folder="}, "--trusted-folder : not an absolute local folder: empty"},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = {"lnkscan"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Options options;
        std::string error;
        EXPECT_FALSE(ParseOptions(static_cast<int>(argv.size()), argv.data(), options, error))
            << (c.args.empty() ? "(none)" : c.args[0]);
        EXPECT_EQ(error, c.pszReason) << (c.args.empty() ? "(none)" : c.args[0]);
    }
}

// Without --jobs, one thread per processor up to 16: what a user's machine gives.
TEST(LnkscanOptions, DefaultJobsFollowTheProcessors) {
    const unsigned nProcessors = std::thread::hardware_concurrency();
    EXPECT_EQ(DefaultJobs(), nProcessors == 0 ? 1u : std::min(nProcessors, 16u));
    Options options;
    std::string error;
    const char* argv[] = {"lnkscan", "--help"};
    ASSERT_TRUE(ParseOptions(2, argv, options, error));
    std::istringstream help(UsageText());
    std::string words;
    for (std::string word; help >> word;)
        words += word + " ";
    EXPECT_NE(words.find("default: one per processor, at most 16)"), std::string::npos);
}

// --exclude patterns against paths below the given folder, both ways: what must be left out
// and what must still be judged.
TEST(LnkscanExclude, GlobsMatchTheWholeRelativePath) {
    const struct {
        const char* pattern;
        const char* path;
        bool bMatch;
    } cases[] = {
        {"*.lnk", "a.lnk", true},
        {"*.lnk", "d/a.lnk", false},  // '*' stays within one name
        {"**/*.lnk", "d/e/a.lnk", true},
        {"**/*.lnk", "a.lnk", true},  // '**' is any number of names, none included
        {"d/**", "d/e/a.lnk", true},
        {"d/**", "dd/a.lnk", false},
        {"d/**/a.lnk", "d/a.lnk", true},
        {"d/**/a.lnk", "d/x/y/a.lnk", true},
        {"d/**/a.lnk", "d/x/y/b.lnk", false},
        {"cache", "cache", true},
        {"cache", "x/cache", false},
        {"**/cache", "x/y/cache", true},
        {"**/cache", "x/cachet", false},
        {"a?c.lnk", "abc.lnk", true},
        {"a?c.lnk", "a/c.lnk", false},  // '?' is no separator
        {"[a-c]*.lnk", "b1.lnk", true},
        {"[!a-c]*.lnk", "b1.lnk", false},
        {"[!a-c]*.lnk", "z1.lnk", true},
        {"[]x].lnk", "].lnk", true},
        {"[ab", "[ab", true},  // a '[' without ']' is itself
        {"*a*b*c", "xaybzc", true},
        {"*a*b*c", "xaybz", false},
        {"./d/", "d", true},  // "./" and a trailing '/' change nothing
        {"", "x", false},
        {"**", "anything/at/all", true},
    };
    for (const auto& c : cases) {
        PathExcludes excludes;
        excludes.Add(c.pattern);
        EXPECT_EQ(excludes.Matches(c.path), c.bMatch) << c.pattern << " against " << c.path;
    }
    PathExcludes two;
    two.Add("x/*");
    two.Add("**/y.lnk");
    EXPECT_TRUE(two.Matches("x/a.lnk"));
    EXPECT_TRUE(two.Matches("p/q/y.lnk"));
    EXPECT_FALSE(two.Matches("p/q/z.lnk"));
    EXPECT_FALSE(PathExcludes().Matches("a.lnk"));
}

TEST(LnkscanOptions, FolderDefaultsAndShortSystemFolderFollowsLongOne) {
    const char* argvDefault[] = {"lnkscan", "a"};
    Options defaults;
    std::string error;
    ASSERT_TRUE(ParseOptions(2, argvDefault, defaults, error));
    const char* expected[6] = {"C:\\Windows\\System32", "C:\\Windows\\System32",   "C:\\Program Files",
                               "C:\\PROGRA~1",          "C:\\Program Files (x86)", "C:\\PROGRA~2"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(defaults.folders.values[i], expected[i]) << i;

    const char* argvSystem[] = {"lnkscan", "--system-dir", "D:\\WIN\\sys", "--program-files-x86=", "a"};
    Options options;
    ASSERT_TRUE(ParseOptions(5, argvSystem, options, error));
    EXPECT_EQ(options.folders.values[0], "D:\\WIN\\sys");
    EXPECT_EQ(options.folders.values[1], "D:\\WIN\\sys");
    EXPECT_EQ(options.folders.values[4], "");  // absent

    const char* argvBoth[] = {"lnkscan", "--system-dir-short=D:\\WIN~1", "--system-dir=D:\\WIN", "a"};
    Options both;
    ASSERT_TRUE(ParseOptions(4, argvBoth, both, error));
    EXPECT_EQ(both.folders.values[1], "D:\\WIN~1");
}

TEST(LnkscanOptions, HostFoldersInBothForms) {
    FolderOptions folders;
    folders.values[0] = "C:\\Wind\xC3\xB6ws";  // UTF-8 o-umlaut
    folders.values[5] = "";
    HostFolderSource source;
    std::string error;
    ASSERT_TRUE(source.Init(folders, error)) << error;
    NarrowFolderSet narrow;
    WideFolderSet wide;
    source.GetNarrow(narrow);
    source.GetWide(wide);
    EXPECT_EQ(narrow.entries[0].cchFolder, 11u);  // bytes as given
    EXPECT_EQ(std::string(narrow.entries[0].sz), folders.values[0]);
    EXPECT_EQ(wide.entries[0].cchFolder, 10u);  // UTF-16 units
    EXPECT_EQ(std::u16string(wide.entries[0].sz), u"C:\\Wind\u00F6ws");
    EXPECT_EQ(narrow.entries[5].cchFolder, 0u);
    EXPECT_EQ(wide.entries[5].cchFolder, 0u);

    folders.values[0] = "C:\\\xC3(";  // malformed UTF-8 has no wide form
    HostFolderSource bad;
    EXPECT_FALSE(bad.Init(folders, error));
}

// --- escaping ----------------------------------------------------------------------------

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
    ScanRecord record;
    record.path = "/x/outer.zip";
    record.bContainer = true;
    record.result.verdict = LinkVerdict::Harmless;
    ScanEntry blocked{"dir/\xFFx.lnk", {}, {}};
    blocked.result.verdict = LinkVerdict::Blocked;
    blocked.result.finding.nItem = 2;
    blocked.result.finding.bType = 1;
    blocked.result.finding.way = LinkWay::ClassicItem;
    ScanEntry harmless{"y.lnk", {}, {}};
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
        ScanEntry unreadable{"z.lnk", {}, {}};
        unreadable.result.reason = "encrypted entry";
        const struct {
            std::vector<ScanEntry> entries;
            const char* pszVerdict;
        } verdicts[] = {
            {{harmless}, "harmless"},
            {{}, "harmless"},
            {{harmless, unreadable}, "unreadable"},
            {{unreadable, blocked, harmless}, "blocked"},
        };
        for (const auto& c : verdicts) {
            ScanRecord one = record;
            one.entries = c.entries;
            EXPECT_NE(FormatJson(one).find(std::string("],\"verdict\":\"") + c.pszVerdict + "\"}"), std::string::npos)
                << FormatJson(one);
            EXPECT_STREQ(VerdictName(ContainerVerdict(one)), c.pszVerdict);
        }
    }
    std::ostringstream out, err;
    Reporter reporter(ReportOptions{}, out, err);
    reporter.Add(record);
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
    cut.Add(record);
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
        ScanResult result;
        result.verdict = LinkVerdict::Blocked;
        result.finding.way = c.way;
        result.finding.bAlternateList = c.bAlternate;
        result.finding.nItem = c.nItem;
        result.finding.bType = 0x01;
        result.finding.ibItem = kLinkListOffset + 37;
        EXPECT_EQ(FormatText("x.lnk", result), std::string("x.lnk\tblocked\t") + c.text);
        ScanRecord record{"x.lnk", result, false, {}, {}};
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
        ScanResult result = JudgeBytes(c.data.data(), c.data.size(), source);
        if (*c.text == '\0') {
            EXPECT_EQ(FormatText("x.lnk", result), "x.lnk\tharmless");
            continue;
        }
        EXPECT_EQ(FormatText("x.lnk", result), std::string("x.lnk\tblocked\t") + c.text);
        EXPECT_EQ(WhyWords(result), c.why);
        ScanRecord record{"x.lnk", result, false, {}, {}};
        EXPECT_NE(FormatJson(record).find(std::string(",\"why\":\"") + c.why + "\"}"), std::string::npos)
            << FormatJson(record);
    }
}

// --- whole runs --------------------------------------------------------------------------

TEST_F(Scratch, OneLinePerFileWithReason) {
    std::string harmless = Write("harmless.lnk", HarmlessShortcut());
    std::string narrow =
        Write("narrow.lnk",
              Lnk().Item(0x1F, 20, 0x00).ControlPanel().NarrowPath("\\\\srv\\s\x1b\xe9.cpl", 0x41).End().Build());
    std::string wide = Write("wide.lnk", Lnk().ControlPanel().WidePath(u"E:\\\u202e.cpl", 0x00).End().Build());
    std::string other = Write("other.lnk", Lnk().ControlPanel().Item(0x01, 8, 0x00).End().Build());
    std::string stub = Write("stub.lnk", Lnk().ControlPanel().Item(0x00, 12, 0x41).End().Build());

    EXPECT_EQ(Run({harmless, narrow, wide, other, stub}), 1);
    const std::vector<std::string> expected = {
        harmless + "\tharmless",
        narrow + "\tblocked\titem 3 type 0x00 narrow \"\\\\srv\\s<U+001B><xE9>.cpl\"\tvia classic item\tpath in no "
                 "trusted folder",
        wide + "\tblocked\titem 2 type 0x00 wide \"E:\\<U+202E>.cpl\"\tvia classic item\tpath in no trusted folder",
        other + "\tblocked\titem 2 type 0x01\tvia classic item\titem of an unexpected kind (type 0x01)",
        stub +
            "\tblocked\titem 2 type 0x00 (too short to hold a path)\tvia classic item\titem too short to hold a path",
    };
    EXPECT_EQ(OutLines(), expected);

    EXPECT_EQ(Run({"--json", narrow, wide, harmless}), 1);
    const std::vector<std::string> json = {
        "{\"path\":\"" + narrow +
            "\",\"verdict\":\"blocked\",\"item\":3,\"type\":0,"
            "\"form\":\"narrow\",\"held_path\":\"\\\\\\\\srv\\\\s\\u001b\\ufffd.cpl\",\"held_path_hex\":"
            "\"5c5c7372765c731be92e63706c\","
            "\"way\":\"classic item\",\"list\":\"main\",\"why\":\"path in no trusted folder\"}",
        "{\"path\":\"" + wide +
            "\",\"verdict\":\"blocked\",\"item\":2,\"type\":0,"
            "\"form\":\"wide\",\"held_path\":\"E:\\\\\\u202e.cpl\","
            "\"way\":\"classic item\",\"list\":\"main\",\"why\":\"path in no trusted folder\"}",
        "{\"path\":\"" + harmless + "\",\"verdict\":\"harmless\"}",
    };
    EXPECT_EQ(OutLines(), json);
}

TEST_F(Scratch, ExitStatus) {
    std::string harmless = Write("h.lnk", HarmlessShortcut());
    std::string blocked = Write("b.lnk", BlockedShortcut());
    std::string missing = Path("missing.lnk");

    EXPECT_EQ(Run({harmless}), 0);
    EXPECT_EQ(Run({harmless, blocked}), 1);
    EXPECT_EQ(Run({blocked, missing}), 1);  // a detection is never hidden by an error
    EXPECT_EQ(OutLines().back(), missing + "\tunreadable\tNo such file or directory");
    EXPECT_EQ(Run({harmless, missing}), 2);
    EXPECT_EQ(Run({"--no-such-option", harmless}), 2);
    EXPECT_TRUE(m_out.empty());
    EXPECT_NE(m_err.find("--no-such-option"), std::string::npos);
    EXPECT_EQ(Run({"--help"}), 0);
    EXPECT_NE(m_out.find("--program-files-x86-short"), std::string::npos);
}

TEST_F(Scratch, TrustedFoldersFromOptions) {
    std::string narrow = Write("n.lnk", Lnk().ControlPanel().NarrowPath("D:\\OS\\sys\\main.cpl", 0x41).End().Build());
    std::string wide = Write("w.lnk", Lnk().ControlPanel().WidePath(u"D:\\\u00d6S\\main.cpl", 0x00).End().Build());
    std::string dflt =
        Write("d.lnk", Lnk().ControlPanel().NarrowPath("c:\\windows\\system32\\x.cpl", 0x41).End().Build());

    EXPECT_EQ(Run({dflt}), 0);  // the default system folder, any ASCII case
    EXPECT_EQ(Run({narrow, wide}), 1);
    EXPECT_EQ(Run({"--program-files=D:\\OS\\sys", narrow}), 0);
    // The wide form compares the option's UTF-16; its bytes would not match.
    EXPECT_EQ(Run({"--program-files-x86-short=D:\\\xC3\x96S", wide}), 0);
    EXPECT_EQ(Run({"--system-dir=", "--program-files-short=", dflt}), 1);
}

// A further folder trusted as the policy would trust it: that folder and nothing beside it.
TEST_F(Scratch, TrustedFolderOption) {
    std::string pay = Write("pay.lnk", Lnk().ControlPanel().NarrowPath("E:\\pay\\main.cpl", 0x41).End().Build());
    std::string load = Write("load.lnk", Lnk().ControlPanel().NarrowPath("E:\\payload\\x.cpl", 0x41).End().Build());
    std::string wide = Write("w.lnk", Lnk().ControlPanel().WidePath(u"E:\\Pay\\sub\\x.cpl", 0x00).End().Build());

    EXPECT_EQ(Run({"--no-summary", pay, load, wide}), 1);
    EXPECT_EQ(OutLines().size(), 3u);
    EXPECT_EQ(Run({"--no-summary", "-i", "--trusted-folder", "E:\\pay", pay, load, wide}), 1);
    const std::vector<std::string> blocked = {
        load +
        "\tblocked\titem 2 type 0x00 narrow \"E:\\payload\\x.cpl\"\tvia classic item\tpath in no trusted folder"};
    EXPECT_EQ(OutLines(), blocked);
    EXPECT_EQ(Run({"--trusted-folder=E:\\pay", "--trusted-folder=E:\\payload", pay, load, wide}), 0);
}

TEST_F(Scratch, FolderWalkIsRecursiveSortedAndLnkOnly) {
    Write("b.lnk", HarmlessShortcut());
    Write("a/z.LNK", BlockedShortcut());
    Write("a/y.lnk", HarmlessShortcut());
    Write("a/readme.txt", BlockedShortcut());
    Write("A.lnk", HarmlessShortcut());
    Write("c/d/e.lnk", HarmlessShortcut());
    ASSERT_EQ(mkfifo(Path("c/pipe.lnk").c_str(), 0600), 0);     // would block an open
    std::string given = Write("given.bin", BlockedShortcut());  // a named file is judged whatever its name

    EXPECT_EQ(Run({m_root.string(), given}), 1);
    const std::vector<std::string> expected = {
        Path("A.lnk") + "\tharmless",
        Path("a/y.lnk") + "\tharmless",
        Path("a/z.LNK") +
            "\tblocked\titem 2 type 0x00 narrow \"E:\\x.cpl\"\tvia classic item\tpath in no trusted folder",
        Path("b.lnk") + "\tharmless",
        Path("c/d/e.lnk") + "\tharmless",
        given + "\tblocked\titem 2 type 0x00 narrow \"E:\\x.cpl\"\tvia classic item\tpath in no trusted folder",
    };
    EXPECT_EQ(OutLines(), expected);
    EXPECT_NE(m_err.find("pipe.lnk: skipped: not a regular file"), std::string::npos) << m_err;
}

// Folders listed ahead on other threads and files judged in batches still come out in walk
// order, notes and unreadable folders included, for every number of threads.
TEST_F(Scratch, ParallelWalkKeepsTheOrder) {
    for (int nFolder = 0; nFolder < 12; ++nFolder) {
        std::string folder = "t" + std::to_string(nFolder % 3) + "/f" + std::to_string(nFolder);
        if (nFolder % 4 == 0)
            folder += "/deep/er";
        for (int i = 0; i < 150; ++i)
            Write(folder + "/x" + std::to_string(i) + ".lnk",
                  (i + nFolder) % 3 ? HarmlessShortcut() : BlockedShortcut());
        ASSERT_EQ(mkfifo(Path(folder + "/pipe.lnk").c_str(), 0600), 0);
    }
    fs::create_directories(Path("t1/empty"));
    EXPECT_EQ(Run({"--no-summary", "--jobs", "1", m_root.string()}), 1);
    const std::string serialOut = m_out, serialErr = m_err;
    EXPECT_EQ(OutLines().size(), 12u * 150u);
    for (const char* jobs : {"2", "7", "16"}) {
        EXPECT_EQ(Run({"--no-summary", "--jobs", jobs, m_root.string()}), 1);
        EXPECT_EQ(m_out, serialOut) << jobs;
        EXPECT_EQ(m_err, serialErr) << jobs;
    }
    EXPECT_EQ(Run({"--no-summary", m_root.string()}), 1);  // the default: one per processor
    EXPECT_EQ(m_out, serialOut);
    EXPECT_EQ(m_err, serialErr);
}

// A listed .lnk replaced by a FIFO between the listing and the judging: the listing said
// "regular file", the open sees the FIFO, does not wait for a writer, and says so.
TEST_F(Scratch, FifoSwappedInAfterTheListing) {
    const std::string path = Write("swapped.lnk", BlockedShortcut());
    HostFolderSource source;
    std::string error;
    ASSERT_TRUE(source.Init(FolderOptions{}, error));
    class SwappingSink final : public WalkSink {
    public:
        explicit SwappingSink(const TrustedFolderSource& source) : m_source(source) {}
        void OnFile(const std::string& path, bool) override {
            // The swap an attacker races for, made certain here.
            EXPECT_EQ(unlink(path.c_str()), 0);
            EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
            results.push_back(JudgeFile(path, m_source));
        }
        void OnUnreadable(std::string, std::string) override { ADD_FAILURE(); }
        void OnSkip(std::string, std::string) override { ADD_FAILURE(); }
        std::vector<ScanResult> results;

    private:
        const TrustedFolderSource& m_source;
    } sink(source);
    Walk({m_root.string()}, WalkOptions{}, sink);
    ASSERT_EQ(sink.results.size(), 1u);
    EXPECT_EQ(sink.results[0].verdict, LinkVerdict::Unreadable);
    EXPECT_EQ(sink.results[0].reason, "not a regular file");
}

// A folder swapped for a link to another between its listing and the judging of its files
// (the race a local attacker runs): the files judged are the listed folder's own, opened in
// the folder the listing holds, not wherever the path leads by then.
TEST_F(Scratch, ListedFolderKeepsItsFiles) {
    Write("scan/d/x.lnk", BlockedShortcut());
    Write("decoy/x.lnk", HarmlessShortcut());
    HostFolderSource source;
    std::string error;
    ASSERT_TRUE(source.Init(FolderOptions{}, error));
    class SwappingSink final : public WalkSink {
    public:
        SwappingSink(const TrustedFolderSource& source, Scratch& scratch) : m_source(source), m_scratch(scratch) {}
        void OnFile(const std::string&, bool) override { ADD_FAILURE() << "a listed file handed on alone"; }
        void OnFiles(const std::string& folder, const std::shared_ptr<const FolderListing>& listing, size_t iBegin,
                     size_t iEnd) override {
            EXPECT_EQ(rename(m_scratch.Path("scan/d").c_str(), m_scratch.Path("moved").c_str()), 0);
            EXPECT_EQ(symlink(m_scratch.Path("decoy").c_str(), m_scratch.Path("scan/d").c_str()), 0);
            for (size_t i = iBegin; i < iEnd; ++i) {
                std::string path;
                JoinPath(path, folder, listing->entries[i].name);
                results.push_back(JudgeFileAt(listing->folder.get(), listing->entries[i].name, path, m_source));
            }
        }
        void OnUnreadable(std::string, std::string) override { ADD_FAILURE(); }
        void OnSkip(std::string, std::string) override { ADD_FAILURE(); }
        std::vector<ScanResult> results;

    private:
        const TrustedFolderSource& m_source;
        Scratch& m_scratch;
    } sink(source, *this);
    Walk({Path("scan")}, WalkOptions{}, sink);
    ASSERT_EQ(sink.results.size(), 1u);
    EXPECT_EQ(sink.results[0].verdict, LinkVerdict::Blocked);
    // The path itself now leads to the decoy, which is harmless.
    EXPECT_EQ(JudgeFile(Path("scan/d/x.lnk"), source).verdict, LinkVerdict::Harmless);
}

// The bad inputs a scanner meets, judged in one process: none hangs, none is harmless
// without a reason to be, each says why.
TEST_F(Scratch, BadInputsSayWhy) {
    const std::string fifo = Path("fifo.lnk");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // no writer: a blocking open would wait for ever
    const std::string loop = Path("loop.lnk");
    fs::create_symlink(loop, loop);
    const std::string text = Write("text.lnk", Bytes{'h', 'i', '\n'});
    const std::string empty = Write("empty.lnk", {});
    const struct {
        std::string path;
        std::string line;
    } cases[] = {
        {fifo, fifo + "\tunreadable\tnot a regular file"},
        {"/dev/zero", "/dev/zero\tunreadable\tnot a regular file"},
        {loop, loop + "\tunreadable\tsymbolic link loop"},
        {Path(std::string(5000, 'x')), Path(std::string(5000, 'x')) + "\tunreadable\tpath too long"},
        {Path("missing.lnk"), Path("missing.lnk") + "\tunreadable\tNo such file or directory"},
        {text, text + "\tharmless\tnot a shortcut"},
        {empty, empty + "\tharmless\tnot a shortcut"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Run({c.path}), c.line.find("unreadable") != std::string::npos ? 2 : 0) << c.path.substr(0, 80);
        EXPECT_EQ(OutLines(), std::vector<std::string>{c.line});
    }
    EXPECT_EQ(Run({"--json", fifo}), 2);
    EXPECT_EQ(m_out, "{\"path\":\"" + fifo + "\",\"verdict\":\"unreadable\",\"reason\":\"not a regular file\"}\n");
    EXPECT_EQ(Run({text}), 0);
    EXPECT_NE(m_err.find("lnkscan: no shortcut found"), std::string::npos) << m_err;
}

// A fault caught while judging makes the file unreadable and is said on standard error; the
// handler's "in filter." never reaches the output.
TEST(LnkscanReport, FaultIsAnErrorForThatFile) {
    static LinkData data;
    data.cbRead = 0;
    data.failure = LinkFailure::Fault;
    data.nError = 0;
    ScanRecord record;
    record.path = "/x/bad.lnk";
    record.result = ResultOf(LinkVerdict::Harmless, LinkFinding{}, data);
    EXPECT_EQ(record.result.verdict, LinkVerdict::Unreadable);
    std::ostringstream out, err;
    Reporter reporter(ReportOptions{}, out, err);
    reporter.Add(record);
    reporter.Finish();
    EXPECT_EQ(out.str(), "/x/bad.lnk\tunreadable\tfault while judging\n");
    EXPECT_EQ(err.str().find("lnkscan: /x/bad.lnk: fault while judging\n"), 0u) << err.str();
    EXPECT_EQ(reporter.ExitStatus(), kExitTrouble);
}

// Exit status: a detection is never hidden by an error; output that cannot be written is
// trouble, said once.
TEST_F(Scratch, ExitStatusAndWriteErrors) {
    const std::string blocked = Write("b.lnk", BlockedShortcut());
    const std::string harmless = Write("h.lnk", HarmlessShortcut());
    std::ofstream full("/dev/full");
    ASSERT_TRUE(full.is_open());
    std::vector<std::string> args = {"lnkscan", "--no-summary"};
    for (int i = 0; i < 2000; ++i)
        args.push_back(i % 2 ? blocked : harmless);  // more than one buffer of output
    std::vector<const char*> argv;
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    std::ostringstream err;
    // Blocked files were found: that is what the exit status says, written or not.
    EXPECT_EQ(RunLnkscan(static_cast<int>(argv.size()), argv.data(), full, err), 1);
    EXPECT_EQ(err.str(), "lnkscan: cannot write the output: No space left on device\n");
    argv.resize(2);
    for (int i = 0; i < 2000; ++i)
        argv.push_back(harmless.c_str());
    std::ofstream full2("/dev/full");
    std::ostringstream err2;
    EXPECT_EQ(RunLnkscan(static_cast<int>(argv.size()), argv.data(), full2, err2), 2);
    EXPECT_EQ(err2.str(), "lnkscan: cannot write the output: No space left on device\n");
}

// Lists of paths: one a line, or NUL-terminated; "-" is the stream given as standard input.
TEST_F(Scratch, FilesFromLists) {
    const std::string blocked = Write("b.lnk", BlockedShortcut());
    const std::string odd = Write("new\nline.lnk", HarmlessShortcut());
    { std::ofstream(Path("list.txt")) << blocked << "\n" << Path("missing.lnk") << "\r\n\n"; }
    EXPECT_EQ(Run({"--files-from", Path("list.txt")}), 1);
    EXPECT_EQ(
        OutLines(),
        (std::vector<std::string>{
            blocked + "\tblocked\titem 2 type 0x00 narrow \"E:\\x.cpl\"\tvia classic item\tpath in no trusted folder",
            Path("missing.lnk") + "\tunreadable\tNo such file or directory"}));
    std::istringstream in(odd + std::string(1, '\0') + blocked + std::string(1, '\0'));
    const char* argv[] = {"lnkscan", "-0", "--files-from", "-", "--no-summary"};
    std::ostringstream out, err;
    EXPECT_EQ(RunLnkscan(5, argv, out, err, &in), 1);
    EXPECT_EQ(out.str(),
              Path("new<U+000A>line.lnk") + "\tharmless\n" + blocked +
                  "\tblocked\titem 2 type 0x00 narrow \"E:\\x.cpl\"\tvia classic item\tpath in no trusted folder\n");
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(Run({"--files-from", Path("no-list.txt")}), 2);
    EXPECT_NE(m_err.find("cannot read the list"), std::string::npos);
}

TEST_F(Scratch, BlockedOnlyAndSummary) {
    const std::string blocked = Write("b.lnk", BlockedShortcut());
    const std::string harmless = Write("h.lnk", HarmlessShortcut());
    fs::create_directories(Path("d"));
    ASSERT_EQ(mkfifo(Path("d/p.lnk").c_str(), 0600), 0);
    EXPECT_EQ(Run({"-i", harmless, blocked, Path("missing.lnk"), Path("d")}), 1);
    EXPECT_EQ(
        OutLines(),
        (std::vector<std::string>{
            blocked + "\tblocked\titem 2 type 0x00 narrow \"E:\\x.cpl\"\tvia classic item\tpath in no trusted folder",
            Path("missing.lnk") + "\tunreadable\tNo such file or directory"}));
    EXPECT_NE(m_err.find(Path("d/p.lnk") + ": skipped: not a regular file"), std::string::npos) << m_err;
    EXPECT_NE(m_err.find("lnkscan: 2 files judged (1 blocked), 1 unreadable, 1 skipped, "), std::string::npos) << m_err;
    EXPECT_EQ(Run({harmless}), 0);
    EXPECT_EQ(m_err.rfind("lnkscan: 1 file judged (0 blocked), 0 unreadable, 0 skipped, ", 0), 0u) << m_err;
    EXPECT_EQ(m_err.find("no shortcut found"), std::string::npos);
    EXPECT_EQ(Run({"--no-summary", harmless}), 0);
    EXPECT_EQ(m_err, "");
    EXPECT_EQ(Run({"-V"}), 0);
    EXPECT_EQ(m_out.rfind("lnkscan (Drovik) ", 0), 0u) << m_out;
}

TEST_F(Scratch, SymbolicLinksStayInsideTheFolderUnlessAsked) {
    Write("outside/evil.lnk", BlockedShortcut());
    Write("outside/deep/evil2.lnk", BlockedShortcut());
    Write("scan/real.lnk", HarmlessShortcut());
    fs::create_symlink(Path("outside/evil.lnk"), Path("scan/to-file-out.lnk"));
    fs::create_symlink(Path("outside/deep"), Path("scan/to-folder-out"));
    fs::create_symlink(Path("scan/real.lnk"), Path("scan/to-file-in.lnk"));
    fs::create_symlink(Path("scan"), Path("scan/loop"));
    fs::create_symlink(Path("nothing"), Path("scan/dangling.lnk"));

    EXPECT_EQ(Run({Path("scan")}), 0);
    const std::vector<std::string> inside = {
        Path("scan/real.lnk") + "\tharmless",
        Path("scan/to-file-in.lnk") + "\tharmless",
    };
    EXPECT_EQ(OutLines(), inside);
    EXPECT_NE(m_err.find("to-file-out.lnk: skipped: symbolic link out of the folder"), std::string::npos) << m_err;
    EXPECT_NE(m_err.find("to-folder-out: skipped: symbolic link out of the folder"), std::string::npos) << m_err;

    EXPECT_EQ(Run({"--follow-symlinks", Path("scan")}), 1);
    // Each file once: to-file-in.lnk is real.lnk again. The loop is said once.
    const std::vector<std::string> followed = {
        Path("scan/real.lnk") + "\tharmless",
        Path("scan/to-file-out.lnk") +
            "\tblocked\titem 2 type 0x00 narrow \"E:\\x.cpl\"\tvia classic item\tpath in no trusted folder",
        Path("scan/to-folder-out/evil2.lnk") +
            "\tblocked\titem 2 type 0x00 narrow \"E:\\x.cpl\"\tvia classic item\tpath in no trusted folder",
    };
    EXPECT_EQ(OutLines(), followed);  // the loop back to scan/ is entered no second time
    const std::string loop = Path("scan/loop") + ": skipped: symbolic link loop";
    ASSERT_NE(m_err.find(loop), std::string::npos) << m_err;
    EXPECT_EQ(m_err.find(loop, m_err.find(loop) + 1), std::string::npos) << m_err;
    EXPECT_EQ(Run({"--follow-symlinks", "--jobs", "4", Path("scan")}), 1);
    EXPECT_EQ(OutLines(), followed);
}

// -l: the paths of blocked files only, for xargs; what could not be judged on standard
// error; with -0 the exact bytes of each path, each ended by NUL.
TEST_F(Scratch, FilesWithBlockedPrintsPathsOnly) {
    const std::string blocked = Write("b.lnk", BlockedShortcut());
    const std::string odd = Write("new\nline\xFF.lnk", BlockedShortcut());
    const std::string harmless = Write("h.lnk", HarmlessShortcut());
    const std::string missing = Path("missing.lnk");
    for (const char* jobs : {"1", "4"}) {
        EXPECT_EQ(Run({"-l", "--jobs", jobs, "--no-summary", harmless, blocked, missing, odd}), 1);
        EXPECT_EQ(m_out, blocked + "\n" + Path("new<U+000A>line<xFF>.lnk") + "\n") << jobs;
        EXPECT_EQ(m_err, "lnkscan: " + missing + ": No such file or directory\n") << jobs;
        EXPECT_EQ(Run({"-l", "-0", "--jobs", jobs, "--no-summary", harmless, blocked, missing, odd}), 1);
        EXPECT_EQ(m_out, blocked + std::string(1, '\0') + odd + std::string(1, '\0')) << jobs;
    }
    // A walked folder: the same, in walk order.
    EXPECT_EQ(Run({"-l", "--no-summary", m_root.string()}), 1);
    EXPECT_EQ(m_out, blocked + "\n" + Path("new<U+000A>line<xFF>.lnk") + "\n");
    EXPECT_EQ(Run({"-l", harmless, missing}), 2);
    EXPECT_EQ(m_out, "");
    EXPECT_NE(m_err.find("1 file judged (0 blocked), 1 unreadable"), std::string::npos) << m_err;
}

// -q: nothing on standard output; what could not be judged on standard error; the exit
// status says the rest, and the first blocked file ends the scan.
TEST_F(Scratch, QuietSaysOnlyErrors) {
    const std::string blocked = Write("b.lnk", BlockedShortcut());
    const std::string harmless = Write("h.lnk", HarmlessShortcut());
    const std::string missing = Path("missing.lnk");
    EXPECT_EQ(Run({"-q", harmless, harmless}), 0);
    EXPECT_EQ(m_out + m_err, "");
    EXPECT_EQ(Run({"-q", "--jobs", "4", harmless, missing}), 2);
    EXPECT_EQ(m_out, "");
    EXPECT_EQ(m_err, "lnkscan: " + missing + ": No such file or directory\n");
    EXPECT_EQ(Run({"-q", "--json", "--jobs", "1", blocked, missing}), 1);
    EXPECT_EQ(m_out + m_err, "");  // stopped at the blocked file: the missing one is not reached
    EXPECT_EQ(Run({"-q", "--jobs", "4", m_root.string()}), 1);
    EXPECT_EQ(m_out + m_err, "");
}

// --exclude prunes the walk: an excluded folder is not entered (its FIFO would be a skip
// note), an excluded file is not judged; files named on the command line still are.
TEST_F(Scratch, ExcludedPathsAreLeftOut) {
    Write("keep/a.lnk", BlockedShortcut());
    Write("keep/cache/b.lnk", BlockedShortcut());
    Write("cache/c.lnk", BlockedShortcut());
    Write("keep/d.lnk", HarmlessShortcut());
    const std::string named = Write("keep/e.tmp.lnk", BlockedShortcut());
    Write("keep/deep/er/e.tmp.lnk", BlockedShortcut());
    ASSERT_EQ(mkfifo(Path("cache/pipe.lnk").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(Path("keep/cache/pipe.lnk").c_str(), 0600), 0);
    for (const char* jobs : {"1", "8"}) {
        EXPECT_EQ(Run({"--jobs", jobs, "--exclude", "**/cache", "--exclude=**/*.tmp.lnk", m_root.string(), named}), 1);
        EXPECT_EQ(
            OutLines(),
            (std::vector<std::string>{
                Path("keep/a.lnk") +
                    "\tblocked\titem 2 type 0x00 narrow \"E:\\x.cpl\"\tvia classic item\tpath in no trusted folder",
                Path("keep/d.lnk") + "\tharmless",
                named + "\tblocked\titem 2 type 0x00 narrow \"E:\\x.cpl\"\tvia classic item\tpath in no trusted folder",
            }))
            << jobs;
        EXPECT_EQ(m_err.find("pipe.lnk"), std::string::npos) << m_err;
        EXPECT_NE(m_err.find("3 files judged (2 blocked), 0 unreadable, 0 skipped"), std::string::npos) << m_err;
    }
    // Anchored at the given folder: "cache" is only the top one.
    EXPECT_EQ(Run({"--jobs", "1", "-l", "--exclude", "cache", "--exclude", "keep/*.lnk", Path("")}), 1);
    EXPECT_EQ(OutLines(), (std::vector<std::string>{Path("keep/cache/b.lnk"), Path("keep/deep/er/e.tmp.lnk")}));
    EXPECT_NE(m_err.find("keep/cache/pipe.lnk: skipped: not a regular file"), std::string::npos) << m_err;
}

// Could it be a container? Decided from the first bytes alone: each format's signature at the
// offset it allows, the disk images and split parts no reader examines told apart, and the
// ordinary files beside them (pictures, text, documents, a shortcut) left alone.
TEST(LnkscanProbe, FirstBytesTellContainersFromOrdinaryFiles) {
    auto bytes = [](std::initializer_list<std::pair<size_t, std::string>> parts, size_t cb = 65536) {
        std::string data(cb, '\0');
        for (const auto& [offset, text] : parts)
            data.replace(offset, text.size(), text);
        return data;
    };
    std::string tar = bytes({{0, "x.lnk"}, {100, "0000644"}, {124, "00000000000"}, {156, "0"}}, 1024);
    unsigned sum = 0;
    for (size_t i = 0; i < 512; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(tar[i]);
    char sz[8];
    snprintf(sz, sizeof sz, "%06o", sum);
    tar.replace(148, 7, std::string(sz, 6) + '\0');
    std::string mbr = bytes({{446, std::string("\x80\0\x02\0\x07\0\0\0", 8)}, {510, "\x55\xAA"}}, 4096);
    // RAR 4 main header with its volume flag; RAR 5 main header (type 1, archive flags 1).
    const std::string rar4Volume =
        bytes({{0, std::string("Rar!\x1A\x07\x00", 7)}, {7, std::string("\0\0\x73\x01\0", 5)}}, 64);
    const std::string rar4 = bytes({{0, std::string("Rar!\x1A\x07\x00", 7)}, {7, std::string("\0\0\x73\0\0", 5)}}, 64);
    const std::string rar5Volume =
        bytes({{0, std::string("Rar!\x1A\x07\x01\x00", 8)}, {12, std::string("\x03\x01\x00\x01", 4)}}, 64);
    std::string splitLast = bytes({{0, "compressed bytes of an entry cut in two"}}, 200);
    splitLast += std::string("PK\x05\x06\x01\x00\x01\x00", 8) + std::string(14, '\0');
    std::string jpegZip = bytes({{0, "\xFF\xD8\xFF\xE0"}}, 3000);
    jpegZip += std::string("PK\x05\x06", 4) + std::string(18, '\0');
    std::string udf = bytes({{32769, "BEA01"}, {34817, "NSR02"}, {36865, "TEA01"}});
    std::string iso = bytes({{32768, "\x01"
                                     "CD001"},
                             {34816, "\x02"
                                     "CD001"},
                             {34816 + 88, "%/E"},
                             {36864, "\xFF"
                                     "CD001"}});
    std::string pictureText = bytes({{0, "\x89PNG\r\n\x1A\n"}, {5000, "PKZIP is a name, PK\x03 is not a header"}});
    const struct {
        const char* pszWhat;
        std::string data;
        ContainerSign sign;
        const char* pszKind;
    } cases[] = {
        {"zip", bytes({{0, "PK\x03\x04"}}), ContainerSign::Archive, "ZIP"},
        {"7-Zip", bytes({{0, "7z\xBC\xAF\x27\x1C"}}, 32), ContainerSign::Archive, "7-Zip"},
        {"tar by ustar", bytes({{257, "ustar"}}, 1024), ContainerSign::Archive, "tar"},
        {"old tar by checksum", tar, ContainerSign::Archive, "tar"},
        {"ISO 9660 with Joliet", iso, ContainerSign::Archive, "ISO 9660"},
        {"UDF only", udf, ContainerSign::DiskImage, "UDF"},
        {"VHDX", bytes({{0, "vhdxfile"}}), ContainerSign::DiskImage, "VHDX"},
        {"GPT", bytes({{510, "\x55\xAA"}, {512, "EFI PART"}}), ContainerSign::DiskImage, "GPT"},
        {"MBR", mbr, ContainerSign::DiskImage, "MBR"},
        {"NTFS volume", bytes({{3, "NTFS    "}, {510, "\x55\xAA"}}, 4096), ContainerSign::DiskImage, "NTFS"},
        {"RAR", rar4, ContainerSign::Archive, "RAR"},
        {"RAR volume", rar4Volume, ContainerSign::MultiVolume, "RAR"},
        {"RAR 5 volume", rar5Volume, ContainerSign::MultiVolume, "RAR"},
        {"split ZIP, first part", bytes({{0, "PK\x07\x08PK\x03\x04"}}), ContainerSign::MultiVolume, "ZIP"},
        {"split ZIP, last part", splitLast, ContainerSign::MultiVolume, "ZIP"},
        {"ZIP behind a picture", jpegZip, ContainerSign::Stub, "prefix"},
        {"program", bytes({{0, "MZ"}}, 4096), ContainerSign::Stub, "executable"},
        {"gzip", bytes({{0, "\x1F\x8B\x08"}}, 64), ContainerSign::Archive, "gzip"},
        // Ordinary files.
        {"picture with text", pictureText, ContainerSign::None, ""},
        {"JPEG", bytes({{0, "\xFF\xD8\xFF\xE0\0\x10JFIF"}}), ContainerSign::None, ""},
        {"PDF", bytes({{0, "%PDF-1.7\n"}}), ContainerSign::None, ""},
        {"zeros", std::string(65536, '\0'), ContainerSign::None, ""},
        {"empty", std::string(), ContainerSign::None, ""},
        {"shortcut",
         std::string(reinterpret_cast<const char*>(LnkBuilder().ShellLinkHeader().ControlPanel().End().Build().data()),
                     LnkBuilder().ShellLinkHeader().ControlPanel().End().Build().size()),
         ContainerSign::None, ""},
    };
    for (const auto& c : cases) {
        const ContainerProbe probe =
            ProbeContainer(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size(), c.data.size());
        EXPECT_EQ(probe.sign, c.sign) << c.pszWhat;
        EXPECT_STREQ(probe.pszKind, c.pszKind) << c.pszWhat;
    }
    // Only the whole file shows its end: the same picture, known to go on, is left alone.
    EXPECT_EQ(ProbeContainer(reinterpret_cast<const uint8_t*>(jpegZip.data()), jpegZip.size(), 1u << 30).sign,
              ContainerSign::None);
    EXPECT_TRUE(ProbeContainer(reinterpret_cast<const uint8_t*>(iso.data()), iso.size(), iso.size()).bJoliet);
}
