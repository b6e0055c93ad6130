// The shortcut file on POSIX: an open that never waits, reads to the end, and the signal-based fault guard.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fixed_folder_source.h"
#include "shortcuts/lnk_builder.h"
#include "platform/link_file.h"

namespace {

class TempDir {
public:
    TempDir() {
        char szTemplate[] = "/tmp/drovik-linkfile.XXXXXX";
        m_path = mkdtemp(szTemplate);
    }
    ~TempDir() { std::system(("rm -rf '" + m_path + "'").c_str()); }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        const std::string path = m_path + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

int OpenDescriptors() {
    int c = 0;
    DIR* pDir = opendir("/proc/self/fd");
    while (readdir(pDir) != nullptr)
        ++c;
    closedir(pDir);
    return c;
}

// Runs fn with the process's standard output sent to a file, and returns what was written.
template <typename Fn>
std::string CaptureStdout(Fn fn) {
    std::fflush(stdout);
    char szPath[] = "/tmp/drovik-stdout.XXXXXX";
    const int fdCapture = mkstemp(szPath);
    const int fdSaved = dup(1);
    dup2(fdCapture, 1);
    fn();
    std::fflush(stdout);
    dup2(fdSaved, 1);
    close(fdSaved);
    close(fdCapture);
    std::ifstream in(szPath);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(szPath);
    return text;
}

// A folder source that touches a page it may not: a real memory fault inside the walk.
class FaultingSource final : public TrustedFolderSource {
public:
    FaultingSource()
        : m_pPage(static_cast<volatile uint8_t*>(mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))) {}
    ~FaultingSource() { munmap(const_cast<uint8_t*>(m_pPage), 4096); }
    void GetNarrow(NarrowFolderSet& set) const override { set.entries[0].cchFolder = m_pPage[0]; }
    void GetWide(WideFolderSet& set) const override { set.entries[0].cchFolder = m_pPage[0]; }
    volatile uint8_t* Page() const { return m_pPage; }

private:
    volatile uint8_t* m_pPage;
};

const std::vector<uint8_t> kUntrustedLink = LnkBuilder().ControlPanel().NarrowPath("/tmp/evil.cpl").End().Build();
const std::vector<uint8_t> kTrustedLink =
    LnkBuilder().ControlPanel().NarrowPath("C:\\WINDOWS\\system32\\main.cpl").End().Build();

TEST(LinkFile, JudgesTheFilesBytes) {
    TempDir dir;
    FixedFolderSource source;
    LinkFinding finding;
    EXPECT_EQ(InspectLinkFile(dir.Write("bad.lnk", kUntrustedLink).c_str(), source, &finding), LinkVerdict::Blocked);
    EXPECT_EQ(finding.nItem, 2u);
    EXPECT_EQ(InspectLinkFile(dir.Write("good.lnk", kTrustedLink).c_str(), source), LinkVerdict::Harmless);
    EXPECT_EQ(InspectLinkFile(dir.Write("empty.lnk", {}).c_str(), source), LinkVerdict::Harmless);
}

TEST(LinkFile, UnreadableFiles) {
    TempDir dir;
    FixedFolderSource source;
    const int cOpen = OpenDescriptors();
    EXPECT_EQ(InspectLinkFile((dir.path() + "/missing.lnk").c_str(), source), LinkVerdict::Unreadable);
    EXPECT_EQ(InspectLinkFile("", source), LinkVerdict::Unreadable);
    EXPECT_EQ(InspectLinkFile(nullptr, source), LinkVerdict::Unreadable);
    // A directory opens but is no regular file: not read, and the descriptor is closed.
    EXPECT_EQ(InspectLinkFile(dir.path().c_str(), source), LinkVerdict::Unreadable);
    EXPECT_EQ(OpenDescriptors(), cOpen);
}

// What is not a regular file is never read and never waited for, and each failure says why.
TEST(LinkFile, ScannerFormSaysWhy) {
    TempDir dir;
    FixedFolderSource source;
    const std::string fifo = dir.path() + "/pipe.lnk";  // no writer: a blocking open would wait for ever
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string loop = dir.path() + "/loop.lnk";
    ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
    const struct {
        std::string path;
        LinkFailure failure;
        int nError;
    } cases[] = {
        {fifo, LinkFailure::NotRegularFile, 0},
        {"/dev/zero", LinkFailure::NotRegularFile, 0},
        {dir.path(), LinkFailure::NotRegularFile, 0},
        {dir.path() + "/missing.lnk", LinkFailure::Open, ENOENT},
        {loop, LinkFailure::Open, ELOOP},
        {dir.path() + "/" + std::string(300, 'x'), LinkFailure::Open, ENAMETOOLONG},
    };
    const int cOpen = OpenDescriptors();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        LinkData data;
        EXPECT_EQ(InspectLinkFileInto(c.path.c_str(), source, nullptr, &data), LinkVerdict::Unreadable);
        EXPECT_EQ(data.failure, c.failure);
        EXPECT_EQ(data.nError, c.nError);
    }
    EXPECT_EQ(OpenDescriptors(), cOpen);
}

