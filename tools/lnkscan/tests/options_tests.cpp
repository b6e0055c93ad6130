// The option table against what is said of it: the help's option lines, the README's table of
// options, and the ranges and defaults the help gives against what the parser does.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/lnkscan/options.h"

namespace {

bool Parse(std::vector<std::string> args, Options& options) {
    args.insert(args.begin(), "lnkscan");
    args.push_back("x");
    std::vector<const char*> argv;
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    std::string error;
    return ParseOptions(static_cast<int>(argv.size()), argv.data(), options, error);
}

// The words of an option's help, on one line: from its synopsis at the start of a line to
// the next line that is not indented further.
std::string OptionHelp(const std::string& help, const std::string& synopsis) {
    const std::string start = "\n  " + synopsis;
    size_t at = help.find(start + "  ");
    if (at == std::string::npos)
        at = help.find(start + "\n");
    if (at == std::string::npos)
        return std::string();
    std::istringstream in(help.substr(at + start.size()));
    std::string text, line;
    for (bool bFirst = true; std::getline(in, line); bFirst = false) {
        if (!bFirst && line.compare(0, 3, "   ") != 0)
            break;
        std::istringstream words(line);
        for (std::string word; words >> word;)
            text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

// The option's long name: the last one its synopsis names ("--jobs=N" gives --jobs).
std::string LongName(const std::string& synopsis) {
    std::string name = synopsis.substr(synopsis.rfind(", ") == std::string::npos ? 0 : synopsis.rfind(", ") + 2);
    return name.substr(0, name.find_first_of(" ="));
}

// What the help writes as 16M, 4G or 256, as a number.
uint64_t Number(const std::string& text) {
    const char last = text.back();
    const unsigned nShift = last == 'K' ? 10 : last == 'M' ? 20 : last == 'G' ? 30 : 0;
    return std::stoull(nShift ? text.substr(0, text.size() - 1) : text) << nShift;
}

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
    while (std::getline(readme, line) && line != "| option | |") {
    }
    ASSERT_TRUE(readme) << "no \"| option | |\" table in README.md";
    std::getline(readme, line);  // |---|---|
    while (std::getline(readme, line) && line.compare(0, 2, "| ") == 0) {
        // | `-j N`, `-jN`, `--jobs N`, `--jobs=N` | what it does |
        const std::string cell = line.substr(2, line.find(" | ", 2) - 2);
        std::string names;
        for (size_t at = cell.find('`'); at != std::string::npos; at = cell.find('`', cell.find('`', at + 1) + 1)) {
            const size_t end = cell.find('`', at + 1);
            names += (names.empty() ? "" : ", ") + cell.substr(at + 1, end - at - 1);
        }
        rows.push_back(names);
    }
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
    ASSERT_TRUE(Parse({}, none));
    size_t cRanges = 0, cDefaults = 0;
    for (const std::string& synopsis : AllSynopses()) {
        const std::string text = OptionHelp(help, synopsis), name = LongName(synopsis);
        const size_t dots = text.find("..");
        const size_t open = text.rfind('(', dots);
        if (dots != std::string::npos && open != std::string::npos &&
            text.find_first_not_of("0123456789KMG", open + 1) == dots) {
            ++cRanges;
            const uint64_t nMin = Number(text.substr(open + 1, dots - open - 1));
            Options options;
            EXPECT_TRUE(Parse({name + "=" + std::to_string(nMin)}, options)) << synopsis;
            EXPECT_FALSE(Parse({name + "=" + std::to_string(nMin - 1)}, options)) << synopsis;
            const size_t end = text.find_first_not_of("0123456789KMG", dots + 2);
            if (end > dots + 2) {
                const uint64_t nMax = Number(text.substr(dots + 2, end - dots - 2));
                EXPECT_TRUE(Parse({name + "=" + std::to_string(nMax)}, options)) << synopsis;
                EXPECT_FALSE(Parse({name + "=" + std::to_string(nMax + 1)}, options)) << synopsis;
            }
        }
        const size_t at = text.find("default ");
        if (at == std::string::npos)
            continue;
        ++cDefaults;
        // Inside parentheses the value ends at ')' or ';', else with the text.
        const auto depth =
            std::count(text.begin(), text.begin() + at, '(') - std::count(text.begin(), text.begin() + at, ')');
        const size_t end = depth > 0 ? text.find_first_of(");", at) : text.size();
        const std::string value = text.substr(at + 8, end - at - 8);
        Options given;
        ASSERT_TRUE(Parse({name + "=" + value}, given)) << synopsis << " " << value;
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
    EXPECT_GE(cDefaults, 10u);
}
