// What a run says and how it ends: the exit status, a fault while judging, output that cannot
// be written, -i and the summary, -l and -q.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "platform/link_file.h"
#include "tools/lnkscan/report.h"
#include "tools/lnkscan/judge_file.h"
#include "tools/lnkscan/tests/scratch.h"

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

// A fault caught while judging makes the file unreadable and is said on standard error; the
// handler's "in filter." never reaches the output.
TEST(LnkscanReport, FaultIsAnErrorForThatFile) {
    static LinkData data;
    data.cbRead = 0;
    data.failure = LinkFailure::Fault;
    data.nError = 0;
    JudgedFile record;
    record.path = "/x/bad.lnk";
    record.result = ResultOf(LinkVerdict::Harmless, LinkFinding{}, data);
    EXPECT_EQ(record.result.verdict, LinkVerdict::Unreadable);
    std::ostringstream out, err;
    Reporter reporter(ReportOptions{}, out, err);
    Report(reporter, record);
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
