// Which files a scan reaches: the exclusions' globs, folders walked recursively in sorted
// order on one thread and on many, files swapped or gone between the listing and the open,
// symbolic links and what --exclude leaves out.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/lnkscan/exclude.h"
#include "tools/lnkscan/host_folders.h"
#include "tools/lnkscan/judge_file.h"
#include "tools/lnkscan/listing.h"
#include "tools/lnkscan/names.h"
#include "tools/lnkscan/walker.h"
#include "tools/lnkscan/tests/scratch.h"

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
        std::vector<Judgement> results;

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
                JoinPath(path, folder, listing->entries.Name(i));
                results.emplace_back();
                JudgeFileAt(listing->folder.get(), listing->entries.NameZ(i), path, m_source, results.back());
            }
        }
        void OnUnreadable(std::string, std::string) override { ADD_FAILURE(); }
        void OnSkip(std::string, std::string) override { ADD_FAILURE(); }
        std::vector<Judgement> results;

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

// A listing's names in byte order, as std::string compares them, whatever they share: names
// alike in their first 8 or 16 bytes and different after, one the other's beginning at those
// lengths, bytes from 0x80 on (unsigned), many alike in 16 bytes at once, and a few thousand
// of random bytes and lengths. Listed twice, the second time into the room the first left.
TEST_F(Scratch, ListingIsInByteOrderOfTheWholeName) {
    std::vector<std::string> names = {
        "a",
        "ab",
        "abcdefg",
        "abcdefgh",
        "abcdefgh\x01",
        "abcdefghi",
        "abcdefghijklmno",
        "abcdefghijklmnop",
        "abcdefghijklmnopq",
        "abcdefghijklmnop\xff",
        "abcdefghijklmnop\x7f",
        "abcdefghijklmnopzz",
        "abcdefghijklmnopz",
        "abcdefgh\x80",
        "abcdefgh\x7f",
        "\xc3\xa9t\xc3\xa9.lnk",
        "\x80",
        "\xff\xff\xff\xff\xff\xff\xff\xff\xff",
        "Z.lnk",
        "z.LNK",
    };
    for (int i = 0; i < 40; ++i)  // one run of 40 alike in 16 bytes, in no order
        names.push_back("same-prefix-16b-" + std::to_string((i * 17) % 40));
    uint32_t nSeed = 12345;
    const auto next = [&] { return nSeed = nSeed * 1103515245u + 12345u, nSeed >> 16; };
    for (int i = 0; i < 3000; ++i) {
        std::string name;
        const size_t cb = 1 + next() % 30;
        for (size_t k = 0; k < cb; ++k) {
            // Few letters, so that names share long beginnings; any byte but '/' and NUL.
            const unsigned n = next() % 8;
            name.push_back(n < 4 ? static_cast<char>('a' + n) : static_cast<char>(0x7e + n));
        }
        if (name != "." && name != "..")
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const std::string& name : names)
        Write("one/" + name, Bytes{1});
    for (size_t i = 0; i < 50; ++i)
        Write("two/" + names[i * 7], Bytes{1});
    for (const char* folder : {"one", "two", "one"}) {
        Listing listing;
        ListFolder(Path(folder), listing);
        ASSERT_EQ(listing.nError, 0);
        std::vector<std::string> listed;
        for (size_t i = 0; i < listing.entries.size(); ++i) {
            listed.emplace_back(listing.entries.Name(i));
            EXPECT_EQ(std::string(listing.entries.NameZ(i)), listed.back());  // ended by its NUL
            EXPECT_EQ(listing.entries[i].bLinkName, HasLinkExtension(listed.back())) << listed.back();
        }
        std::vector<std::string> expected = names;
        if (std::string(folder) == "two") {
            expected.clear();
            for (size_t i = 0; i < 50; ++i)
                expected.push_back(names[i * 7]);
        }
        EXPECT_EQ(listed, expected) << folder;
        KeepEntries(std::move(listing.entries));
    }
}

// Files of one folder are judged one after another into the same record, on one thread and
// on many: each line is the one the file gets when judged alone, nothing of the file before
// it left (a held path, wide or narrow, a reason, a note).
TEST_F(Scratch, EachFileOfAFolderIsJudgedAsIfAlone) {
    const Bytes wide = Lnk().ControlPanel().WidePath(u"E:\\a much longer wide path\\x.cpl", 0x00).End().Build();
    const Bytes narrow = Lnk().ControlPanel().NarrowPath("E:\\a long narrow path to it\\x.cpl", 0x41).End().Build();
    const Bytes shortNarrow = BlockedShortcut();
    const Bytes harmless = HarmlessShortcut();
    const Bytes notShortcut(300, 0x5a);
    const Bytes empty;
    const Bytes* const kinds[] = {&wide,  &harmless, &narrow, &notShortcut, &wide,     &shortNarrow,
                                  &empty, &narrow,   &wide,   &notShortcut, &harmless, &shortNarrow};
    std::vector<std::string> paths;
    for (size_t i = 0; i < sizeof kinds / sizeof kinds[0]; ++i)
        paths.push_back(Write("f/" + std::string(1, static_cast<char>('a' + i)) + ".lnk", *kinds[i]));
    for (const char* form : {"--no-summary", "--json"}) {
        std::string expected;
        for (const std::string& path : paths) {
            Run({"--no-summary", form, path});
            expected += m_out;
        }
        for (const char* jobs : {"1", "4"}) {
            Run({"--no-summary", form, "--jobs", jobs, Path("f")});
            EXPECT_EQ(m_out, expected) << form << " " << jobs;
        }
    }
}
