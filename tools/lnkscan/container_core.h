// What every container reader shares: the budget of one outer file, the digests that tell a
// reading seen already, the compression ratio, and how entries and failures are said. A reader
// (one file per format: container_readers.h) walks its format's entries and hands each to its
// ContainerLevel with the entry's bytes behind an EntryData; the ContainerLevel judges, looks inside nested
// containers and says what it could not examine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tools/lnkscan/archive.h"

constexpr size_t kBlockSize = 64 * 1024;  // one read of a container file

// A 64-bit digest of bytes, eight at a time: which bytes were judged or looked inside already,
// when one container is read several times (each tree of an ISO image, a UDF tree before
// them). Equal bytes give equal verdicts, so an entry seen again adds nothing.
class Digest {
public:
    // The same bytes give the same digest however they are split over calls.
    void Add(const uint8_t* pb, size_t cb);
    uint64_t value() const;

private:
    void Block(const uint8_t* pb);
    uint64_t m_an[4] = {1, 2, 3, 4};
    uint64_t m_nBlocks = 0;
    uint8_t m_abCarry[32] = {};
    size_t m_cbCarry = 0;
};

// 1,234,567.
std::string Grouped(uint64_t n);
// cb bytes at offset, all of them; false on an error or the file's end.
bool ReadAt(int fd, uint8_t* pb, size_t cb, uint64_t offset);
// A temporary file (TMPDIR), gone from the folder as soon as it is made. -1 with errno.
int OpenScratch();
// The folder temporary files go to: TMPDIR, or /tmp where that is unset or empty.
std::string TemporaryFolder();
// The size fstat gives, 0 when it gives none.
uint64_t FileSize(int fd);

// The budget of one outer file, shared by everything nested in it.
struct Budget {
    uint64_t cbOut = 0;     // decompressed, skipped bytes included
    uint64_t nEntries = 0;  // entries met
    bool bSpent = false;    // a limit was reached: nothing more is read
    std::string spentReason;
};

// What an entry is, as its reader tells it.
struct EntryInfo {
    std::string name;
    // Other names the entry is extracted under by some extractor (a ZIP's central directory
    // against its local header): judged as a shortcut under each that ends in .lnk.
    std::vector<std::string> otherNames;
    bool bRegular = true;  // a regular file, as its type bits say
    bool bFolder = false;
    bool bSizeKnown = false;
    uint64_t cbSize = 0;
    const char* pszSymlink = nullptr;   // the target of a symbolic link
    const char* pszHardlink = nullptr;  // the target of a hard link
    bool bEncrypted = false;
    // Its name tells nothing (what standard input decompresses to): judged as a shortcut
    // whatever it is called.
    bool bAnyName = false;
};

// Whether an entry extracted under this name is a shortcut on Windows, which drops the
// trailing dots and spaces of a name it writes ("evil.lnk. " is evil.lnk).
bool IsLinkName(const std::string& name);

// The bytes of the entry being read, from whichever reader has them.
class EntryData {
public:
    // Read's answers besides a count of bytes (0: the entry's end).
    static constexpr ptrdiff_t kRetry = -1;   // nothing now, ask again
    static constexpr ptrdiff_t kFailed = -2;  // this entry is lost
    static constexpr ptrdiff_t kFatal = -3;   // the whole container is lost from here
    virtual ptrdiff_t Read(uint8_t* pb, size_t cb) = 0;
    // What the last failure was, in the reader's words.
    virtual std::string ErrorText() const = 0;
    // The bytes the entry has taken from the container so far (compressed, where it is): the
    // denominator of its compression ratio; at least 1.
    virtual uint64_t BytesTaken() const = 0;
    // Whether the reader passes over the rest of an entry without decompressing it (by its
    // stored size, with a seek); otherwise every byte passed over is read here, under the limits.
    virtual bool SkipsCheaply() const = 0;

protected:
    ~EntryData() = default;
};

// How a reading of a container treats what it meets.
enum class Pass {
    Only,   // the one reading
    First,  // the first of several readings of one container (trees of an image)
    Again,  // a later one: bytes seen in an earlier reading add nothing
};

