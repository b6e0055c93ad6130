// Looking inside containers: the table of archives and disk images that make_containers.py
// builds at test time, each read as lnkscan reads it, every report compared in order; then
// lnkscan itself on the same files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/lnkscan/archive.h"
#include "tools/lnkscan/tests/scan_run.h"
#include "tools/lnkscan/host_folders.h"
#include "tools/lnkscan/options.h"
#include "tools/lnkscan/run.h"

namespace fs = std::filesystem;

namespace {

// Two lowercase digits per byte, high half first, so ".lnk" gives "2e6c6e6b". The fixed width is
// what lets Readable cut the text back into bytes.
std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    // The loop variable is unsigned so that a byte such as 0xFF shifts to 15; as a negative char
    // it would index before kDigits.
    for (unsigned char c : bytes) {
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
    }
    return out;
}

// The key that the manifest and the reports are compared by: the hex of the names along the path,
// joined with commas, which cannot be mistaken for a hex digit. {"a", "b"} gives "61,62". An empty
// list means the container itself and gives "-".
std::string HexNames(const EntryNames& names) {
    std::string out;
    for (const std::string& name : names)
        out += (out.empty() ? "" : ",") + Hex(name);
    return out.empty() ? "-" : out;
}

// Turns the output of HexNames back into text for failure messages, with '!' between names as
// lnkscan prints them. It is lossy, so it must not be used for comparing.
std::string Readable(const std::string& hexNames) {
    if (hexNames == "-")
        return "(the container)";
    std::string out;
    for (size_t i = 0; i + 1 < hexNames.size(); i += 2) {
        if (hexNames[i] == ',') {
            out += '!';
            // A comma takes one character, not two, so stepping back here makes the loop's += 2 a
            // net step of one. In "61,62" the comma is at 2, i drops to 1 and the next pair starts
            // at 3, giving "a!b".
            --i;
            continue;
        }
        char c = static_cast<char>(std::stoi(hexNames.substr(i, 2), nullptr, 16));
        // Bytes outside printable ASCII become '?', so odd names cannot break up the test log.
        // Where char is signed, bytes from 0x80 up are negative and fail the first comparison;
        // where it is unsigned they fail the second.
        out += (c >= 0x20 && c < 0x7F) ? std::string(1, c) : "?";
    }
    return out;
}

// Serves both sides of the comparison: Recorder fills it from a scan, SetUpTestSuite from the
// manifest. Manifest reports leave cbRead and bytes empty, so the table test does not compare
// those two.
struct Report {
    std::string names;    // as in the manifest
    std::string verdict;  // harmless, blocked, unreadable
    // Set for unreadable reports. On the expected side it may be a fragment of the real message.
    std::string reason;
    uint32_t cbRead = 0;  // bytes handed over for a shortcut entry
    std::string bytes;    // those bytes
};

// Collects what ReadContainer reports, in the order of the calls, and judges a shortcut inside the
// callback. It keeps a reference to the folder source, which must outlive it.
class Recorder final : public ContainerVisitor {
public:
    explicit Recorder(const TrustedFolderSource& source) : m_source(source) {}

    void OnLink(const EntryNames& names, LinkData& data) override {
        LinkVerdict verdict = InspectLinkData(data.ab, data.cbRead, m_source);
        // Any verdict other than Blocked is recorded as harmless. The bytes are copied so that
        // they can be compared with the loose file once the scan is over.
        reports.push_back({HexNames(names), verdict == LinkVerdict::Blocked ? "blocked" : "harmless", "", data.cbRead,
                           std::string(reinterpret_cast<const char*>(data.ab), data.cbRead)});
    }
    void OnUnreadable(const EntryNames& names, const std::string& reason) override {
        reports.push_back({HexNames(names), "unreadable", reason, 0, {}});
    }

    std::vector<Report> reports;

private:
    const TrustedFolderSource& m_source;
};

// One row of the table: a container, the limits to read it with and the reports it must give.
// Several rows may read the same file under different limits.
struct Case {
    std::string name;
    std::string file;
    ArchiveLimits limits;
    // False where the order of the entries is not fixed; both lists are then sorted by name before
    // they are compared.
    bool bOrdered;
    std::vector<Report> expected;
};

