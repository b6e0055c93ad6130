// Looking inside containers: the table of archives and disk images that make_containers.py
// builds at test time, each read as lnkscan reads it, every report compared in order.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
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
#include "tools/lnkscan/host_folders.h"

namespace fs = std::filesystem;

namespace {

std::string Hex(const std::string& bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
    }
    return out;
}

std::string HexNames(const EntryNames& names)
{
    std::string out;
    for (const std::string& name : names)
        out += (out.empty() ? "" : ",") + Hex(name);
    return out.empty() ? "-" : out;
}

std::string Readable(const std::string& hexNames)
{
    if (hexNames == "-")
        return "(the container)";
    std::string out;
    for (size_t i = 0; i + 1 < hexNames.size(); i += 2) {
        if (hexNames[i] == ',') {
            out += '!';
            --i;
            continue;
        }
        char c = static_cast<char>(std::stoi(hexNames.substr(i, 2), nullptr, 16));
        out += (c >= 0x20 && c < 0x7F) ? std::string(1, c) : "?";
    }
    return out;
}

struct Report {
    std::string names;     // as in the manifest
    std::string verdict;   // harmless, blocked, unreadable
    std::string reason;
    uint32_t cbRead = 0;   // bytes handed over for a shortcut entry
    std::string bytes;     // those bytes
};

class Recorder final : public ContainerVisitor {
public:
    explicit Recorder(const TrustedFolderSource& source) : m_source(source) {}

    void OnLink(const EntryNames& names, LinkData& data) override
    {
        LinkVerdict verdict = InspectLinkData(data.ab, data.cbRead, m_source);
        reports.push_back({HexNames(names), verdict == LinkVerdict::Blocked ? "blocked" : "harmless", "",
                           data.cbRead, std::string(reinterpret_cast<const char*>(data.ab), data.cbRead)});
    }
    void OnUnreadable(const EntryNames& names, const std::string& reason) override
    {
        reports.push_back({HexNames(names), "unreadable", reason, 0, {}});
    }

    std::vector<Report> reports;

private:
    const TrustedFolderSource& m_source;
};

struct Case {
    std::string name;
    std::string file;
    ArchiveLimits limits;
    bool bOrdered;
    std::vector<Report> expected;
};

std::vector<std::string> Split(const std::string& line)
{
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');)
        fields.push_back(field);
    return fields;
}

class ContainerTable : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char szTemplate[] = "/tmp/lnkscan-containers.XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        s_root = new fs::path(szTemplate);
        std::string command = std::string(LNKSCAN_PYTHON) + " " + LNKSCAN_MAKE_CONTAINERS + " " + s_root->string();
        ASSERT_EQ(std::system(command.c_str()), 0) << command;

        std::ifstream manifest(*s_root / "expected.tsv");
        s_cases = new std::vector<Case>;
        s_plain = new std::vector<std::string>;
        for (std::string line; std::getline(manifest, line);) {
            std::vector<std::string> f = Split(line);
            if (f[0] == "case") {
                ASSERT_EQ(f.size(), 8u) << line;
                Case c{f[1], f[2], {}, f[7] == "ordered", {}};
                c.limits.nMaxDepth = static_cast<unsigned>(std::stoul(f[3]));
                c.limits.cbMaxBytes = std::stoull(f[4]);
                c.limits.nMaxEntries = std::stoull(f[5]);
                c.limits.nMaxRatio = std::stoull(f[6]);
                s_cases->push_back(c);
            } else if (f[0] == "expect") {
                ASSERT_GE(f.size(), 4u) << line;
                ASSERT_EQ(s_cases->back().name, f[1]);
                s_cases->back().expected.push_back({f[2], f[3], f.size() > 4 ? f[4] : "", 0, {}});
            } else if (f[0] == "plain") {
                s_plain->push_back(f[2]);
            }
        }
        ASSERT_GT(s_cases->size(), 30u);
    }
    static void TearDownTestSuite()
    {
        fs::remove_all(*s_root);
        delete s_root;
        delete s_cases;
        delete s_plain;
    }

    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(m_source.Init(FolderOptions{}, error)) << error;
    }

    ContainerKind Scan(const std::string& file, const ArchiveLimits& limits, Recorder& recorder)
    {
        int fd = open((*s_root / file).c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0) << file;
        ContainerKind kind = ScanContainer(fd, limits, recorder);
        close(fd);
        return kind;
    }

    std::string ReadFile(const std::string& file)
    {
        std::ifstream in(*s_root / file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static fs::path* s_root;
    static std::vector<Case>* s_cases;
    static std::vector<std::string>* s_plain;
    HostFolderSource m_source;
};

fs::path* ContainerTable::s_root;
std::vector<Case>* ContainerTable::s_cases;
std::vector<std::string>* ContainerTable::s_plain;

std::string Describe(const std::vector<Report>& reports)
{
    std::string out;
    for (const Report& r : reports)
        out += "  " + Readable(r.names) + "  " + r.verdict + (r.reason.empty() ? "" : "  (" + r.reason + ")") + "\n";
    return out;
}

} // namespace

