// The command line: what is taken and what is refused, with the user told why exactly; the
// trusted folders given as options; and the option table against what is said of it (the
// help's option lines, the README's table of options, the ranges and defaults the help gives
// against what the parser does).
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/lnkscan/host_folders.h"
#include "tools/lnkscan/options.h"

namespace {

// Runs the parser on an option list and drops the error text. It adds the program name in front
// and a path "x" at the end, so a refusal is not merely the complaint that no PATH was given.
bool Parse(std::vector<std::string> args, Options& options) {
    args.insert(args.begin(), "lnkscan");
    args.push_back("x");
    // The pointers are taken after both insertions, because growing args could move its strings
    // and leave argv dangling. They are valid until this function returns.
    std::vector<const char*> argv;
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    std::string error;
    return ParseOptions(static_cast<int>(argv.size()), argv.data(), options, error);
}

// The words of an option's help, on one line: from its synopsis at the start of a line to
// the next line that is not indented further.
std::string OptionHelp(const std::string& help, const std::string& synopsis) {
    // The newline pins the match to the start of a line, so callers put "\n" before UsageText() to
    // let its very first line match too.
    const std::string start = "\n  " + synopsis;
    // Two spaces or a line end must follow the synopsis; otherwise one that is the beginning of a
    // longer synopsis would match the wrong option.
    size_t at = help.find(start + "  ");
    if (at == std::string::npos)
        at = help.find(start + "\n");
    // An empty result means the option is not in the help, which is what HelpGivesEveryOption
    // checks for.
    if (at == std::string::npos)
        return std::string();
    // Reading starts just behind the synopsis, so the first line is what is left of the synopsis
    // line, and it is empty when the description begins on the next line.
    std::istringstream in(help.substr(at + start.size()));
    std::string text, line;
    for (bool bFirst = true; std::getline(in, line); bFirst = false) {
        // The first line has lost its indentation with the synopsis, so it is exempt. Later lines
        // need three spaces; the next option, indented by two, ends the text.
        if (!bFirst && line.compare(0, 3, "   ") != 0)
            break;
        // Splitting into words removes indentation and line breaks, so a phrase such as "default
        // 3" is found even where the help wraps in the middle of it.
        std::istringstream words(line);
        for (std::string word; words >> word;)
            text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

// The option's long name: the last one its synopsis names ("--jobs=N" gives --jobs).
std::string LongName(const std::string& synopsis) {
    // For "-j N, -jN, --jobs N, --jobs=N" the text after the last ", " is "--jobs=N", and cutting
    // at the first space or "=" leaves "--jobs". A synopsis without a comma is used from its
    // start.
    std::string name = synopsis.substr(synopsis.rfind(", ") == std::string::npos ? 0 : synopsis.rfind(", ") + 2);
    return name.substr(0, name.find_first_of(" ="));
}

// What the help writes as 16M, 4G or 256, as a number.
uint64_t Number(const std::string& text) {
    // The suffix becomes a shift: "16M" gives 16 << 20 = 16777216, while "256" has no suffix and
    // is shifted by 0. The text must not be empty, since back() needs a last character.
    const char last = text.back();
    const unsigned nShift = last == 'K' ? 10 : last == 'M' ? 20 : last == 'G' ? 30 : 0;
    return std::stoull(nShift ? text.substr(0, text.size() - 1) : text) << nShift;
}

// Gathers the synopses of the four sections, so the help tests cover folder, container and serve
// options besides the general ones.
std::vector<std::string> AllSynopses() {
    std::vector<std::string> all;
    for (OptionSection section :
         {OptionSection::General, OptionSection::Folders, OptionSection::Containers, OptionSection::Serve}) {
        for (const std::string& synopsis : OptionSynopses(section))
            all.push_back(synopsis);
    }
    return all;
}

}  // namespace

// README's table of options names exactly the general options, in the table's order and as
// the help names them.
TEST(LnkscanOptionTable, ReadmeTableListsTheGeneralOptions) {
    std::ifstream readme(LNKSCAN_README);
    ASSERT_TRUE(readme) << LNKSCAN_README;
    std::vector<std::string> rows;
    std::string line;
    // The loop ends at the table's header or when the file runs out; in the second case getline
    // leaves the stream failed, which the assertion below turns into a message.
    while (std::getline(readme, line) && line != "| option | |") {
    }
    ASSERT_TRUE(readme) << "no \"| option | |\" table in README.md";
    std::getline(readme, line);  // |---|---|
    while (std::getline(readme, line) && line.compare(0, 2, "| ") == 0) {
        // | `-j N`, `-jN`, `--jobs N`, `--jobs=N` | what it does |
        const std::string cell = line.substr(2, line.find(" | ", 2) - 2);
        std::string names;
        // Steps from one opening backtick to the next: the inner find gives the closing one, the
        // outer searches behind it. The quoted pieces are joined with ", " to give the form a
        // synopsis has.
        for (size_t at = cell.find('`'); at != std::string::npos; at = cell.find('`', cell.find('`', at + 1) + 1)) {
            const size_t end = cell.find('`', at + 1);
            names += (names.empty() ? "" : ", ") + cell.substr(at + 1, end - at - 1);
        }
        rows.push_back(names);
    }
    // Comparing whole vectors makes a missing row, an extra row and a changed order all fail.
    EXPECT_EQ(rows, OptionSynopses(OptionSection::General));
}

// Every option has its lines in the help, none wider than 80 columns.
TEST(LnkscanOptionTable, HelpGivesEveryOption) {
    const std::string help = "\n" + UsageText();
    for (const std::string& synopsis : AllSynopses())
        EXPECT_FALSE(OptionHelp(help, synopsis).empty()) << synopsis;
    std::istringstream in(help);
    for (std::string line; std::getline(in, line);)
        EXPECT_LE(line.size(), 80u) << line;
}

// A range the help gives ("1..256", "16M..") is the one the parser takes, at both ends; a
// default it gives ("default 3", "default C:\PROGRA~1") is what the parser sets when the
// option is left out.
TEST(LnkscanOptionTable, HelpRangesAndDefaultsAreTheParsers) {
    const std::string help = "\n" + UsageText();
    Options none;
    // The baseline: what the parser sets when no option is given. Later defaults are compared with
    // it.
    ASSERT_TRUE(Parse({}, none));
    size_t cRanges = 0, cDefaults = 0;
    for (const std::string& synopsis : AllSynopses()) {
        const std::string text = OptionHelp(help, synopsis), name = LongName(synopsis);
        const size_t dots = text.find("..");
        const size_t open = text.rfind('(', dots);
        // Counts as a range only if nothing but digits and size suffixes stand between the
        // parenthesis and the dots, as in "(1..256"; dots elsewhere in the prose are passed over.
        if (dots != std::string::npos && open != std::string::npos &&
            text.find_first_not_of("0123456789KMG", open + 1) == dots) {
            ++cRanges;
            const uint64_t nMin = Number(text.substr(open + 1, dots - open - 1));
            Options options;
            EXPECT_TRUE(Parse({name + "=" + std::to_string(nMin)}, options)) << synopsis;
            // One below the minimum must be refused: for "1..256" that is 0. A minimum of 0 would
            // wrap to the largest 64-bit value, which would then have to be refused as well.
            EXPECT_FALSE(Parse({name + "=" + std::to_string(nMin - 1)}, options)) << synopsis;
            const size_t end = text.find_first_not_of("0123456789KMG", dots + 2);
            // An open range such as "16M.." has no digits behind the dots, so end equals dots + 2
            // and no upper bound is tried. For "1..256", 256 must pass and 257 must fail.
            if (end > dots + 2) {
                const uint64_t nMax = Number(text.substr(dots + 2, end - dots - 2));
                EXPECT_TRUE(Parse({name + "=" + std::to_string(nMax)}, options)) << synopsis;
                EXPECT_FALSE(Parse({name + "=" + std::to_string(nMax + 1)}, options)) << synopsis;
            }
        }
        // The trailing space matters: the --jobs help says "default:" with a colon, since its
        // value depends on the machine, and DefaultJobsFollowTheProcessors checks that one.
        const size_t at = text.find("default ");
        if (at == std::string::npos)
            continue;
        ++cDefaults;
        // Inside parentheses the value ends at ')' or ';', else with the text.
        const auto depth =
            std::count(text.begin(), text.begin() + at, '(') - std::count(text.begin(), text.begin() + at, ')');
        // The depth decides where the value stops. In "(1..64; default 3)" one parenthesis is
        // open, so ")" ends it; outside parentheses a value like "C:\Program Files (x86)" must not
        // be cut at its own parenthesis.
        const size_t end = depth > 0 ? text.find_first_of(");", at) : text.size();
        const std::string value = text.substr(at + 8, end - at - 8);
        Options given;
        // The value is passed on exactly as the help spells it, suffix included, so the parser
        // must also accept that spelling.
        ASSERT_TRUE(Parse({name + "=" + value}, given)) << synopsis << " " << value;
        // The whole set of limits is compared, not just the field of this option, so giving a
        // default must not disturb a neighbouring setting either.
        const ArchiveLimits &a = given.containers.limits, &b = none.containers.limits;
        EXPECT_TRUE(a.nMaxDepth == b.nMaxDepth && a.cbMaxBytes == b.cbMaxBytes && a.nMaxEntries == b.nMaxEntries &&
                    a.nMaxRatio == b.nMaxRatio && a.cbMaxMemory == b.cbMaxMemory &&
                    a.nMaxIdleSeconds == b.nMaxIdleSeconds)
            << synopsis << " " << value;
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(given.folders.values[i], none.folders.values[i]) << synopsis << " " << value;
        const ServeOptions &c = given.serve, &d = none.serve;
        EXPECT_TRUE(c.cbMaxStream == d.cbMaxStream && c.nMaxConnections == d.nMaxConnections &&
                    c.nReadTimeoutSeconds == d.nReadTimeoutSeconds && c.nScanTimeoutMs == d.nScanTimeoutMs)
            << synopsis << " " << value;
    }
    // The help gives ranges (--jobs, --max-depth, --max-memory, --max-idle) and defaults.
    EXPECT_GE(cRanges, 4u);
    // Without these floors, a rewording of the help that hid the ranges or defaults from the
    // searches above would leave nothing checked and the test would still pass.
    EXPECT_GE(cDefaults, 10u);
}

// Each row gives the arguments after the program name and the few settings expected from them;
// nJobs of 0 stands for DefaultJobs(), which varies by machine.
TEST(LnkscanOptions, AcceptedCommandLines) {
    struct Case {
        std::vector<const char*> args;
        bool bJson;
        bool bFollow;
        unsigned nJobs;  // 0: the default
        size_t cPaths;
    };
    // No path is needed with --files-from or -V, hence the rows with 0 paths. With -q, --json and
    // -l may stand together, though RejectedCommandLines shows that pair refused without it.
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
        // An assertion, because the fields of a refused command line say nothing useful; the first
        // refusal ends the whole test.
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
    // Zero, non-numbers and values too large share this message, and it names --jobs even when the
    // user typed -j0.
    const char* const kJobsRange = "--jobs needs a number from 1 to 256";
    // Several rows have a bad value and no path as well, such as "--files-from=" alone. They fix
    // which complaint wins: the one about the value, not "no PATH given".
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
         "--trusted-folder \\\\srv\\cpl: not an absolute local folder: a network path (UNC)"},
        {{"--trusted-folder=E:pay", "a"},
         "--trusted-folder E:pay: not an absolute local folder: relative to a drive's current folder"},
        {{"--trusted-folder=E:\\pay\\..", "a"},
         "--trusted-folder E:\\pay\\..: not an absolute local folder: holds a . or .. component"},
        {{"--trusted-folder="}, "--trusted-folder : not an absolute local folder: empty"},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = {"lnkscan"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Options options;
        std::string error;
        // Expectations rather than assertions let the remaining rows run after a failure. The
        // first row has no arguments, so the messages must not read args[0] there.
        EXPECT_FALSE(ParseOptions(static_cast<int>(argv.size()), argv.data(), options, error))
            << (c.args.empty() ? "(none)" : c.args[0]);
        EXPECT_EQ(error, c.pszReason) << (c.args.empty() ? "(none)" : c.args[0]);
    }
}

// Without --jobs, one thread per processor up to 16: what a user's machine gives.
TEST(LnkscanOptions, DefaultJobsFollowTheProcessors) {
    const unsigned nProcessors = std::thread::hardware_concurrency();
    // hardware_concurrency() may return 0 when the count is unknown, and one thread is then
    // expected. Otherwise 6 processors give 6 and 64 give 16.
    EXPECT_EQ(DefaultJobs(), nProcessors == 0 ? 1u : std::min(nProcessors, 16u));
    Options options;
    std::string error;
    const char* argv[] = {"lnkscan", "--help"};
    ASSERT_TRUE(ParseOptions(2, argv, options, error));
    // Joining the words with single spaces keeps the search below independent of where the help
    // breaks its lines.
    std::istringstream help(UsageText());
    std::string words;
    for (std::string word; help >> word;)
        words += word + " ";
    EXPECT_NE(words.find("default: one per processor, at most 16)"), std::string::npos);
}

TEST(LnkscanOptions, FolderDefaultsAndShortSystemFolderFollowsLongOne) {
    const char* argvDefault[] = {"lnkscan", "a"};
    Options defaults;
    std::string error;
    ASSERT_TRUE(ParseOptions(2, argvDefault, defaults, error));
    // Long forms sit at even indexes with their short forms right behind them. The system folder
    // has the same default for both.
    const char* expected[6] = {"C:\\Windows\\System32", "C:\\Windows\\System32",   "C:\\Program Files",
                               "C:\\PROGRA~1",          "C:\\Program Files (x86)", "C:\\PROGRA~2"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(defaults.folders.values[i], expected[i]) << i;

    // Giving only the long system folder must change the short one too, or index 1 would still
    // hold the default. An empty value is accepted and marks a folder as absent.
    const char* argvSystem[] = {"lnkscan", "--system-dir", "D:\\WIN\\sys", "--program-files-x86=", "a"};
    Options options;
    ASSERT_TRUE(ParseOptions(5, argvSystem, options, error));
    EXPECT_EQ(options.folders.values[0], "D:\\WIN\\sys");
    EXPECT_EQ(options.folders.values[1], "D:\\WIN\\sys");
    EXPECT_EQ(options.folders.values[4], "");  // absent

    // The short form comes first here on purpose: a long form given later must not overwrite a
    // short one the user set.
    const char* argvBoth[] = {"lnkscan", "--system-dir-short=D:\\WIN~1", "--system-dir=D:\\WIN", "a"};
    Options both;
    ASSERT_TRUE(ParseOptions(4, argvBoth, both, error));
    EXPECT_EQ(both.folders.values[1], "D:\\WIN~1");
}

TEST(LnkscanOptions, HostFoldersInBothForms) {
    FolderOptions folders;
    // The umlaut takes two bytes in UTF-8 but one UTF-16 unit, so the ten-character path has
    // different lengths in the two forms: 11 and 10, terminator not counted.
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

    // The byte C3 opens a two-byte sequence, but "(" cannot continue one. Init must then fail
    // rather than go on with a folder that lacks its wide form.
    folders.values[0] = "C:\\\xC3(";  // malformed UTF-8 has no wide form
    HostFolderSource bad;
    EXPECT_FALSE(bad.Init(folders, error));
}