// Splits at tabs. An empty field in the middle is kept, but one after a final tab is not: "a\t\tb"
// gives three fields and "a\t" gives one. The reason at the end of an expect line can therefore be
// absent.
std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');)
        fields.push_back(field);
    return fields;
}

// The containers are built once and shared by the tests of this suite through the static members,
// while the folder source is made anew for each test. Tests must not change the built files, since
// later tests read them too.
class ContainerTable : public ::testing::Test {
protected:
    // Has the Python script fill a new folder, then loads the script's own manifest, so the
    // containers and their expected reports come from one place.
    static void SetUpTestSuite() {
        // An array rather than a pointer to a literal, because mkdtemp writes the chosen name over
        // the X's.
        char szTemplate[] = "/tmp/lnkscan-containers.XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        s_root = new fs::path(szTemplate);
        std::string command = std::string(LNKSCAN_PYTHON) + " " + LNKSCAN_MAKE_CONTAINERS + " " + s_root->string() +
                              " " + LNKSCAN_TESTSHORTCUTS;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;

        std::ifstream manifest(*s_root / "expected.tsv");
        s_cases = new std::vector<Case>;
        s_plain = new std::vector<std::string>;
        for (std::string line; std::getline(manifest, line);) {
            std::vector<std::string> f = Split(line);
            if (f[0] == "case") {
                // The fields are the word "case", name, file, depth, bytes, entries, ratio, memory
                // and order. The check comes before the indexing below, which reads up to f[8].
                ASSERT_EQ(f.size(), 9u) << line;
                Case c{f[1], f[2], {}, f[8] == "ordered", {}};
                c.limits.nMaxDepth = static_cast<unsigned>(std::stoul(f[3]));
                c.limits.cbMaxBytes = std::stoull(f[4]);
                c.limits.nMaxEntries = std::stoull(f[5]);
                c.limits.nMaxRatio = std::stoull(f[6]);
                c.limits.cbMaxMemory = std::stoull(f[7]);
                s_cases->push_back(c);
            } else if (f[0] == "expect") {
                ASSERT_GE(f.size(), 4u) << line;
                // An expect line belongs to the latest case line, so the manifest must list a case
                // before its reports. Comparing the names catches a line that has strayed under
                // another case.
                ASSERT_EQ(s_cases->back().name, f[1]);
                // A missing reason becomes an empty string, which the comparison finds in any
                // reason.
                s_cases->back().expected.push_back({f[2], f[3], f.size() > 4 ? f[4] : "", 0, {}});
            } else if (f[0] == "plain") {
                s_plain->push_back(f[2]);
            }
        }
        // A manifest cut short would leave the table test with little or nothing to check, and it
        // would pass. At least 31 cases are required.
        ASSERT_GT(s_cases->size(), 30u);
    }
    static void TearDownTestSuite() {
        fs::remove_all(*s_root);
        delete s_root;
        delete s_cases;
        delete s_plain;
    }

    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_source.Init(FolderOptions{}, error)) << error;
    }

    // Reads one container the way lnkscan does and leaves the reports in recorder. The descriptor
    // is opened and closed here, after ReadContainer has returned. EXPECT is used because ASSERT
    // cannot leave a function that returns a value.
    ContainerKind Scan(const std::string& file, const ArchiveLimits& limits, Recorder& recorder) {
        int fd = open((*s_root / file).c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0) << file;
        ContainerKind kind = ReadContainer(fd, limits, recorder, file);
        close(fd);
        return kind;
    }

    // Binary and whole, so the result can be compared byte for byte with what a scan handed over.
    std::string ReadFile(const std::string& file) {
        std::ifstream in(*s_root / file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The temporary folder with the containers, the manifest and the loose shortcuts. The JSON
    // test also leaves its json.out here, so later walks over the folder meet that file as well.
    static fs::path* s_root;
    static std::vector<Case>* s_cases;
    // Names of files that must not be taken for containers.
    static std::vector<std::string>* s_plain;
    HostFolderSource m_source;
};

fs::path* ContainerTable::s_root;
std::vector<Case>* ContainerTable::s_cases;
std::vector<std::string>* ContainerTable::s_plain;

// One indented line per report, used in failure messages to show whole lists side by side.
std::string Describe(const std::vector<Report>& reports) {
    std::string out;
    for (const Report& r : reports)
        out += "  " + Readable(r.names) + "  " + r.verdict + (r.reason.empty() ? "" : "  (" + r.reason + ")") + "\n";
    return out;
}

}  // namespace

