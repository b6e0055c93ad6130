#include "tools/lnkscan/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tsk/libtsk.h>
#include <udfread/blockinput.h>
#include <udfread/udfread.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>
#include <set>
#include <unordered_set>

#include "platform/unique_fd.h"
#include "tools/lnkscan/scan.h"

namespace {

constexpr size_t kBlockSize = 64 * 1024;  // one read of the container file
// The compression ratio of an entry is judged once it has given this much.
constexpr uint64_t kRatioFloor = uint64_t(1) << 20;
// Enough of an entry to tell whether it could be a container (volume descriptors included).
constexpr size_t kPeekSize = kProbeSize;

// libarchive's own text when no reader bids for the data.
constexpr const char* kUnrecognized = "Unrecognized archive format";

// The readers: formats that carry files. Left out on purpose: mtree (a list that names files
// on this machine, which the reader would then open), raw and empty (every file would be a
// container), warc.
struct Reader {
    int (*pfnEnable)(struct archive*);
    const char* pszName;
};
constexpr Reader kFormats[] = {
    {archive_read_support_format_zip, "ZIP"},
    {archive_read_support_format_7zip, "7-Zip"},
    {archive_read_support_format_rar, "RAR"},
    {archive_read_support_format_rar5, "RAR 5"},
    {archive_read_support_format_cab, "CAB"},
    {archive_read_support_format_iso9660, "ISO 9660 (its primary tree, with Rock Ridge names, and its Joliet tree)"},
    {archive_read_support_format_tar, "tar"},
    {archive_read_support_format_cpio, "cpio"},
    {archive_read_support_format_xar, "xar"},
    {archive_read_support_format_lha, "LHA"},
    {archive_read_support_format_ar, "ar"},
};
// Read besides libarchive's formats: UDF (libudfread); disk images and their file systems
// (The Sleuth Kit).
constexpr const char* kOtherFormats =
    "UDF, disk images (VHD, VHDX, VMDK, raw; MBR and GPT partitions; FAT, exFAT, NTFS and other file systems)";
// Compressions around them, only those built into the library: a filter that libarchive can
// only offer by starting an external program is never enabled. Not the old .lzma form: it has
// no signature, and its bidder takes a shortcut's own header for one.
constexpr Reader kFilters[] = {
    {archive_read_support_filter_gzip, "gzip"},
    {archive_read_support_filter_bzip2, "bzip2"},
    {archive_read_support_filter_xz, "xz"},
    {archive_read_support_filter_lzip, "lzip"},
    {archive_read_support_filter_zstd, "zstd"},
    {archive_read_support_filter_lz4, "lz4"},
    {archive_read_support_filter_compress, "compress"},
    {archive_read_support_filter_rpm, "rpm"},
};
constexpr size_t kFilterCount = sizeof(kFilters) / sizeof(kFilters[0]);

// Which filters this libarchive has built in (ARCHIVE_OK; ARCHIVE_WARN means "through an
// external program"), asked once on a throwaway reader.
const bool* BuiltInFilters() {
    static const auto* const s_pBuiltIn = [] {
        static bool abBuiltIn[kFilterCount] = {};
        for (size_t i = 0; i < kFilterCount; ++i) {
            struct archive* a = archive_read_new();
            abBuiltIn[i] = a != nullptr && kFilters[i].pfnEnable(a) == ARCHIVE_OK;
            archive_read_free(a);
        }
        return abBuiltIn;
    }();
    return s_pBuiltIn;
}

struct ArchiveDeleter {
    void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveDeleter>;

// Which readers a pass gives the data to.
enum class ReaderSet {
    All,
    AllZipByHeaders,  // every reader, ZIP's by its local headers in file order
    ZipByHeaders,     // ZIP's local headers only (one entry at a central directory's offset)
};

ArchivePtr NewReader(ReaderSet set) {
    ArchivePtr a(archive_read_new());
    if (!a)
        return a;
    if (set == ReaderSet::ZipByHeaders) {
        archive_read_support_format_zip_streamable(a.get());
        return a;
    }
    for (const Reader& format : kFormats) {
        if (set == ReaderSet::AllZipByHeaders && format.pfnEnable == archive_read_support_format_zip)
            archive_read_support_format_zip_streamable(a.get());
        else
            format.pfnEnable(a.get());
    }
    const bool* pbBuiltIn = BuiltInFilters();
    for (size_t i = 0; i < kFilterCount; ++i) {
        if (pbBuiltIn[i])
            kFilters[i].pfnEnable(a.get());
    }
    return a;
}

// The container file as libarchive reads it, from ibBase on (a ZIP entry that its central
// directory places: read from its local header).
struct FdSource {
    int fd;
    off_t ibBase = 0;
    off_t cbFile = 0;  // from ibBase; a skip stops at the end, so that a cut archive is seen as cut
    off_t ibNext = 0;  // from ibBase
    uint8_t ab[kBlockSize];
};

la_ssize_t ReadBlock(struct archive* a, void* pContext, const void** ppBuffer) {
    FdSource* pSource = static_cast<FdSource*>(pContext);
    for (;;) {
        const ssize_t cb = pread(pSource->fd, pSource->ab, sizeof(pSource->ab), pSource->ibBase + pSource->ibNext);
        if (cb >= 0) {
            pSource->ibNext += cb;
            *ppBuffer = pSource->ab;
            return cb;
        }
        if (errno != EINTR) {
            archive_set_error(a, errno, "%s", strerror(errno));
            return ARCHIVE_FATAL;
        }
    }
}

la_int64_t SeekTo(struct archive*, void* pContext, la_int64_t offset, int whence) {
    FdSource* pSource = static_cast<FdSource*>(pContext);
    la_int64_t position = offset;
    if (whence == SEEK_CUR)
        position += pSource->ibNext;
    else if (whence == SEEK_END)
        position += pSource->cbFile;
    if (position < 0)
        return ARCHIVE_FATAL;
    pSource->ibNext = position;
    return position;
}

la_int64_t SkipAhead(struct archive*, void* pContext, la_int64_t request) {
    FdSource* pSource = static_cast<FdSource*>(pContext);
    const la_int64_t cbLeft = pSource->cbFile > pSource->ibNext ? pSource->cbFile - pSource->ibNext : 0;
    const la_int64_t cbSkip = request < cbLeft ? request : cbLeft;
    pSource->ibNext += cbSkip;
    return cbSkip;
}

std::string ErrorText(struct archive* a) {
    if (a == nullptr)
        return "read error in the file system image";
    // The reader's process has a bounded address space: what it could not allocate is that
    // bound reached, whatever words the library gives it.
    if (archive_errno(a) == ENOMEM)
        return "limit reached (memory)";
    const char* psz = archive_error_string(a);
    return psz != nullptr && *psz != '\0' ? psz : "unreadable archive";
}

bool IsUnrecognized(struct archive* a) {
    const char* psz = archive_error_string(a);
    return psz != nullptr && strcmp(psz, kUnrecognized) == 0;
}

// The entry's name as stored, in UTF-8 where the archive tells its character set (the scan
// runs in a UTF-8 locale, so the locale's form is UTF-8); the bytes as they are where it does
// not (they are escaped on output).
std::string EntryName(struct archive_entry* entry) {
    if (const char* psz = archive_entry_pathname(entry))
        return psz;
    if (const char* psz = archive_entry_pathname_utf8(entry))
        return psz;
    return {};
}

// A temporary file for a nested container, gone from the folder as soon as it is made.
int OpenScratch() {
    const char* pszDir = getenv("TMPDIR");
    std::string dir = pszDir != nullptr && *pszDir != '\0' ? pszDir : "/tmp";
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != ENOENT))
        return fd;
    std::string name = dir + "/lnkscan-XXXXXX";
    fd = mkostemp(&name[0], O_CLOEXEC);
    if (fd >= 0)
        unlink(name.c_str());
    return fd;
}