// A writer that hands the shortcut over in pieces, pausing between them: every piece is
// judged, not the first read's share. Before, the first 50 bytes alone were judged Harmless.
TEST(LinkFile, ReadsAllPiecesOfAPipe) {
    LnkBuilder lnk;
    lnk.Item(0x1F, 3000).ControlPanel();
    const std::vector<uint8_t> bytes = lnk.NarrowPath("/tmp/evil.cpl").End().Build();
    FixedFolderSource source;
    for (const size_t cbFirst : {size_t{1}, size_t{50}, size_t{3000}}) {
        SCOPED_TRACE(cbFirst);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::thread writer([&] {
            EXPECT_EQ(write(fds[1], bytes.data(), cbFirst), static_cast<ssize_t>(cbFirst));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(write(fds[1], bytes.data() + cbFirst, bytes.size() - cbFirst),
                      static_cast<ssize_t>(bytes.size() - cbFirst));
            close(fds[1]);
        });
        LinkData data;
        LinkFinding finding;
        EXPECT_EQ(InspectLinkDescriptor(fds[0], source, &finding, &data), LinkVerdict::Blocked);
        EXPECT_EQ(data.cbRead, bytes.size());
        writer.join();
        close(fds[0]);
    }
}

// The read stops at the size the file reports: a pipe (standing in for a file system that
// hands over more than the size it reports, or holds a read behind the end) keeps whatever
// lies beyond, and once the reported size is in no further read is made. Here the writer
// keeps the pipe open: a read past the size would wait for ever.
TEST(LinkFile, ReadsNoFurtherThanTheReportedSize) {
    const std::vector<uint8_t> bytes = kUntrustedLink;
    const uint64_t cbAll = bytes.size();
    const struct {
        uint64_t cbSize;
        uint64_t cbExpected;
    } cases[] = {{cbAll, cbAll}, {cbAll - 10, cbAll - 10}, {1, 1}, {0, 0}, {uint64_t{1} << 40, cbAll}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cbSize);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        LinkData data;
        data.failure = LinkFailure::None;
        if (c.cbSize > cbAll) {
            // Larger than what is there: read to the writer's end.
            close(fds[1]);
            fds[1] = -1;
        }
        ASSERT_TRUE(ReadLinkStart(fds[0], c.cbSize, &data));
        EXPECT_EQ(data.cbRead, c.cbExpected);
        EXPECT_EQ(std::vector<uint8_t>(data.ab, data.ab + data.cbRead),
                  std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(c.cbExpected)));
        // What lies beyond is still in the pipe.
        ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
        uint8_t ab[4096];
        const ssize_t cbLeft = read(fds[0], ab, sizeof ab);
        EXPECT_EQ(cbLeft < 0 ? 0 : static_cast<uint64_t>(cbLeft), cbAll - c.cbExpected);
        close(fds[0]);
        if (fds[1] >= 0)
            close(fds[1]);
    }
    // Never more than one read's worth.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer([&] {
        const std::vector<uint8_t> big(kLinkReadSize + 1000, 0x41);
        size_t ib = 0;
        while (ib < big.size()) {
            const ssize_t cb = write(fds[1], big.data() + ib, big.size() - ib);
            if (cb <= 0)
                break;
            ib += static_cast<size_t>(cb);
        }
        close(fds[1]);
    });
    LinkData data;
    ASSERT_TRUE(ReadLinkStart(fds[0], uint64_t{1} << 40, &data));
    EXPECT_EQ(data.cbRead, kLinkReadSize);
    close(fds[0]);
    writer.join();
}

// A regular file that reports a size smaller than its content (procfs reports 0 for its
// files): only what the size announces is read.
TEST(LinkFile, AFileReportingLessThanItHoldsIsReadAsFarAsItReports) {
    struct stat st;
    ASSERT_EQ(stat("/proc/self/status", &st), 0);
    ASSERT_TRUE(S_ISREG(st.st_mode));
    ASSERT_EQ(st.st_size, 0);
    std::ifstream in("/proc/self/status");
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(content.empty());
    FixedFolderSource source;
    LinkData data;
    EXPECT_EQ(InspectLinkFileInto("/proc/self/status", source, nullptr, &data), LinkVerdict::Harmless);
    EXPECT_EQ(data.failure, LinkFailure::None);
    EXPECT_EQ(data.cbRead, 0u);
}