TEST_F(ContainerTable, EveryCaseGivesItsReportsInOrder) {
    for (const Case& c : *s_cases) {
        SCOPED_TRACE(c.name + " (" + c.file + ")");
        Recorder recorder(m_source);
        EXPECT_EQ(Scan(c.file, c.limits, recorder), ContainerKind::Container);
        // Sorting is done on copies, so the shared table stays as the manifest gave it.
        std::vector<Report> got = recorder.reports;
        std::vector<Report> expected = c.expected;
        if (!c.bOrdered) {
            auto byName = [](const Report& a, const Report& b) { return a.names < b.names; };
            std::sort(got.begin(), got.end(), byName);
            std::sort(expected.begin(), expected.end(), byName);
        }
        // The sizes are compared first, and the loop stops at the first difference, so expected[i]
        // is never read past its end.
        bool bSame = got.size() == expected.size();
        for (size_t i = 0; bSame && i < got.size(); ++i) {
            // Names and verdict must be equal, while the expected reason need only occur in the
            // real one: "Truncated" matches "Truncated tar archive". As an empty expected reason
            // matches anything, the last condition adds that unreadable reports have a reason and
            // the others have none.
            bSame = got[i].names == expected[i].names && got[i].verdict == expected[i].verdict &&
                    got[i].reason.find(expected[i].reason) != std::string::npos &&
                    (got[i].verdict == "unreadable") == !got[i].reason.empty();
        }
        EXPECT_TRUE(bSame) << "expected:\n" << Describe(expected) << "got:\n" << Describe(got);
    }
}

TEST_F(ContainerTable, FilesNoReaderRecognisesAreLeftAlone) {
    // With an empty list the loop below would check nothing and still pass.
    ASSERT_FALSE(s_plain->empty());
    for (const std::string& file : *s_plain) {
        SCOPED_TRACE(file);
        Recorder recorder(m_source);
        EXPECT_EQ(Scan(file, ArchiveLimits{}, recorder), ContainerKind::NotContainer);
        EXPECT_TRUE(recorder.reports.empty()) << Describe(recorder.reports);
    }
}

// An entry is judged from exactly the bytes a file on disk would be: the first 65,791, or all
// of a shorter entry, and so gets the same verdict as the same file on disk.
TEST_F(ContainerTable, ShortcutEntriesGetTheBytesAndVerdictOfTheFileOnDisk) {
    struct Probe {
        const char* pszContainer;
        const char* pszEntry;  // hex of the entry's name
        const char* pszLoose;  // the same shortcut as a file
    };
    // Written in hex because that is the form Recorder stores names in.
    const std::string late = Hex("Sub/late.lnk");
    const std::string blocked = Hex("Sub/Blocked.LNK");
    // Pairs of a container and an entry in it. Different formats carry the same two shortcuts, so
    // readers of different kinds are held to the same bytes and verdicts.
    const std::vector<std::pair<std::string, std::string>> probes = {
        {"zip_deflate.zip", late}, {"tar_xz.tar.xz", late},     {"seven.7z", late},    {"xorriso.iso", late},
        {"cabinet.cab", late},     {"zip_stored.zip", blocked}, {"seven.7z", blocked}, {"archive.xar", late},
        {"archive.xar", blocked},  {"udf_only.img", late},
    };
    for (const auto& [container, entry] : probes) {
        SCOPED_TRACE(container + " " + Readable(entry));
        Recorder recorder(m_source);
        Scan(container, ArchiveLimits{}, recorder);
        const Report* pFound = nullptr;
        for (const Report& r : recorder.reports) {
            if (r.names == entry)
                pFound = &r;
        }
        ASSERT_NE(pFound, nullptr) << Describe(recorder.reports);
        // Sub/Blocked.LNK has the contents of loose.lnk, so the file on disk is chosen by the
        // entry and not by its name.
        const std::string loose = ReadFile(entry == late ? "late.lnk" : "loose.lnk");
        // substr cuts a longer file at the limit and returns a shorter one whole: with the limit
        // of 65,791, a file of 70,000 bytes gives 65,791 and one of 300 gives 300.
        const std::string expected = loose.substr(0, kLinkReadSize);
        EXPECT_EQ(pFound->cbRead, expected.size());
        // Compared inside EXPECT_TRUE so that a failure does not print tens of thousands of raw
        // bytes.
        EXPECT_TRUE(pFound->bytes == expected);
        // This verdict comes from opening the loose file by its path, so it does not depend on the
        // container code.
        LinkVerdict onDisk = InspectLinkFile((*s_root / (entry == late ? "late.lnk" : "loose.lnk")).c_str(), m_source);
        EXPECT_EQ(pFound->verdict, onDisk == LinkVerdict::Blocked ? "blocked" : "harmless");
    }
}