TEST_F(ContainerTable, EveryCaseGivesItsReportsInOrder)
{
    for (const Case& c : *s_cases) {
        SCOPED_TRACE(c.name + " (" + c.file + ")");
        Recorder recorder(m_source);
        EXPECT_EQ(Scan(c.file, c.limits, recorder), ContainerKind::Container);
        std::vector<Report> got = recorder.reports;
        std::vector<Report> expected = c.expected;
        if (!c.bOrdered) {
            auto byName = [](const Report& a, const Report& b) { return a.names < b.names; };
            std::sort(got.begin(), got.end(), byName);
            std::sort(expected.begin(), expected.end(), byName);
        }
        bool bSame = got.size() == expected.size();
        for (size_t i = 0; bSame && i < got.size(); ++i) {
            bSame = got[i].names == expected[i].names && got[i].verdict == expected[i].verdict &&
                    got[i].reason.find(expected[i].reason) != std::string::npos &&
                    (got[i].verdict == "unreadable") == !got[i].reason.empty();
        }
        EXPECT_TRUE(bSame) << "expected:\n" << Describe(expected) << "got:\n" << Describe(got);
    }
}

TEST_F(ContainerTable, FilesNoReaderRecognisesAreLeftAlone)
{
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
TEST_F(ContainerTable, ShortcutEntriesGetTheBytesAndVerdictOfTheFileOnDisk)
{
    struct Probe {
        const char* pszContainer;
        const char* pszEntry;      // hex of the entry's name
        const char* pszLoose;      // the same shortcut as a file
    };
    const std::string late = Hex("Sub/late.lnk");
    const std::string blocked = Hex("Sub/Blocked.LNK");
    const std::vector<std::pair<std::string, std::string>> probes = {
        {"zip_deflate.zip", late}, {"tar_xz.tar.xz", late}, {"seven.7z", late}, {"xorriso.iso", late},
        {"cabinet.cab", late}, {"zip_stored.zip", blocked}, {"seven.7z", blocked},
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
        const std::string loose = ReadFile(entry == late ? "late.lnk" : "loose.lnk");
        const std::string expected = loose.substr(0, kLinkReadSize);
        EXPECT_EQ(pFound->cbRead, expected.size());
        EXPECT_TRUE(pFound->bytes == expected);
        LinkVerdict onDisk = InspectLinkFile((*s_root / (entry == late ? "late.lnk" : "loose.lnk")).c_str(), m_source);
        EXPECT_EQ(pFound->verdict, onDisk == LinkVerdict::Blocked ? "blocked" : "harmless");
    }
}

// Whatever the archives claim (4 GiB entries, a bomb of 4 GiB of zeros), reading them all
// stays within a fixed amount of memory.
TEST_F(ContainerTable, MemoryStaysBoundedWhateverTheArchiveClaims)
{
    for (const char* pszFile : {"claim4g.zip", "claim4g.tar", "bomb.zip", "bomb.tar.gz", "nest4.zip"}) {
        Recorder recorder(m_source);
        Scan(pszFile, ArchiveLimits{}, recorder);
    }
    struct rusage usage = {};
    ASSERT_EQ(getrusage(RUSAGE_SELF, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 64 * 1024) << "peak resident set, KiB";
}