// One container at one depth of nesting: its readings, its budget, and where its entries are
// reported.
class ContainerLevel {
public:
    // name: the container's own (the outer file's path, or its entry's name when nested; empty
    // for standard input).
    ContainerLevel(const ArchiveLimits& limits, ContainerVisitor& visitor, EntryNames& names, unsigned nDepth,
                   Budget& budget, std::string name)
        : m_limits(limits), m_visitor(visitor), m_names(names), m_nDepth(nDepth), m_budget(budget),
          m_name(std::move(name)) {}

    // Reads the container with the reader its probe calls for.
    ContainerKind Scan(int fd, const ContainerProbe& probe);

    // For the readers. A reading begins with BeginPass and ends with EndPass.
    void BeginPass(Pass pass);
    void EndPass();
    // The entry, judged or looked inside; its data read through data.
    void OnEntry(const EntryInfo& info, EntryData& data);
    // Counts an entry against the budget; false (reported) when that is spent.
    bool CountEntry();
    // The reading is over: given up, or the budget spent.
    bool Stopped() const { return m_bStop || m_budget.bSpent; }
    bool Spent() const { return m_budget.bSpent; }
    void Stop() { m_bStop = true; }
    // Where an entry that ends the reading says "entries after ... not read": by default to
    // the visitor; a reader that reads the container another way as well keeps it instead.
    void KeepCutShort(std::string* pCutShort) { m_pCutShort = pCutShort; }
    void ReportEntry(const std::string& name, const std::string& reason);
    void ReportContainer(const std::string& reason) {
        ++m_nReports;
        m_visitor.OnUnreadable(m_names, reason);
    }
    // How many results this container has given so far, its nested ones' included.
    uint64_t Reports() const { return m_nReports; }
    const ArchiveLimits& limits() const { return m_limits; }
    const std::string& name() const { return m_name; }

private:
    // How an entry's data ended. Handled: something was reported and the entry is done with.
    enum class Read { End, Full, Error, Limit, Handled };

    Read ReadData(uint8_t* pb, size_t cbWant, size_t& cbGot);
    Read Drain();
    Read Spool(int fdOut, const uint8_t* pbPeek, size_t cbPeek, Digest& digest);
    void OnLinkEntry(const EntryInfo& info);
    void OnOtherEntry(const EntryInfo& info);
    void ReadNested(const uint8_t* pbPeek, size_t cbPeek, bool bWhole, const ContainerProbe& probe);
    void FinishEntry(Read read);
    void CutShort(const std::string& reason);
    void Spend(const std::string& reason);
    void ReportTooDeep();
    void Report(const std::string& reason) { ReportEntry(m_entryName, reason); }

    const ArchiveLimits& m_limits;
    ContainerVisitor& m_visitor;
    EntryNames& m_names;
    const unsigned m_nDepth;
    Budget& m_budget;
    const std::string m_name;

    // What several readings of one container have seen already.
    std::unordered_set<uint64_t> m_links;                     // digests of shortcut bytes judged
    std::set<std::pair<std::string, uint64_t>> m_namedLinks;  // and with their names, in lower case
    std::unordered_set<uint64_t> m_nested;                    // digests of containers looked inside

    Pass m_pass = Pass::Only;
    uint64_t m_nReports = 0;
    bool m_bStop = false;   // the reading is given up (reported)
    bool m_bFatal = false;  // the last failure lost the container
    std::string* m_pCutShort = nullptr;

    EntryData* m_pData = nullptr;  // the entry being read
    std::string m_entryName;
    uint64_t m_cbEntryOut = 0;
    bool m_bRatioApplies = true;  // a shortcut entry is bounded by its read already
    // Containers too deep to open: the first is reported with the count, once, so that a
    // bomb of nested archives does not turn into as many lines.
    uint64_t m_nTooDeep = 0;
    std::string m_firstTooDeep;
};

// Why a container the probe names is not examined at all.
std::string NotExaminedReason(const ContainerProbe& probe);

// Reads the container in this process: the reader process's work. name: the file's path, or
// empty for standard input.
ContainerKind ReadContainerInThisProcess(int fd, const ContainerProbe& probe, const ArchiveLimits& limits,
                                         ContainerVisitor& visitor, const std::string& name);