// Whatever the archives claim (4 GiB entries, a bomb of 4 GiB of zeros), reading them all
// stays within a fixed amount of memory, in this process and in the readers' own.
TEST_F(ContainerTable, MemoryStaysBoundedWhateverTheArchiveClaims) {
    // Scanned in a process of the test's own, whose only children are the readers: their
    // peak is then theirs alone (the fixtures' builder is a child of this process).
    int afd[2];
    // Carries the child's two measurements back to the test.
    ASSERT_EQ(pipe(afd), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        for (const char* pszFile : {"claim4g.zip", "claim4g.tar", "bomb.zip", "bomb.tar.gz", "nest4.zip",
                                    "huge_link.7z", "big_dictionary.tar.xz"}) {
            Recorder recorder(m_source);
            Scan(pszFile, ArchiveLimits{}, recorder);
        }
        StopContainerReader();  // reaped: its peak is counted among the children's
        struct rusage self = {}, readers = {};
        getrusage(RUSAGE_SELF, &self);
        // For children, ru_maxrss is the peak of the largest one and not a sum, so the limit below
        // applies to a single reader.
        getrusage(RUSAGE_CHILDREN, &readers);
        const long akb[2] = {self.ru_maxrss, readers.ru_maxrss};
        // The child leaves with _exit so that it never returns into the test runner, whose
        // teardown would delete the folder the parent still uses. Status 0 means that both numbers
        // were written in full.
        _exit(write(afd[1], akb, sizeof akb) == sizeof akb ? 0 : 1);
    }
    // While the parent held this end open, a child that died before writing would leave the read
    // below waiting for ever. With it closed, the read returns 0 and the test fails.
    close(afd[1]);
    long akb[2] = {};
    const bool bRead = read(afd[0], akb, sizeof akb) == sizeof akb;
    close(afd[0]);
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    // Checked only after the pipe is closed and the child is waited for, so a failure here leaves
    // neither behind.
    ASSERT_TRUE(bRead && WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
    // Linux gives ru_maxrss in KiB, so 64 * 1024 is 64 MiB. The reader's limit below is 64 + 256 =
    // 320 MiB.
    EXPECT_LT(akb[0], 64 * 1024) << "peak resident set of the scanning process, KiB";
    EXPECT_GT(akb[1], 0) << "the readers ran in processes of their own";
    EXPECT_LT(akb[1], 64 * 1024 + 256 * 1024) << "peak resident set of a reader, KiB";
}

// --- lnkscan on the same table: output lines, JSON, exit status, walks and options ---------

TEST_F(ContainerTable, TextShowsEachEntryAfterItsContainersEscapedLikePaths) {
    const std::string root = s_root->string() + "/";
    struct Expect {
        const char* pszFile;
        std::vector<std::string> lines;  // after the outer path
    };
    // The tail shared by the blocked lines, as the blocked entries in these containers give the
    // same finding.
    const std::string blocked =
        "\tblocked\titem 2 type 0x00 narrow \"E:\\x.cpl\"\tvia classic item\tpath in no trusted folder";
    // The odd names show the escaping: a tab becomes <U+0009>, a '!' within a name <U+0021>
    // because a plain one separates names, and bytes that are not UTF-8 come out one by one as
    // <xFF>. In nest4.zip the outer file, l2.zip and l3.zip use up the depth of 3, so l4.zip is
    // the one refused.
    const Expect cases[] = {
        {"nest3.zip",
         {"!top.lnk" + blocked, "!dir/mid.tar!inner.iso!ok.lnk\tharmless", "!dir/mid.tar!inner.iso!x.lnk" + blocked,
          "!dir/mid.tar!mid.lnk\tharmless"}},
        {"odd_names.tar",
         {"!tab<U+0009>here.lnk" + blocked, "!new<U+000A>line.lnk\tharmless", "!bang<U+0021>inside.lnk" + blocked,
          "!back\\slash.lnk\tharmless", "!<xFF><xFE>.lnk" + blocked, "!\xC3\xBCml\xC3\xA4ut <U+202E>.lnk" + blocked}},
        {"truncated.zip",
         {"!harmless.lnk\tharmless", "!Sub/Blocked.LNK" + blocked, "\tunreadable\tTruncated input file (needed "}},
        {"nest4.zip",
         {"!l2.zip!l3.zip!l3.lnk\tharmless",
          "!l2.zip!l3.zip!l4.zip\tunreadable\tlimit reached: containers nested deeper than 3 "
          "(--max-depth), this and 1 more in the same container"}},
        {"zipcrypto.zip",
         {"!harmless.lnk\tunreadable\tencrypted entry", "!Sub/Blocked.LNK\tunreadable\tencrypted entry"}},
    };
    for (const Expect& c : cases) {
        SCOPED_TRACE(c.pszFile);
        ScanRun run = RunScan({"--no-summary", root + c.pszFile});
        std::string expected;
        for (const std::string& line : c.lines)
            expected += root + c.pszFile + line + "\n";
        if (std::string(c.pszFile) == "truncated.zip") {
            // The byte counts depend on how the archiver packed the filler.
            const size_t i = run.out.find("(needed ");
            // "(needed " is 8 characters long, so the text is cut right after it, where the
            // expected line ends. The newline is cut off too and put back. This relies on the
            // truncation line being the last.
            if (i != std::string::npos)
                run.out = run.out.substr(0, i + 8) + "\n";
        }
        if (std::string(c.pszFile) == "zipcrypto.zip") {
            // 7z wrote these two in its own order.
            std::istringstream in(run.out);
            std::vector<std::string> got;
            for (std::string line; std::getline(in, line);)
                got.push_back(line + "\n");
            std::sort(got.begin(), got.end());
            std::string sorted;
            for (const std::string& line : got)
                sorted += line;
            run.out = sorted;
            // In byte order 'S' (0x53) comes before 'h' (0x68), so the sorted output has
            // Sub/Blocked.LNK first and the two expected lines change places.
            expected = root + c.pszFile + c.lines[1] + "\n" + root + c.pszFile + c.lines[0] + "\n";
        }
        EXPECT_EQ(run.out, expected);
    }
}

// One JSON line per outer file, accepted by a strict parser, with the entries and where
// each lies; names that are no text come with their bytes in hex.
TEST_F(ContainerTable, JsonHasTheOuterPathAndItsEntries) {
    ScanRun run = RunScan({"--json", "--no-summary", s_root->string()});
    // The folder holds blocked and unreadable files alike, and blocked decides the status.
    ASSERT_EQ(run.status, 1) << run.err;
    const fs::path lines = *s_root / "json.out";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // Python opens it. It is written after the scan and so is not part of its own input.
    std::ofstream(lines) << run.out;
    // The script is passed to the shell in single quotes, so it may use double quotes but no
    // single one. It opens the output as ASCII, which fails on any character that was not escaped,
    // and finds records by base name.
    const std::string check = std::string(LNKSCAN_PYTHON) +
                              " -c '"
                              R"py(
import json, sys
records = {}
for line in open(sys.argv[1], encoding="ascii"):
    r = json.loads(line)
    records[r["path"].rsplit("/", 1)[1]] = r
n = records["nest3.zip"]
assert n["verdict"] == "blocked" and "reason" not in n, n
assert records["many.tar"]["verdict"] == "harmless", records["many.tar"]
assert records["zipcrypto.zip"]["verdict"] == "unreadable", records["zipcrypto.zip"]
assert records["disk.vhdx"]["verdict"] == "unreadable" and records["disk.vhdx"]["entries"] == [], records["disk.vhdx"]
assert [(e["name"], e.get("inside"), e["verdict"]) for e in n["entries"]] == [
    ("top.lnk", None, "blocked"), ("ok.lnk", ["dir/mid.tar", "inner.iso"], "harmless"),
    ("x.lnk", ["dir/mid.tar", "inner.iso"], "blocked"), ("mid.lnk", ["dir/mid.tar"], "harmless")], n
t = records["truncated.zip"]
assert [e["verdict"] for e in t["entries"]] == ["harmless", "blocked"], t
assert t["verdict"] == "blocked" and t["reason"].startswith("Truncated input file"), t
odd = {e.get("name_hex", e["name"].encode().hex()): e for e in records["odd_names.tar"]["entries"]}
assert odd["fffe2e6c6e6b"]["name"] == "\ufffd\ufffd.lnk", odd
assert records["loose.lnk"]["verdict"] == "blocked" and "entries" not in records["loose.lnk"]
for quiet in ("plain.txt", "empty", "random.bin", "text.gz", "shortcut.bin", "expected.tsv"):
    assert quiet not in records, quiet
assert records["attachment.bin"]["entries"] and records["notes.txt"]["entries"]
)py"
                              "' " +
                              lines.string();
    // A failed assert or a line that is not valid JSON ends Python with a status other than 0.
    EXPECT_EQ(std::system(check.c_str()), 0) << run.out;
}