bool WriteAll(int fd, const uint8_t* pb, size_t cb) {
    while (cb > 0) {
        ssize_t cbDone = write(fd, pb, cb);
        if (cbDone < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        pb += cbDone;
        cb -= static_cast<size_t>(cbDone);
    }
    return true;
}

std::string Grouped(uint64_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

// A 64-bit digest of bytes, eight at a time: which bytes were judged or looked inside already,
// when one container is read several times (each tree of an ISO image, a UDF tree before
// them). Equal bytes give equal verdicts, so an entry seen again adds nothing.
class Digest {
public:
    // The same bytes give the same digest however they are split over calls. Four lanes of
    // eight bytes each, mixed independently, so that the processor runs them side by side.
    void Add(const uint8_t* pb, size_t cb) {
        while (cb > 0 && m_cbCarry != 0) {
            m_abCarry[m_cbCarry++] = *pb++;
            --cb;
            if (m_cbCarry == sizeof m_abCarry) {
                Block(m_abCarry);
                m_cbCarry = 0;
            }
        }
        for (; cb >= sizeof m_abCarry; pb += sizeof m_abCarry, cb -= sizeof m_abCarry)
            Block(pb);
        memcpy(m_abCarry, pb, cb);
        m_cbCarry = cb;
    }
    uint64_t value() const {
        Digest last = *this;
        uint8_t ab[sizeof m_abCarry] = {};
        memcpy(ab, m_abCarry, m_cbCarry);
        last.Block(ab);
        uint64_t n = m_cbCarry + (m_nBlocks << 5);
        for (uint64_t lane : last.m_an)
            n = (n ^ lane) * kPrime, n ^= n >> 31;
        return n;
    }

private:
    static constexpr uint64_t kPrime = 0x9E3779B97F4A7C15ull;
    void Block(const uint8_t* pb) {
        for (size_t i = 0; i < 4; ++i) {
            uint64_t w;
            memcpy(&w, pb + 8 * i, 8);
            m_an[i] = (m_an[i] ^ w) * kPrime;
            m_an[i] ^= m_an[i] >> 29;
        }
        ++m_nBlocks;
    }
    uint64_t m_an[4] = {1, 2, 3, 4};
    uint64_t m_nBlocks = 0;
    uint8_t m_abCarry[32] = {};
    size_t m_cbCarry = 0;
};

uint16_t Le16(const uint8_t* pb) { return static_cast<uint16_t>(pb[0] | (pb[1] << 8)); }
uint32_t Le32(const uint8_t* pb) { return Le16(pb) | (static_cast<uint32_t>(Le16(pb + 2)) << 16); }
uint64_t Le64(const uint8_t* pb) { return Le32(pb) | (static_cast<uint64_t>(Le32(pb + 4)) << 32); }

bool ReadAt(int fd, uint8_t* pb, size_t cb, off_t offset) {
    size_t cbDone = 0;
    while (cbDone < cb) {
        const ssize_t n = pread(fd, pb + cbDone, cb - cbDone, offset + static_cast<off_t>(cbDone));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        cbDone += static_cast<size_t>(n);
    }
    return true;
}

// One record of a ZIP's central directory: the name the directory gives, and where the
// entry's local header lies.
struct CentralEntry {
    std::string name;
    uint64_t ibLocal;
};

// The central directory as Windows and unzip read it: from the end record (ZIP64's where the
// record says so). False when there is none to read.
bool ReadCentralDirectory(int fd, uint64_t cbFile, std::vector<CentralEntry>& entries, std::string& error) {
    std::vector<uint8_t> tail(static_cast<size_t>(cbFile < kZipTailSize ? cbFile : kZipTailSize));
    if (tail.size() < 22 || !ReadAt(fd, tail.data(), tail.size(), static_cast<off_t>(cbFile - tail.size())))
        return false;
    size_t iEnd = tail.size();
    for (size_t i = tail.size() - 22 + 1; i-- > 0;) {
        if (Le32(&tail[i]) == 0x06054B50 && i + 22 + Le16(&tail[i + 20]) == tail.size()) {
            iEnd = i;
            break;
        }
    }
    if (iEnd == tail.size())
        return false;
    const uint64_t ibTail = cbFile - tail.size();
    uint64_t nEntries = Le16(&tail[iEnd + 10]);
    uint64_t cbDir = Le32(&tail[iEnd + 12]);
    uint64_t ibDir = Le32(&tail[iEnd + 16]);
    if (iEnd >= 20 && Le32(&tail[iEnd - 20]) == 0x07064B50) {
        uint8_t ab[56];
        const uint64_t ibRecord = Le64(&tail[iEnd - 20 + 8]);
        if (ibRecord + sizeof ab <= cbFile && ReadAt(fd, ab, sizeof ab, static_cast<off_t>(ibRecord)) &&
            Le32(ab) == 0x06064B50) {
            nEntries = Le64(ab + 32);
            cbDir = Le64(ab + 40);
            ibDir = Le64(ab + 48);
        }
    }
    // A directory that does not lie where the end record says (a stub in front that the
    // offsets do not count) is found just before the end record.
    const uint64_t ibEndRecord = ibTail + iEnd;
    if (ibDir + cbDir > ibEndRecord)
        ibDir = ibEndRecord >= cbDir ? ibEndRecord - cbDir : 0;
    if (cbDir > (uint64_t(64) << 20)) {
        error = "central directory larger than 64 MiB";
        return false;
    }
    std::vector<uint8_t> dir(static_cast<size_t>(cbDir));
    if (!ReadAt(fd, dir.data(), dir.size(), static_cast<off_t>(ibDir))) {
        error = "central directory cut short";
        return false;
    }
    (void)nEntries;  // the records are read as they stand, whatever the end record counts
    for (size_t i = 0; i + 46 <= dir.size();) {
        if (Le32(&dir[i]) != 0x02014B50)
            break;
        const size_t cbName = Le16(&dir[i + 28]), cbExtra = Le16(&dir[i + 30]), cbComment = Le16(&dir[i + 32]);
        if (i + 46 + cbName + cbExtra + cbComment > dir.size())
            break;
        CentralEntry entry;
        entry.name.assign(reinterpret_cast<const char*>(&dir[i + 46]), cbName);
        entry.ibLocal = Le32(&dir[i + 42]);
        if (entry.ibLocal == 0xFFFFFFFF) {
            // ZIP64: the extra field holds the sizes that overflowed, in order, then the offset.
            for (size_t k = i + 46 + cbName; k + 4 <= i + 46 + cbName + cbExtra;) {
                const size_t cbField = Le16(&dir[k + 2]);
                if (Le16(&dir[k]) == 1) {
                    size_t iValue = k + 4;
                    if (Le32(&dir[i + 24]) == 0xFFFFFFFF)
                        iValue += 8;
                    if (Le32(&dir[i + 20]) == 0xFFFFFFFF)
                        iValue += 8;
                    if (iValue + 8 <= k + 4 + cbField)
                        entry.ibLocal = Le64(&dir[iValue]);
                }
                k += 4 + cbField;
            }
        }
        // A backslash is a folder separator, as Windows extracts it.
        for (char& ch : entry.name) {
            if (ch == '\\')
                ch = '/';
        }
        entries.push_back(std::move(entry));
        i += 46 + cbName + cbExtra + cbComment;
    }
    return true;
}

// The budget of one outer file, shared by everything nested in it.
struct Budget {
    uint64_t cbOut = 0;     // decompressed, skipped bytes included
    uint64_t nEntries = 0;  // entries met
    bool bSpent = false;    // a limit was reached: nothing more is read
    std::string spentReason;
};

// What several readings of one container have seen already.
struct Seen {
    std::unordered_set<uint64_t> links;                     // digests of shortcut bytes judged
    std::set<std::pair<std::string, uint64_t>> namedLinks;  // and with their names, in lower case
    std::unordered_set<uint64_t> nested;                    // digests of containers looked inside
    std::vector<int64_t> zipHeaders;                        // ZIP: local headers read in file order
};

// One reading of a container: its reader, its budget, and where its entries are reported.
class Level {
public:
    Level(const ArchiveLimits& limits, ContainerVisitor& visitor, EntryNames& names, unsigned nDepth, Budget& budget)
        : m_limits(limits), m_visitor(visitor), m_names(names), m_nDepth(nDepth), m_budget(budget) {}

    ContainerKind Scan(int fd, const ContainerProbe& probe);

private:
    // How an entry's data ended.
    // Handled: something was reported and the entry is done with.
    enum class Read { End, Full, Error, Limit, Handled };
    // Which reading of the container this is.
    enum class Pass { Only, First, Again, ZipHeaders, ZipCentral };

    ContainerKind RunPass(int fd, off_t ibBase, ReaderSet readers, Pass pass, const char* pszIsoOption = nullptr);
    bool ReadCentralDirectory(int fd);
    void BeginTreePass(Pass pass);
    void ScanUdf(int fd);
    bool ScanDisk(int fd, const ContainerProbe& probe);
    void ScanFileSystem(TSK_FS_INFO* fs, const std::string& prefix);
    static TSK_WALK_RET_ENUM OnDiskFile(TSK_FS_FILE* file, const char* pszPath, void* pContext);
    std::string m_diskPrefix;
    void ScanUdfFolder(struct udfread* udf, UDFDIR* dir, const std::string& prefix, unsigned nLevel);

    Read ReadData(uint8_t* pb, size_t cbWant, size_t& cbGot);
    Read Drain();
    Read Spool(int fdOut, const uint8_t* pbPeek, size_t cbPeek, Digest& digest);

    void OnEntry(struct archive_entry* entry);
    void OnLinkEntry(struct archive_entry* entry);
    void OnOtherEntry(struct archive_entry* entry);
    void ScanNested(const uint8_t* pbPeek, size_t cbPeek, const ContainerProbe& probe);
    void FinishEntry(Read read);
    bool CountEntry();
    void Spend(const std::string& reason) {
        m_budget.bSpent = true;
        m_budget.spentReason = reason;
        ReportContainer(reason);
        m_bStop = true;
    }

    void ReportEntry(const std::string& reason) {
        m_names.push_back(m_entryName);
        m_visitor.OnUnreadable(m_names, reason);
        m_names.pop_back();
    }
    void ReportContainer(const std::string& reason) { m_visitor.OnUnreadable(m_names, reason); }

    const ArchiveLimits& m_limits;
    ContainerVisitor& m_visitor;
    EntryNames& m_names;
    const unsigned m_nDepth;
    Budget& m_budget;
    Seen m_seen;
    Pass m_pass = Pass::Only;
    // ZIP by its central directory: the names the directory gives the entry being read, with
    // its local header's own name; empty otherwise.
    std::vector<std::string> m_alsoNamed;
    std::string m_headersError;  // how reading by the local headers ended, if not at the end

    ArchivePtr m_archive;
    std::unique_ptr<FdSource> m_source;
    UDFFILE* m_udfFile = nullptr;       // the UDF tree's file being read, instead of an archive entry
    TSK_FS_FILE* m_diskFile = nullptr;  // a disk image's file being read (The Sleuth Kit)
    const struct Tsk* m_pTsk = nullptr;
    TSK_OFF_T m_ibDiskFile = 0;
    int m_nFormat = 0;
    // Readers that can pass over an entry without decompressing it (by its stored size, with
    // a seek); for the others every byte passed over is read here, under the limits.
    bool m_bCheapSkip = false;
    // Formats whose entries share compressed blocks (7-Zip, RAR, CAB): the bytes one entry
    // took from the file cannot be told, and its ratio is measured against the whole file.
    bool m_bSolid = false;
    bool m_bStop = false;   // the container is given up (reported)
    bool m_bFatal = false;  // the last error lost the container

    std::string m_entryName;
    uint64_t m_cbEntryOut = 0;
    uint64_t m_cbEntryMax = UINT64_MAX;  // xar: its declared size, past which its reader pads
    la_int64_t m_cbEntryInStart = 0;
    bool m_bRatioApplies = true;  // a shortcut entry is bounded by its read already
    // Containers too deep to open: the first is reported with the count, once, so that a
    // bomb of nested archives does not turn into as many lines.
    uint64_t m_nTooDeep = 0;
    std::string m_firstTooDeep;
};

std::string NotExaminedReason(const ContainerProbe& probe) {
    if (probe.sign == ContainerSign::MultiVolume)
        return std::string("part of a multi-volume archive (") + probe.pszKind + "), not examined";
    return std::string("disk image of a kind not read (") + probe.pszKind + "), not examined";
}

ContainerKind Level::Scan(int fd, const ContainerProbe& probe) {
    switch (probe.sign) {
    case ContainerSign::None: return ContainerKind::NotContainer;
    case ContainerSign::MultiVolume: ReportContainer(NotExaminedReason(probe)); return ContainerKind::Container;
    case ContainerSign::DiskImage:
        if (!probe.bUdf) {
            if (!ScanDisk(fd, probe))
                ReportContainer(NotExaminedReason(probe));
            return ContainerKind::Container;
        }
        break;
    case ContainerSign::Archive:
    case ContainerSign::Stub: break;
    }
    if (probe.bUdf) {
        // Windows reads the UDF tree of a bridge image; other tools its ISO 9660 trees. Each
        // is read, and an entry seen in one is not judged again in another.
        ScanUdf(fd);
        if (!probe.bIso9660 || m_budget.bSpent)
            return ContainerKind::Container;
        RunPass(fd, 0, ReaderSet::All, Pass::Again, "joliet");
        if (probe.bJoliet && !m_budget.bSpent)
            RunPass(fd, 0, ReaderSet::All, Pass::Again, "rockridge");
        return ContainerKind::Container;
    }
    if (probe.bIso9660) {
        // The primary tree (under its Rock Ridge names where it has them: the same records,
        // so the plain names add no file), then the Joliet tree where there is one.
        if (RunPass(fd, 0, ReaderSet::All, Pass::First, "joliet") == ContainerKind::NotContainer) {
            ReportContainer("no reader took this ISO 9660 image, not examined");
            return ContainerKind::Container;
        }
        if (probe.bJoliet && !m_budget.bSpent)
            RunPass(fd, 0, ReaderSet::All, Pass::Again, "rockridge");
        return ContainerKind::Container;
    }
    const bool bZipAtStart = probe.sign == ContainerSign::Archive && std::string(probe.pszKind) == "ZIP";
    if (bZipAtStart) {
        // Its local headers in file order, as unzip and Python read a stream, then its
        // central directory, as Windows and 7-Zip do. Where the headers end in an error, the
        // directory still leads to the entries after it; where there is no directory, the
        // error stands.
        const ContainerKind kind = RunPass(fd, 0, ReaderSet::AllZipByHeaders, Pass::ZipHeaders);
        std::sort(m_seen.zipHeaders.begin(), m_seen.zipHeaders.end());
        const bool bDirectory = !m_budget.bSpent && ReadCentralDirectory(fd);
        if (!bDirectory && !m_headersError.empty())
            ReportContainer(m_headersError);
        else if (!bDirectory && kind == ContainerKind::NotContainer && !m_budget.bSpent)
            ReportContainer("no reader took this ZIP file, not examined");
        return ContainerKind::Container;
    }
    const ContainerKind kind = RunPass(fd, 0, ReaderSet::All, Pass::Only);
    if (kind == ContainerKind::NotContainer && probe.bStrong) {
        ReportContainer(std::string("no reader took this ") + probe.pszKind + " file, not examined");
        return ContainerKind::Container;
    }
    return kind;
}

ContainerKind Level::RunPass(int fd, off_t ibBase, ReaderSet readers, Pass pass, const char* pszIsoOption) {
    m_pass = pass;
    m_bStop = false;
    m_bFatal = false;
    m_archive = NewReader(readers);
    m_source = std::make_unique<FdSource>();
    m_source->fd = fd;
    m_source->ibBase = ibBase;
    struct stat status = {};
    m_source->cbFile = fstat(fd, &status) == 0 && status.st_size > ibBase ? status.st_size - ibBase : 0;
    struct archive* a = m_archive.get();
    if (!a) {
        ReportContainer("out of memory");
        return ContainerKind::Container;
    }
    if (pszIsoOption != nullptr) {
        // Each tree of an ISO image is read in its own pass: the option turns the other off.
        archive_read_set_format_option(a, "iso9660", pszIsoOption, nullptr);
    }
    archive_read_set_read_callback(a, ReadBlock);
    if (readers != ReaderSet::ZipByHeaders)
        archive_read_set_seek_callback(a, SeekTo);
    archive_read_set_skip_callback(a, SkipAhead);
    archive_read_set_callback_data(a, m_source.get());
    if (archive_read_open1(a) != ARCHIVE_OK) {
        if (pass == Pass::ZipCentral) {
            m_entryName = m_alsoNamed.front();
            ReportEntry("its central directory entry leads to no readable local header");
            return ContainerKind::Container;
        }
        if (IsUnrecognized(a))
            return ContainerKind::NotContainer;
        ReportContainer(ErrorText(a));
        return ContainerKind::Container;
    }

    bool bFirst = true;
    while (!m_bStop && !m_budget.bSpent) {
        struct archive_entry* entry = nullptr;
        int r = archive_read_next_header(a, &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (bFirst && r < ARCHIVE_WARN && IsUnrecognized(a))
            return ContainerKind::NotContainer;
        if (bFirst) {
            bFirst = false;
            m_nFormat = archive_format(a) & ARCHIVE_FORMAT_BASE_MASK;
            const bool bPlainStream = archive_filter_count(a) <= 1;
            m_bCheapSkip = bPlainStream && (m_nFormat == ARCHIVE_FORMAT_ZIP || m_nFormat == ARCHIVE_FORMAT_ISO9660 ||
                                            m_nFormat == ARCHIVE_FORMAT_TAR || m_nFormat == ARCHIVE_FORMAT_CPIO ||
                                            m_nFormat == ARCHIVE_FORMAT_AR || m_nFormat == ARCHIVE_FORMAT_XAR ||
                                            m_nFormat == ARCHIVE_FORMAT_LHA);
            m_bSolid = m_nFormat == ARCHIVE_FORMAT_7ZIP || m_nFormat == ARCHIVE_FORMAT_RAR ||
                       m_nFormat == ARCHIVE_FORMAT_RAR_V5 || m_nFormat == ARCHIVE_FORMAT_CAB;
        }
        if (r == ARCHIVE_FATAL) {
            if (pass == Pass::ZipHeaders)
                m_headersError = ErrorText(a);
            else if (pass != Pass::ZipCentral)
                ReportContainer(ErrorText(a));
            else if (!m_alsoNamed.empty()) {
                m_entryName = m_alsoNamed.front();
                ReportEntry("its central directory entry leads to no readable local header: " + ErrorText(a));
            }
            break;
        }
        if (!CountEntry())
            break;
        m_entryName = entry != nullptr ? EntryName(entry) : std::string();
        if (pass == Pass::ZipHeaders)
            m_seen.zipHeaders.push_back(archive_read_header_position(a));
        if (r == ARCHIVE_FAILED) {
            // This entry is lost, the reader can go on with the next.
            ReportEntry(ErrorText(a));
            continue;
        }
        OnEntry(entry);
        if (pass == Pass::ZipCentral)
            break;  // one entry from its local header on
    }
    if (m_nTooDeep > 0) {
        std::string reason =
            "limit reached: containers nested deeper than " + std::to_string(m_limits.nMaxDepth) + " (--max-depth)";
        if (m_nTooDeep > 1)
            reason += ", this and " + Grouped(m_nTooDeep - 1) + " more in the same container";
        m_entryName = m_firstTooDeep;
        ReportEntry(reason);
        m_nTooDeep = 0;
    }
    return ContainerKind::Container;
}

bool Level::CountEntry() {
    if (++m_budget.nEntries > m_limits.nMaxEntries) {
        Spend("limit reached: more than " + Grouped(m_limits.nMaxEntries) + " entries (--max-entries)");
        return false;
    }
    return true;
}

// After the local headers in file order, the central directory: an entry that only the
// directory names (inside another's data, after a damaged one), or that it names otherwise
// than its local header does, is read from its local header and judged under each name.
bool Level::ReadCentralDirectory(int fd) {
    struct stat status = {};
    if (fstat(fd, &status) != 0)
        return false;
    std::vector<CentralEntry> entries;
    std::string error;
    if (!::ReadCentralDirectory(fd, static_cast<uint64_t>(status.st_size), entries, error)) {
        if (!error.empty())
            ReportContainer(error);
        return false;
    }
    for (const CentralEntry& central : entries) {
        if (m_budget.bSpent)
            return true;
        uint8_t abHeader[30];
        std::string localName;
        const bool bHeader = central.ibLocal + sizeof abHeader <= static_cast<uint64_t>(status.st_size) &&
                             ReadAt(fd, abHeader, sizeof abHeader, static_cast<off_t>(central.ibLocal)) &&
                             Le32(abHeader) == 0x04034B50;
        if (bHeader) {
            localName.resize(Le16(abHeader + 26));
            if (!ReadAt(fd, reinterpret_cast<uint8_t*>(&localName[0]), localName.size(),
                        static_cast<off_t>(central.ibLocal + 30)))
                localName.clear();
            for (char& ch : localName) {
                if (ch == '\\')
                    ch = '/';
            }
        }
        const bool bReadInOrder = std::binary_search(m_seen.zipHeaders.begin(), m_seen.zipHeaders.end(),
                                                     static_cast<int64_t>(central.ibLocal));
        const bool bSameName = localName == central.name;
        if (bReadInOrder && (bSameName || !HasLinkExtension(central.name)))
            continue;
        if (!bHeader) {
            if (HasLinkExtension(central.name) || !bReadInOrder) {
                m_entryName = central.name;
                ReportEntry("its central directory entry leads to no local header");
            }
            continue;
        }
        m_alsoNamed.clear();
        m_alsoNamed.push_back(central.name);
        // Read in order under its local name already: only the directory's name is new.
        if (!bReadInOrder && !bSameName)
            m_alsoNamed.push_back(localName);
        RunPass(fd, static_cast<off_t>(central.ibLocal), ReaderSet::ZipByHeaders, Pass::ZipCentral);
        m_alsoNamed.clear();
    }
    return true;
}

// The UDF tree, read with libudfread from 2,048-byte blocks of the file.
struct UdfInput {
    udfread_block_input input;  // first: libudfread hands back a pointer to it
    int fd;
    uint32_t nBlocks;
};

int UdfReadBlocks(udfread_block_input* pInput, uint32_t lba, void* pv, uint32_t nBlocks, int) {
    UdfInput* p = reinterpret_cast<UdfInput*>(pInput);
    size_t cbDone = 0;
    const size_t cb = size_t(nBlocks) * UDF_BLOCK_SIZE;
    while (cbDone < cb) {
        const ssize_t n =
            pread(p->fd, static_cast<uint8_t*>(pv) + cbDone, cb - cbDone, off_t(lba) * UDF_BLOCK_SIZE + off_t(cbDone));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        cbDone += static_cast<size_t>(n);
    }
    return static_cast<int>(cbDone / UDF_BLOCK_SIZE);
}

uint32_t UdfBlockCount(udfread_block_input* pInput) { return reinterpret_cast<UdfInput*>(pInput)->nBlocks; }

struct UdfCloser {
    void operator()(udfread* p) const { udfread_close(p); }
    void operator()(UDFDIR* p) const { udfread_closedir(p); }
    void operator()(UDFFILE* p) const { udfread_file_close(p); }
    void operator()(struct archive_entry* p) const { archive_entry_free(p); }
};

// A pass that reads a file system's tree itself (UDF, a disk image) rather than through a
// libarchive reader: no reader, entries passed over cheaply, none solid.
void Level::BeginTreePass(Pass pass) {
    m_pass = pass;
    m_archive.reset();
    m_source.reset();
    m_nFormat = 0;
    m_bCheapSkip = true;
    m_bSolid = false;
    m_bStop = false;
}

// Folders deeper than this in a UDF tree are not followed (and said so).
constexpr unsigned kMaxUdfFolderDepth = 64;

void Level::ScanUdf(int fd) {
    BeginTreePass(Pass::First);
    struct stat status = {};
    UdfInput input = {};
    input.input.read = UdfReadBlocks;
    input.input.size = UdfBlockCount;
    input.fd = fd;
    input.nBlocks = fstat(fd, &status) == 0 ? static_cast<uint32_t>(status.st_size / UDF_BLOCK_SIZE) : 0;
    std::unique_ptr<udfread, UdfCloser> udf(udfread_init());
    if (!udf || udfread_open_input(udf.get(), &input.input) < 0) {
        ReportContainer("UDF volume could not be read, not examined");
        return;
    }
    std::unique_ptr<UDFDIR, UdfCloser> root(udfread_opendir(udf.get(), "/"));
    if (!root) {
        ReportContainer("UDF root folder could not be read, not examined");
        return;
    }
    ScanUdfFolder(udf.get(), root.get(), "", 0);
}

void Level::ScanUdfFolder(struct udfread* udf, UDFDIR* dir, const std::string& prefix, unsigned nLevel) {
    struct udfread_dirent dirent;
    while (!m_bStop && !m_budget.bSpent && udfread_readdir(dir, &dirent) != nullptr) {
        const std::string name = dirent.d_name != nullptr ? dirent.d_name : "";
        if (name == "." || name == "..")
            continue;
        if (!CountEntry())
            return;
        const std::string path = prefix + name;
        m_entryName = path;
        if (dirent.d_type == UDF_DT_DIR) {
            if (nLevel + 1 >= kMaxUdfFolderDepth) {
                ReportEntry("folders nested deeper than " + std::to_string(kMaxUdfFolderDepth) + ", not read");
                continue;
            }
            std::unique_ptr<UDFDIR, UdfCloser> sub(udfread_opendir_at(dir, name.c_str()));
            if (!sub) {
                ReportEntry("UDF folder could not be read");
                continue;
            }
            ScanUdfFolder(udf, sub.get(), path + "/", nLevel + 1);
            continue;
        }
        std::unique_ptr<UDFFILE, UdfCloser> file(udfread_file_openat(dir, name.c_str()));
        if (!file) {
            ReportEntry("UDF file could not be read");
            continue;
        }
        std::unique_ptr<struct archive_entry, UdfCloser> entry(archive_entry_new());
        if (!entry) {
            ReportEntry("out of memory");
            continue;
        }
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_size(entry.get(), udfread_file_size(file.get()));
        m_udfFile = file.get();
        OnEntry(entry.get());
        m_udfFile = nullptr;
        m_entryName = path;
    }
}

#define LNKSCAN_TSK_FUNCTIONS                                                                                          \
    LNKSCAN_TSK(tsk_error_get)                                                                                         \
    LNKSCAN_TSK(tsk_error_reset) LNKSCAN_TSK(tsk_fs_close) LNKSCAN_TSK(tsk_fs_dir_walk) LNKSCAN_TSK(tsk_fs_file_read)  \
        LNKSCAN_TSK(tsk_fs_open_img) LNKSCAN_TSK(tsk_fs_open_vol) LNKSCAN_TSK(tsk_img_close) LNKSCAN_TSK(tsk_vs_close) \
            LNKSCAN_TSK(tsk_vs_open) LNKSCAN_TSK(tsk_vs_part_get) LNKSCAN_TSK(tsk_img_open_utf8_sing)

// The Sleuth Kit, loaded by the reader process that meets a disk image, not by lnkscan at its
// start: its own libraries (image formats, hashes, a database) would cost every run
// milliseconds of loading.
struct Tsk {
#define LNKSCAN_TSK(name) decltype(&::name) name = nullptr;
    LNKSCAN_TSK_FUNCTIONS
#undef LNKSCAN_TSK
};

const Tsk* LoadTsk() {
    static const Tsk* const s_pTsk = []() -> const Tsk* {
        void* pLibrary = dlopen(LNKSCAN_LIBTSK, RTLD_NOW | RTLD_LOCAL);
        if (pLibrary == nullptr)
            return nullptr;
        static Tsk tsk;
        bool bAll = true;
#define LNKSCAN_TSK(name)                                                                                              \
    tsk.name = reinterpret_cast<decltype(&::name)>(dlsym(pLibrary, #name));                                            \
    bAll = bAll && tsk.name != nullptr;
        LNKSCAN_TSK_FUNCTIONS
#undef LNKSCAN_TSK
        return bAll ? &tsk : nullptr;
    }();
    return s_pTsk;
}

// Disk images (VHD and VHDX through libvhdi, VMDK through libvmdk, raw images) with their
// partition tables (MBR, GPT) and file systems (FAT, exFAT, NTFS, ext, HFS+ and others), read
// with The Sleuth Kit: the files Windows would show once the image is mounted, deleted ones
// left out. False when nothing of the image could be read.
bool Level::ScanDisk(int fd, const ContainerProbe& probe) {
    (void)probe;
    BeginTreePass(Pass::Only);
    m_pTsk = LoadTsk();
    if (m_pTsk == nullptr)
        return false;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    TSK_IMG_INFO* img = m_pTsk->tsk_img_open_utf8_sing(path.c_str(), TSK_IMG_TYPE_DETECT, 0);
    if (img == nullptr) {
        m_pTsk->tsk_error_reset();
        return false;
    }
    bool bAny = false;
    if (TSK_VS_INFO* vs = m_pTsk->tsk_vs_open(img, 0, TSK_VS_TYPE_DETECT)) {
        for (TSK_PNUM_T i = 0; i < vs->part_count && !m_bStop && !m_budget.bSpent; ++i) {
            const TSK_VS_PART_INFO* part = m_pTsk->tsk_vs_part_get(vs, i);
            if (part == nullptr || (part->flags & TSK_VS_PART_FLAG_ALLOC) == 0)
                continue;
            bAny = true;
            const std::string prefix = "partition " + std::to_string(part->addr);
            if (TSK_FS_INFO* fs = m_pTsk->tsk_fs_open_vol(part, TSK_FS_TYPE_DETECT)) {
                ScanFileSystem(fs, prefix + "/");
                m_pTsk->tsk_fs_close(fs);
            } else {
                m_pTsk->tsk_error_reset();
                m_entryName = prefix;
                ReportEntry(std::string("file system of a kind not read (") + (part->desc ? part->desc : "?") +
                            "), not examined");
            }
        }
        m_pTsk->tsk_vs_close(vs);
    } else {
        m_pTsk->tsk_error_reset();
        if (TSK_FS_INFO* fs = m_pTsk->tsk_fs_open_img(img, 0, TSK_FS_TYPE_DETECT)) {
            bAny = true;
            ScanFileSystem(fs, "");
            m_pTsk->tsk_fs_close(fs);
        } else {
            m_pTsk->tsk_error_reset();
        }
    }
    m_pTsk->tsk_img_close(img);
    return bAny;
}

void Level::ScanFileSystem(TSK_FS_INFO* fs, const std::string& prefix) {
    m_diskPrefix = prefix;
    if (m_pTsk->tsk_fs_dir_walk(
            fs, fs->root_inum,
            static_cast<TSK_FS_DIR_WALK_FLAG_ENUM>(TSK_FS_DIR_WALK_FLAG_RECURSE | TSK_FS_DIR_WALK_FLAG_ALLOC),
            OnDiskFile, this) != 0 &&
        !m_bStop && !m_budget.bSpent) {
        m_entryName = prefix.empty() ? std::string("/") : prefix;
        ReportEntry(std::string("file system not read to its end: ") +
                    (m_pTsk->tsk_error_get() ? m_pTsk->tsk_error_get() : "error"));
        m_pTsk->tsk_error_reset();
    }
}

TSK_WALK_RET_ENUM Level::OnDiskFile(TSK_FS_FILE* file, const char* pszPath, void* pContext) {
    Level& level = *static_cast<Level*>(pContext);
    (void)level.m_pTsk;
    if (level.m_bStop || level.m_budget.bSpent)
        return TSK_WALK_STOP;
    if (file->name == nullptr || file->meta == nullptr || file->meta->type != TSK_FS_META_TYPE_REG)
        return TSK_WALK_CONT;
    // NTFS's own metadata files ($MFT, $Boot, $Extend\...): no file a user can open.
    const bool bRoot = pszPath == nullptr || *pszPath == '\0';
    const char* pszTop = bRoot ? file->name->name : pszPath;
    if (file->fs_info != nullptr && TSK_FS_TYPE_ISNTFS(file->fs_info->ftype) && pszTop[0] == '$')
        return TSK_WALK_CONT;
    if (!level.CountEntry())
        return TSK_WALK_STOP;
    const std::string path = level.m_diskPrefix + (pszPath != nullptr ? pszPath : "") + file->name->name;
    std::unique_ptr<struct archive_entry, UdfCloser> entry(archive_entry_new());
    if (!entry)
        return TSK_WALK_STOP;
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_size(entry.get(), file->meta->size);
    level.m_entryName = path;
    level.m_diskFile = file;
    level.m_ibDiskFile = 0;
    level.OnEntry(entry.get());
    level.m_diskFile = nullptr;
    return TSK_WALK_CONT;
}

void Level::OnEntry(struct archive_entry* entry) {
    if (m_pass == Pass::ZipCentral) {
        // The names the central directory and the local header give this entry: judged as a
        // shortcut under each that ends in .lnk; looked inside otherwise.
        for (const std::string& name : m_alsoNamed) {
            if (HasLinkExtension(name)) {
                m_entryName = name;
                break;
            }
        }
        if (!HasLinkExtension(m_entryName) && !m_alsoNamed.empty())
            m_entryName = m_alsoNamed.front();
    }
    const bool bLinkName = HasLinkExtension(m_entryName);
    const unsigned nType = archive_entry_filetype(entry);
    if (const char* pszTarget = archive_entry_symlink(entry)) {
        // Extracted, it is a link to a path on the machine that extracts it: nothing to judge
        // here, and nothing to call harmless either.
        if (bLinkName)
            ReportEntry(std::string("symbolic link to ") + pszTarget + ", not judged");
        FinishEntry(Read::Full);
        return;
    }
    const bool bHasData = archive_entry_size_is_set(entry) == 0 || archive_entry_size(entry) > 0;
    if (const char* pszTarget = archive_entry_hardlink(entry)) {
        // A hard link that carries data (as bsdtar writes some) is extracted as those bytes
        // under its own name. One that carries none is its target's content: judged under the
        // first name where that ends in .lnk; a shortcut's name given to content stored under
        // another name cannot be judged, that content being behind us in the stream.
        if (!bHasData || archive_entry_size_is_set(entry) == 0) {
            if (bLinkName && !HasLinkExtension(pszTarget))
                ReportEntry(std::string("hard link to ") + pszTarget + ", not judged");
            return;
        }
    }
    // A folder without data has no content; any other entry that carries data is extracted
    // as a file by Windows' tools and unzip, whatever type its mode bits claim.
    if (nType == AE_IFDIR && !bHasData)
        return;
    if (archive_entry_is_encrypted(entry)) {
        // Passed over, never decrypted (no passphrase is ever given); where the reader cannot
        // reach the next entry without it, it says so.
        if (bLinkName || nType == AE_IFREG)
            ReportEntry(kEncryptedEntry);
        return;
    }
    if (m_entryName.empty()) {
        ReportEntry("entry without a readable name");
        FinishEntry(Read::Full);
        return;
    }
    m_cbEntryOut = 0;
    m_cbEntryMax = UINT64_MAX;
    if (m_nFormat == ARCHIVE_FORMAT_XAR && archive_entry_size_is_set(entry))
        m_cbEntryMax = static_cast<uint64_t>(archive_entry_size(entry));
    m_cbEntryInStart = m_archive ? archive_filter_bytes(m_archive.get(), -1) : 0;
    m_bRatioApplies = !bLinkName;
    if (bLinkName)
        OnLinkEntry(entry);
    else
        OnOtherEntry(entry);
}

Level::Read Level::ReadData(uint8_t* pb, size_t cbWant, size_t& cbGot) {
    cbGot = 0;
    struct archive* a = m_archive.get();
    while (cbGot < cbWant) {
        if (m_cbEntryOut >= m_cbEntryMax)
            return Read::End;
        size_t cbAsk = cbWant - cbGot;
        if (cbAsk > m_cbEntryMax - m_cbEntryOut)
            cbAsk = static_cast<size_t>(m_cbEntryMax - m_cbEntryOut);
        la_ssize_t cb;
        if (m_udfFile != nullptr) {
            cb = udfread_file_read(m_udfFile, pb + cbGot, cbAsk);
        } else if (m_diskFile != nullptr) {
            const TSK_OFF_T cbSize = m_diskFile->meta != nullptr ? m_diskFile->meta->size : 0;
            if (m_ibDiskFile >= cbSize)
                return Read::End;
            if (static_cast<TSK_OFF_T>(cbAsk) > cbSize - m_ibDiskFile)
                cbAsk = static_cast<size_t>(cbSize - m_ibDiskFile);
            cb = m_pTsk->tsk_fs_file_read(m_diskFile, m_ibDiskFile, reinterpret_cast<char*>(pb + cbGot), cbAsk,
                                          TSK_FS_FILE_READ_FLAG_NONE);
            if (cb > 0)
                m_ibDiskFile += cb;
        } else {
            cb = archive_read_data(a, pb + cbGot, cbAsk);
        }
        if (cb == 0)
            return Read::End;
        if (cb < 0) {
            if (cb == ARCHIVE_RETRY && m_udfFile == nullptr && m_diskFile == nullptr)
                continue;
            m_bFatal = cb == ARCHIVE_FATAL;
            return Read::Error;
        }
        cbGot += static_cast<size_t>(cb);
        m_budget.cbOut += static_cast<uint64_t>(cb);
        m_cbEntryOut += static_cast<uint64_t>(cb);
        if (m_budget.cbOut > m_limits.cbMaxBytes) {
            Spend("limit reached: more than " + Grouped(m_limits.cbMaxBytes) +
                  " bytes decompressed (--max-archive-bytes)");
            return Read::Limit;
        }
        // The compressed bytes this entry took from the file so far (what libarchive has
        // consumed, not what it has read ahead), judged once the entry has given enough that
        // a short run of zeros at its start does not decide it. Where entries share blocks,
        // the whole file is the most they can have taken.
        uint64_t cbIn = m_source ? static_cast<uint64_t>(m_source->cbFile) : 1;
        if (!m_bSolid && a != nullptr) {
            const la_int64_t cbConsumed = archive_filter_bytes(m_archive.get(), -1) - m_cbEntryInStart;
            cbIn = cbConsumed > 0 ? static_cast<uint64_t>(cbConsumed) : 1;
        }
        if (cbIn == 0)
            cbIn = 1;
        if (m_bRatioApplies && m_cbEntryOut > kRatioFloor && m_cbEntryOut / cbIn >= m_limits.nMaxRatio) {
            ReportEntry("limit reached: compression ratio of " + Grouped(m_limits.nMaxRatio) +
                        ":1 or more (--max-ratio)");
            if (!m_bCheapSkip) {
                ReportContainer("entries after " + m_entryName + " not read");
                m_bStop = true;
            }
            return Read::Limit;
        }
    }
    return Read::Full;
}

Level::Read Level::Drain() {
    static thread_local uint8_t s_abScratch[kBlockSize];
    for (;;) {
        size_t cbGot = 0;
        Read read = ReadData(s_abScratch, sizeof(s_abScratch), cbGot);
        if (read != Read::Full)
            return read;
    }
}

void Level::FinishEntry(Read read) {
    if (read == Read::Error) {
        ReportEntry(ErrorText(m_archive.get()));
        // After a fatal error the reader gives nothing more; after another, a reader that
        // decompresses what it passes over would do so unchecked. A ZIP's central directory
        // still leads to the entries after it.
        if (m_bFatal || !m_bCheapSkip) {
            if (m_pass == Pass::ZipHeaders)
                m_headersError = "entries after " + m_entryName + " not read";
            else if (m_pass != Pass::ZipCentral)
                ReportContainer("entries after " + m_entryName + " not read");
            m_bStop = true;
        }
        return;
    }
    // Passing over the rest of an entry costs decompressing it for some readers: it is done
    // here, under the budget.
    if (read == Read::Full && !m_bCheapSkip)
        FinishEntry(Drain());
}

void Level::OnLinkEntry(struct archive_entry* entry) {
    static thread_local LinkData s_data;
    size_t cbGot = 0;
    Read read = ReadData(s_data.ab, kLinkReadSize, cbGot);
    if (read == Read::Error && cbGot == 0 && archive_entry_size_is_set(entry) && archive_entry_size(entry) == 0) {
        // An empty entry some compressors cannot end (LZMA in a ZIP as Python writes it): it
        // is empty, as 7-Zip and bsdtar extract it.
        read = Read::End;
    }
    if (read == Read::Error || read == Read::Limit) {
        FinishEntry(read);
        return;
    }
    // A folder or other entry without data is no file when extracted.
    if (cbGot == 0 && archive_entry_filetype(entry) != AE_IFREG) {
        FinishEntry(read);
        return;
    }
    s_data.cbRead = static_cast<uint32_t>(cbGot);
    // Another tree of an image: a shortcut is judged again where its bytes are new, and said
    // again where the tree names it otherwise.
    // Kept only where a container is read more than once.
    const bool bTrees = m_pass == Pass::First || m_pass == Pass::Again;
    std::string folded;
    Digest digest;
    if (bTrees) {
        digest.Add(s_data.ab, cbGot);
        folded = m_entryName;
        for (char& ch : folded)
            ch = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    }
    const bool bNewBytes = bTrees && m_seen.links.insert(digest.value()).second;
    const bool bNewName = bTrees && m_seen.namedLinks.insert({folded, digest.value()}).second;
    if (m_pass != Pass::Again || bNewBytes || bNewName) {
        m_names.push_back(m_entryName);
        m_visitor.OnLink(m_names, s_data);
        m_names.pop_back();
        if (m_pass == Pass::ZipCentral) {
            // Every other shortcut name the entry has is judged the same.
            for (const std::string& name : m_alsoNamed) {
                if (name != m_entryName && HasLinkExtension(name)) {
                    m_names.push_back(name);
                    m_visitor.OnLink(m_names, s_data);
                    m_names.pop_back();
                }
            }
        }
    }
    FinishEntry(read);
}

void Level::OnOtherEntry(struct archive_entry* entry) {
    // One per thread: the peeked bytes are written out before a nested container is read.
    static thread_local uint8_t s_abPeek[kPeekSize];
    size_t cbPeek = 0;
    Read read = ReadData(s_abPeek, kPeekSize, cbPeek);
    if (read == Read::Error && cbPeek == 0 && archive_entry_size_is_set(entry) && archive_entry_size(entry) == 0)
        read = Read::End;
    if (read == Read::Error || read == Read::Limit) {
        FinishEntry(read);
        return;
    }
    const uint64_t cbEntry =
        archive_entry_size_is_set(entry) ? static_cast<uint64_t>(archive_entry_size(entry)) : UINT64_MAX;
    const ContainerProbe probe = ProbeContainer(s_abPeek, cbPeek, read == Read::End ? cbPeek : cbEntry);
    if (probe.sign == ContainerSign::None) {
        FinishEntry(read);
        return;
    }
    if (m_nDepth + 1 > m_limits.nMaxDepth) {
        if (m_nTooDeep++ == 0)
            m_firstTooDeep = m_entryName;
        FinishEntry(read);
        return;
    }
    if (probe.sign == ContainerSign::MultiVolume) {
        ReportEntry(NotExaminedReason(probe));
        FinishEntry(read);
        return;
    }
    ScanNested(s_abPeek, cbPeek, probe);
}

void Level::ScanNested(const uint8_t* pbPeek, size_t cbPeek, const ContainerProbe& probe) {
    UniqueFd scratch(OpenScratch());
    if (scratch.get() < 0) {
        ReportEntry(std::string("no temporary file to look inside: ") + strerror(errno));
        FinishEntry(Read::Full);
        return;
    }
    Digest digest;
    Read read = Spool(scratch.get(), pbPeek, cbPeek, digest);
    if (read != Read::End) {
        FinishEntry(read);
        return;
    }
    // Seen in an earlier reading of this container: looked inside already.
    if ((m_pass == Pass::First || m_pass == Pass::Again) && !m_seen.nested.insert(digest.value()).second &&
        m_pass == Pass::Again)
        return;
    m_names.push_back(m_entryName);
    Level nested(m_limits, m_visitor, m_names, m_nDepth + 1, m_budget);
    nested.Scan(scratch.get(), probe);
    m_names.pop_back();
    if (m_budget.bSpent) {
        // What the nested container spent ends this one too.
        ReportContainer("entries after " + m_entryName + " not read: " + m_budget.spentReason);
        m_bStop = true;
    }
}

Level::Read Level::Spool(int fdOut, const uint8_t* pbPeek, size_t cbPeek, Digest& digest) {
    static thread_local uint8_t s_abChunk[kBlockSize];
    const uint8_t* pb = pbPeek;
    size_t cb = cbPeek;
    Read read = Read::Full;
    for (;;) {
        digest.Add(pb, cb);
        if (!WriteAll(fdOut, pb, cb)) {
            ReportEntry(std::string("temporary file: ") + strerror(errno));
            FinishEntry(read);
            return Read::Handled;
        }
        if (read != Read::Full)
            return read;
        read = ReadData(s_abChunk, sizeof(s_abChunk), cb);
        pb = s_abChunk;
        if (read != Read::Full && read != Read::End)
            return read;
    }
}

// libarchive turns names it knows the character set of into the thread's locale, and drops
// those that do not fit: a shortcut named in UTF-8 would go unseen in the C locale. Each
// thread that reads containers takes a UTF-8 locale of its own once, and keeps it.
void UseUtf8Locale() {
    struct ThreadLocale {
        ThreadLocale() : utf8(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {
            if (utf8 != static_cast<locale_t>(0))
                uselocale(utf8);
        }
        ~ThreadLocale() {
            if (utf8 != static_cast<locale_t>(0)) {
                uselocale(LC_GLOBAL_LOCALE);
                freelocale(utf8);
            }
        }
        locale_t utf8;
    };
    static thread_local ThreadLocale s_locale;
}

}  // namespace

namespace {

// The reader runs in a child process: its memory and CPU time are bounded by the system, and
// a fault inside a parsing library ends that process only. It reports through a pipe; the
// parent judges what it reports, with the same visitor.
enum class Message : uint8_t { Link = 1, Unreadable = 2, Done = 3 };
constexpr unsigned kChildCpuSeconds = 600;
constexpr const char* kMemoryLimit = "limit reached (memory)";

class PipeWriter final : public ContainerVisitor {
public:
    explicit PipeWriter(int fd) : m_fd(fd) {}
    void OnLink(const EntryNames& names, LinkData& data) override {
        Begin(Message::Link, names);
        Put32(data.cbRead);
        Put(data.ab, data.cbRead);
    }
    void OnUnreadable(const EntryNames& names, const std::string& reason) override {
        Begin(Message::Unreadable, names);
        Put32(static_cast<uint32_t>(reason.size()));
        Put(reinterpret_cast<const uint8_t*>(reason.data()), reason.size());
    }
    void Done(ContainerKind kind) {
        const uint8_t ab[2] = {static_cast<uint8_t>(Message::Done), static_cast<uint8_t>(kind)};
        Put(ab, sizeof ab);
        Flush();
    }

private:
    void Begin(Message type, const EntryNames& names) {
        const uint8_t b = static_cast<uint8_t>(type);
        Put(&b, 1);
        Put32(static_cast<uint32_t>(names.size()));
        for (const std::string& name : names) {
            Put32(static_cast<uint32_t>(name.size()));
            Put(reinterpret_cast<const uint8_t*>(name.data()), name.size());
        }
    }
    void Put32(uint32_t n) {
        const uint8_t ab[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
        Put(ab, 4);
    }
    void Put(const uint8_t* pb, size_t cb) {
        while (cb > 0) {
            const size_t cbRoom = sizeof m_ab - m_cb;
            const size_t cbNow = cb < cbRoom ? cb : cbRoom;
            memcpy(m_ab + m_cb, pb, cbNow);
            m_cb += cbNow;
            pb += cbNow;
            cb -= cbNow;
            if (m_cb == sizeof m_ab)
                Flush();
        }
    }
    void Flush() {
        if (!WriteAll(m_fd, m_ab, m_cb))
            _exit(4);  // the parent is gone
        m_cb = 0;
    }

    int m_fd;
    size_t m_cb = 0;
    uint8_t m_ab[16 * 1024];
};

class PipeReader {
public:
    explicit PipeReader(int fd) : m_fd(fd) {}
    bool Get(uint8_t* pb, size_t cb) {
        while (cb > 0) {
            if (m_i == m_cb) {
                ssize_t n;
                do
                    n = read(m_fd, m_ab, sizeof m_ab);
                while (n < 0 && errno == EINTR);
                if (n <= 0)
                    return false;
                m_i = 0;
                m_cb = static_cast<size_t>(n);
            }
            const size_t cbNow = cb < m_cb - m_i ? cb : m_cb - m_i;
            memcpy(pb, m_ab + m_i, cbNow);
            m_i += cbNow;
            pb += cbNow;
            cb -= cbNow;
        }
        return true;
    }
    bool Get32(uint32_t& n) {
        uint8_t ab[4];
        if (!Get(ab, 4))
            return false;
        n = ab[0] | (ab[1] << 8) | (ab[2] << 16) | (uint32_t(ab[3]) << 24);
        return true;
    }
    bool GetString(std::string& text, uint32_t cbMax) {
        uint32_t cb = 0;
        if (!Get32(cb) || cb > cbMax)
            return false;
        text.resize(cb);
        return cb == 0 || Get(reinterpret_cast<uint8_t*>(&text[0]), cb);
    }

private:
    int m_fd;
    size_t m_i = 0, m_cb = 0;
    uint8_t m_ab[64 * 1024];
};

// The address space the process has now (its mappings, the other threads' stacks included).
uint64_t AddressSpaceNow() {
    const UniqueFd statm(open("/proc/self/statm", O_RDONLY | O_CLOEXEC));
    char sz[128] = {};
    if (statm.get() < 0 || read(statm.get(), sz, sizeof sz - 1) <= 0)
        return 0;
    return strtoull(sz, nullptr, 10) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

[[noreturn]] void RunChild(int fd, const ContainerProbe& probe, const ArchiveLimits& limits, int fdOut) {
    struct rlimit cpu = {kChildCpuSeconds, kChildCpuSeconds + 5};
    setrlimit(RLIMIT_CPU, &cpu);
    const uint64_t cbNow = AddressSpaceNow();
    if (cbNow != 0) {
        struct rlimit memory = {static_cast<rlim_t>(cbNow + limits.cbMaxMemory),
                                static_cast<rlim_t>(cbNow + limits.cbMaxMemory)};
        setrlimit(RLIMIT_AS, &memory);
    }
    PipeWriter writer(fdOut);
    ContainerKind kind = ContainerKind::Container;
    try {
        UseUtf8Locale();
        EntryNames names;
        Budget budget;
        Level outer(limits, writer, names, 1, budget);
        kind = outer.Scan(fd, probe);
    } catch (const std::bad_alloc&) {
        writer.OnUnreadable({}, kMemoryLimit);
    }
    writer.Done(kind);
    _exit(0);
}

std::string SignalText(int nSignal) {
    switch (nSignal) {
    case SIGXCPU:
    case SIGKILL: return "limit reached (CPU time)";
    }
    const char* psz = strsignal(nSignal);
    return std::string("the archive reader failed (") + (psz != nullptr ? psz : "signal") + "), not examined";
}

}  // namespace

ContainerKind ScanContainer(int fd, const ContainerProbe& probe, const ArchiveLimits& limits,
                            ContainerVisitor& visitor) {
    if (probe.sign == ContainerSign::None)
        return ContainerKind::NotContainer;
    BuiltInFilters();  // asked here once, not in every child
    int afd[2];
    if (pipe2(afd, O_CLOEXEC) != 0) {
        visitor.OnUnreadable({}, std::string("no pipe to a reader: ") + strerror(errno));
        return ContainerKind::Container;
    }
    UniqueFd readEnd(afd[0]);
    const pid_t pid = fork();
    if (pid == 0) {
        close(afd[0]);
        RunChild(fd, probe, limits, afd[1]);
    }
    close(afd[1]);
    if (pid < 0) {
        visitor.OnUnreadable({}, std::string("no process for a reader: ") + strerror(errno));
        return ContainerKind::Container;
    }
    // What the reader reports, judged as it comes.
    PipeReader reader(readEnd.get());
    static thread_local LinkData s_data;
    EntryNames names;
    std::string text;
    bool bDone = false;
    ContainerKind kind = ContainerKind::Container;
    for (;;) {
        uint8_t type = 0;
        if (!reader.Get(&type, 1))
            break;
        if (type == static_cast<uint8_t>(Message::Done)) {
            uint8_t bKind = 0;
            bDone = reader.Get(&bKind, 1);
            kind = static_cast<ContainerKind>(bKind);
            break;
        }
        uint32_t nNames = 0;
        if (!reader.Get32(nNames) || nNames > 64)
            break;
        names.resize(nNames);
        bool bOk = true;
        for (std::string& name : names)
            bOk = bOk && reader.GetString(name, 1u << 20);
        if (!bOk)
            break;
        if (type == static_cast<uint8_t>(Message::Link)) {
            uint32_t cb = 0;
            if (!reader.Get32(cb) || cb > kLinkReadSize || !reader.Get(s_data.ab, cb))
                break;
            s_data.cbRead = cb;
            s_data.failure = LinkFailure::None;
            s_data.nError = 0;
            visitor.OnLink(names, s_data);
        } else if (type == static_cast<uint8_t>(Message::Unreadable)) {
            if (!reader.GetString(text, 1u << 20))
                break;
            visitor.OnUnreadable(names, text);
        } else {
            break;
        }
    }
    int nStatus = 0;
    while (waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
    }
    if (bDone && WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0)
        return kind;
    // The reader ended before its end: what it reported stands, and why it ended is said.
    if (WIFSIGNALED(nStatus))
        visitor.OnUnreadable({}, SignalText(WTERMSIG(nStatus)));
    else
        visitor.OnUnreadable({}, "the archive reader ended early (status " + std::to_string(WEXITSTATUS(nStatus)) +
                                     "), not examined");
    return ContainerKind::Container;
}

ContainerKind ScanContainer(int fd, const ArchiveLimits& limits, ContainerVisitor& visitor) {
    static thread_local uint8_t s_abHead[kProbeSize];
    struct stat status = {};
    if (fstat(fd, &status) != 0)
        return ContainerKind::NotContainer;
    size_t cbHead = 0;
    while (cbHead < sizeof s_abHead) {
        const ssize_t n = pread(fd, s_abHead + cbHead, sizeof s_abHead - cbHead, static_cast<off_t>(cbHead));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        cbHead += static_cast<size_t>(n);
    }
    return ScanContainer(fd, ProbeContainer(s_abHead, cbHead, static_cast<uint64_t>(status.st_size)), limits, visitor);
}

std::string ContainerFormatsText() {
    std::string text;
    for (const Reader& format : kFormats) {
        if (!text.empty())
            text += ", ";
        text += format.pszName;
    }
    text += std::string(", ") + kOtherFormats + "; compressed with";
    const bool* pbBuiltIn = BuiltInFilters();
    for (size_t i = 0; i < kFilterCount; ++i) {
        if (pbBuiltIn[i]) {
            text += ' ';
            text += kFilters[i].pszName;
        }
    }
    return text;
}