// The scanner's form reports a caught fault instead of printing the handler's note.
TEST(LinkFile, ScannerFormReportsAFaultQuietly) {
    TempDir dir;
    const std::string path = dir.Write("bad.lnk", kUntrustedLink);
    FaultingSource source;
    LinkData data;
    LinkVerdict verdict = LinkVerdict::Blocked;
    const std::string out = CaptureStdout([&] { verdict = InspectLinkFileInto(path.c_str(), source, nullptr, &data); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(verdict, LinkVerdict::Harmless);
    EXPECT_EQ(data.failure, LinkFailure::Fault);
    data.cbRead = static_cast<uint32_t>(kUntrustedLink.size());
    std::copy(kUntrustedLink.begin(), kUntrustedLink.end(), data.ab);
    EXPECT_EQ(InspectLinkBytes(source, nullptr, &data), LinkVerdict::Harmless);
    EXPECT_EQ(data.failure, LinkFailure::Fault);
}

// Bytes after the first 65,791 play no part: the judged item behind the Control Panel item
// starts exactly there.
TEST(LinkFile, ReadsTheFirst65791BytesOnly) {
    LnkBuilder lnk;
    lnk.Item(0x1F, 40000);
    lnk.Item(0x1F, kLinkReadSize - lnk.Offset() - 20).ControlPanel();
    ASSERT_EQ(lnk.Offset(), kLinkReadSize);
    const std::vector<uint8_t> bytes = lnk.NarrowPath("/tmp/evil.cpl").End().Build();
    FixedFolderSource source;
    ASSERT_EQ(InspectLinkData(bytes.data(), static_cast<uint32_t>(bytes.size()), source), LinkVerdict::Blocked);
    TempDir dir;
    EXPECT_EQ(InspectLinkFile(dir.Write("long.lnk", bytes).c_str(), source), LinkVerdict::Harmless);
}

TEST(LinkFile, MemoryFaultInTheWalkIsHarmless) {
    TempDir dir;
    const std::string path = dir.Write("bad.lnk", kUntrustedLink);
    FaultingSource source;
    const int cOpen = OpenDescriptors();
    LinkVerdict verdict = LinkVerdict::Blocked;
    LinkFinding finding{7, 7, 7, 7};
    const std::string out = CaptureStdout([&] { verdict = InspectLinkFile(path.c_str(), source, &finding); });
    EXPECT_EQ(out, "in filter.\n");
    EXPECT_EQ(verdict, LinkVerdict::Harmless);
    EXPECT_EQ(finding.nItem, 0u);
    EXPECT_EQ(OpenDescriptors(), cOpen);
    // The guard is gone and the signal is not left blocked: the next walk works normally.
    FixedFolderSource fixed;
    EXPECT_EQ(InspectLinkFile(path.c_str(), fixed), LinkVerdict::Blocked);
}

// Each thread's fault lands in its own guard, while other threads walk normally.
TEST(LinkFile, GuardIsPerThread) {
    TempDir dir;
    const std::string path = dir.Write("bad.lnk", kUntrustedLink);
    FaultingSource faulting;
    FixedFolderSource fixed;
    std::atomic<int> cWrong{0};
    std::vector<std::thread> threads;
    CaptureStdout([&] {
        for (int nThread = 0; nThread < 8; ++nThread) {
            threads.emplace_back([&, nThread] {
                for (int n = 0; n < 200; ++n) {
                    const bool bFault = (n + nThread) % 2 == 0;
                    const LinkVerdict expected = bFault ? LinkVerdict::Harmless : LinkVerdict::Blocked;
                    const TrustedFolderSource& source =
                        bFault ? static_cast<const TrustedFolderSource&>(faulting) : fixed;
                    if (InspectLinkFile(path.c_str(), source) != expected)
                        ++cWrong;
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
    });
    EXPECT_EQ(cWrong.load(), 0);
}

// A fault outside any guarded walk is not swallowed: the process still dies of it.
TEST(LinkFileDeathTest, FaultOutsideTheGuardStillKills) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            TempDir dir;
            FixedFolderSource fixed;
            InspectLinkFile(dir.Write("good.lnk", kTrustedLink).c_str(), fixed);  // installs the handler
            FaultingSource faulting;
            std::printf("%d\n", faulting.Page()[0]);
        },
        "");
}

}  // namespace