TEST_F(ContainerTable, SameOutputWhateverTheJobs) {
    ScanRun one = RunScan({"--no-summary", "--jobs", "1", s_root->string()});
    ScanRun many = RunScan({"--no-summary", "--jobs", "8", s_root->string()});
    // Makes sure there is enough output for eight jobs to get out of order if they could.
    EXPECT_GT(std::count(one.out.begin(), one.out.end(), '\n'), 800);
    const std::string cut = s_root->string() + "/long_cut.tar";
    // Besides being equal, the order must be right: the entries before the cut, the entry that was
    // cut, and last the line for the container itself.
    EXPECT_NE(one.out.find(cut + "!n699.lnk\tharmless\n" + cut + "!tail.bin\tunreadable\tTruncated tar archive\n" +
                           cut + "\tunreadable\tentries after tail.bin not read\n"),
              std::string::npos);
    EXPECT_EQ(one.out, many.out);
    EXPECT_EQ(one.status, many.status);
    ScanRun oneJson = RunScan({"--json", "--no-summary", "-j1", s_root->string()});
    ScanRun manyJson = RunScan({"--json", "--no-summary", "-j8", s_root->string()});
    EXPECT_EQ(oneJson.out, manyJson.out);
}

// Blocked (1) outranks unreadable or limited (2), which outranks harmless (0). truncated.zip has
// both a blocked entry and a cut, and gives 1.
TEST_F(ContainerTable, ExitStatusCountsWhatIsInside) {
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"cabinet.cab"}, 1},                      // blocked inside
        {{"zipcrypto.zip"}, 2},                    // nothing judged, encrypted
        {{"truncated.zip"}, 1},                    // blocked before the cut: never hidden
        {{"many.tar"}, 0},                         // harmless only
        {{"--max-entries", "10", "many.tar"}, 2},  // a limit reached
        {{"--no-archives", "cabinet.cab"}, 0},     // judged as a file: no shortcut
        {{"plain.txt"}, 0},                        // no container: judged as a file
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--no-summary"};
        // An argument with a dot is taken as a file in the test folder; options and numbers pass
        // unchanged. An option value with a dot in it would be turned into a path.
        for (const std::string& arg : c.args)
            args.push_back(arg.find('.') != std::string::npos ? (*s_root / arg).string() : arg);
        ScanRun run = RunScan(args);
        EXPECT_EQ(run.status, c.status) << args.back() << "\n" << run.out << run.err;
    }
}

TEST_F(ContainerTable, NoArchivesJudgesContainersAsFiles) {
    ScanRun run = RunScan({"--no-summary", "--no-archives", s_root->string()});
    // In a walk, files that are not shortcuts give no line, so the containers leave no trace here.
    // A file named on the command line does get one, as the second run shows.
    EXPECT_EQ(run.out, s_root->string() + "/late.lnk\tharmless\n" + s_root->string() +
                           "/loose.lnk\tblocked\titem 2 type 0x00 narrow \"E:\\x.cpl\"\tvia classic item\tpath in no "
                           "trusted folder\n");
    run = RunScan({"--no-summary", "--no-archives", (*s_root / "nest3.zip").string()});
    EXPECT_EQ(run.out, (*s_root / "nest3.zip").string() + "\tharmless\tnot a shortcut\n");
}

TEST_F(ContainerTable, BlockedOnlyAndTheSummaryCountEntries) {
    ScanRun run = RunScan({"-i", (*s_root / "nest3.zip").string()});
    const std::string path = (*s_root / "nest3.zip").string();
    const std::string blocked =
        "\tblocked\titem 2 type 0x00 narrow \"E:\\x.cpl\"\tvia classic item\tpath in no trusted folder\n";
    EXPECT_EQ(run.out, path + "!top.lnk" + blocked + path + "!dir/mid.tar!inner.iso!x.lnk" + blocked);
    // The container holds four shortcuts, and these are counted rather than the one outer file.
    // The two harmless ones count although -i keeps them out of the output.
    EXPECT_NE(run.err.find("4 files judged (2 blocked), 0 unreadable"), std::string::npos) << run.err;
    // JSON the same: the harmless entries are left out, the container's verdict stays.
    run = RunScan({"--json", "-i", "--no-summary", path});
    EXPECT_EQ(run.out.find("harmless"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"name\":\"top.lnk\""), std::string::npos) << run.out;
    // The verdict follows the entries directly and ends the line, so no reason is given for a
    // container that was read to its end.
    EXPECT_NE(run.out.find("}],\"verdict\":\"blocked\"}\n"), std::string::npos) << run.out;
}

// Lines of a run, sorted: 7z writes a ZIP's entries in an order of its own.
std::vector<std::string> SortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops the newline, so the expected lines are written without one.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// --alert-encrypted: an encrypted entry named .lnk is a detection; an encrypted entry of
// another name stays unreadable, and without the option both stay unreadable.
TEST_F(ContainerTable, AlertEncryptedBlocksEncryptedShortcutsOnly) {
    const std::string zip = (*s_root / "zip_encrypted_text.zip").string();
    for (const char* jobs : {"1", "4"}) {
        ScanRun run = RunScan({"--no-summary", "--alert-encrypted", "--jobs", jobs, zip});
        // The detection gives 1 even though readme.txt stays unreadable; without the option
        // nothing is blocked and the status below is 2.
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(SortedLines(run.out), (std::vector<std::string>{zip + "!harmless.lnk\tblocked\tencrypted shortcut",
                                                                  zip + "!readme.txt\tunreadable\tencrypted entry"}))
            << jobs;
        run = RunScan({"--no-summary", "--jobs", jobs, zip});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(SortedLines(run.out), (std::vector<std::string>{zip + "!harmless.lnk\tunreadable\tencrypted entry",
                                                                  zip + "!readme.txt\tunreadable\tencrypted entry"}));
    }
    // Run without --no-summary, because the counts on the error stream are checked as well.
    ScanRun json = RunScan({"--json", "--alert-encrypted", (*s_root / "zipcrypto.zip").string()});
    EXPECT_EQ(json.status, 1);
    // The entry ends in .LNK, so the match on the name ignores case.
    EXPECT_NE(json.out.find("{\"name\":\"Sub/Blocked.LNK\",\"verdict\":\"blocked\",\"reason\":\"encrypted shortcut\"}"),
              std::string::npos)
        << json.out;
    // Entries blocked for being encrypted count as judged, and no longer as unreadable.
    EXPECT_NE(json.err.find("2 files judged (2 blocked), 0 unreadable"), std::string::npos) << json.err;
}

// -l names each blocked entry as OUTER!ENTRY: escaped one a line, or exact with NUL.
TEST_F(ContainerTable, FilesWithBlockedNamesEntries) {
    const std::string nest = (*s_root / "nest3.zip").string();
    ScanRun run = RunScan({"-l", "--no-summary", nest});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, nest + "!top.lnk\n" + nest + "!dir/mid.tar!inner.iso!x.lnk\n");
    const std::string odd = (*s_root / "odd_names.tar").string();
    for (const char* jobs : {"1", "4"}) {
        // With -0 the names come unescaped: the tab, the '!' within a name and the bytes FF FE
        // appear as they are, and NUL ends each name in place of a newline.
        run = RunScan({"-l", "-0", "--no-summary", "--jobs", jobs, odd});
        EXPECT_EQ(run.status, 1);
        // Built by count, since appending the literal "\0" would add nothing: it reads as an empty
        // C string.
        const std::string nul(1, '\0');
        EXPECT_EQ(run.out, odd + "!tab\there.lnk" + nul + odd + "!bang!inside.lnk" + nul + odd + "!\xFF\xFE.lnk" + nul +
                               odd + "!\xC3\xBCml\xC3\xA4ut \xE2\x80\xAE.lnk" + nul)
            << jobs;
    }
}

// Depth is accepted at both ends of 1 to 16 and refused just outside, at 0 and 17. The ratio of
// twenty nines is above the largest 64-bit value, about 1.8 * 10^19, and must be refused, not
// wrapped. Options that take no value are refused when given one.
TEST(ContainerOptionsTest, ValuesAndTheirRanges) {
    const struct {
        std::vector<const char*> args;
        bool bOk;
    } cases[] = {
        {{"--max-depth", "1", "x"}, true},
        {{"--max-depth=16", "x"}, true},
        {{"--max-depth", "0", "x"}, false},
        {{"--max-depth", "17", "x"}, false},
        {{"--max-archive-bytes", "64M", "x"}, true},
        {{"--max-archive-bytes", "4G", "x"}, true},
        {{"--max-archive-bytes", "4X", "x"}, false},
        {{"--max-entries", "", "x"}, false},
        {{"--max-ratio", "abc", "x"}, false},
        {{"--max-ratio", "99999999999999999999", "x"}, false},
        {{"--no-archives", "x"}, true},
        {{"--no-archives=yes", "x"}, false},
        {{"--alert-encrypted", "x"}, true},
        {{"--alert-encrypted=1", "x"}, false},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"lnkscan"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // Fresh for each row, so that no row inherits a value from the one before.
        Options options;
        std::string error;
        EXPECT_EQ(ParseOptions(static_cast<int>(argv.size()), argv.data(), options, error), c.bOk)
            << c.args[0] << " " << c.args[1] << ": " << error;
    }
    Options options;
    std::string error;
    // Mixes the "--name=value" and "--name value" forms. The count of 9 passed below includes the
    // program name and must follow any change to this list.
    const char* argv[] = {"lnkscan", "--max-archive-bytes=1K", "--max-entries",
                          "7",       "--max-ratio=50",         "--max-depth",
                          "5",       "--no-archives",          "x"};
    ASSERT_TRUE(ParseOptions(9, argv, options, error)) << error;
    // The suffix K means 1024, not 1000.
    EXPECT_EQ(options.containers.limits.cbMaxBytes, 1024u);
    EXPECT_EQ(options.containers.limits.nMaxEntries, 7u);
    EXPECT_EQ(options.containers.limits.nMaxRatio, 50u);
    EXPECT_EQ(options.containers.limits.nMaxDepth, 5u);
    // Turning archives off does not stop the limits from being parsed and stored.
    EXPECT_FALSE(options.containers.bLookInside);
}

TEST(ContainerOptionsTest, HelpNamesTheReadersAndTheLimits) {
    ScanRun run = RunScan({"--help"});
    EXPECT_EQ(run.status, 0);
    for (const char* psz :
         {"Archives and disk images:", "ZIP, 7-Zip", "ISO 9660", "gzip", "--max-depth N", "--max-archive-bytes N",
          "--max-entries N", "--max-ratio N", "--no-archives", "--alert-encrypted"})
        EXPECT_NE(run.out.find(psz), std::string::npos) << psz;
    std::istringstream in(run.out);
    // The help must fit a terminal of 80 columns. size() counts bytes, so a character outside
    // ASCII would count more than once.
    for (std::string line; std::getline(in, line);)
        EXPECT_LE(line.size(), 80u) << line;
}
