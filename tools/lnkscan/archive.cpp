#include "tools/lnkscan/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "platform/unique_fd.h"
#include "tools/lnkscan/scan.h"
#include "tools/lnkscan/walker.h"

namespace {

constexpr size_t kBlockSize = 64 * 1024;  // one read of the container file
// The compression ratio of an entry is judged once it has given this much.
constexpr uint64_t kRatioFloor = uint64_t(1) << 20;
// Enough of an entry to let every reader tell its format: an ISO 9660 image is recognised by
// the volume descriptors that begin at 32,768 bytes.
constexpr size_t kPeekSize = 64 * 1024;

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
    {archive_read_support_format_iso9660, "ISO 9660 (with Joliet and Rock Ridge)"},
    {archive_read_support_format_tar, "tar"},
    {archive_read_support_format_cpio, "cpio"},
    {archive_read_support_format_xar, "xar"},
    {archive_read_support_format_lha, "LHA"},
    {archive_read_support_format_ar, "ar"},
};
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

ArchivePtr NewReader() {
    ArchivePtr a(archive_read_new());
    if (!a)
        return a;
    for (const Reader& format : kFormats)
        format.pfnEnable(a.get());
    const bool* pbBuiltIn = BuiltInFilters();
    for (size_t i = 0; i < kFilterCount; ++i) {
        if (pbBuiltIn[i])
            kFilters[i].pfnEnable(a.get());
    }
    return a;
}

// The container file as libarchive reads it.
struct FdSource {
    int fd;
    off_t cbFile = 0;  // a skip stops at the end, so that a cut archive is seen as cut
    uint8_t ab[kBlockSize];
};

la_ssize_t ReadBlock(struct archive* a, void* pContext, const void** ppBuffer) {
    FdSource* pSource = static_cast<FdSource*>(pContext);
    for (;;) {
        const ssize_t cb = read(pSource->fd, pSource->ab, sizeof(pSource->ab));
        if (cb >= 0) {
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
    const off_t position = lseek(static_cast<FdSource*>(pContext)->fd, offset, whence);
    return position < 0 ? ARCHIVE_FATAL : position;
}

la_int64_t SkipAhead(struct archive*, void* pContext, la_int64_t request) {
    FdSource* pSource = static_cast<FdSource*>(pContext);
    const off_t position = lseek(pSource->fd, 0, SEEK_CUR);
    if (position < 0)
        return 0;
    const la_int64_t cbLeft = pSource->cbFile > position ? pSource->cbFile - position : 0;
    const la_int64_t cbSkip = request < cbLeft ? request : cbLeft;
    return lseek(pSource->fd, cbSkip, SEEK_CUR) < 0 ? 0 : cbSkip;
}

std::string ErrorText(struct archive* a) {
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
int OpenScratchFile() {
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

// One container being read: its reader, its budget, and where its entries are reported.
class Level {
public:
    Level(const ArchiveLimits& limits, ContainerVisitor& visitor, EntryNames& names, unsigned nDepth)
        : m_limits(limits), m_visitor(visitor), m_names(names), m_nDepth(nDepth) {}

    ContainerKind Scan(int fd);

private:
    // How an entry's data ended.
    // Handled: something was reported and the entry is done with.
    enum class Read { End, Full, Error, Limit, Handled };

    // Reads up to cbWant bytes of the current entry into pb, counting them against the
    // budget and the ratio. Error: libarchive's (m_bFatal says whether the container is
    // lost); Limit: reported already.
    Read ReadData(uint8_t* pb, size_t cbWant, size_t& cbGot);
    // Reads what is left of the entry and throws it away, for formats whose readers would
    // otherwise decompress it unchecked when the next entry is asked for.
    Read Drain();
    // Writes the rest of the entry, after the bytes peeked, to fdOut.
    Read Spool(int fdOut, const uint8_t* pbPeek, size_t cbPeek);

    void OnEntry(struct archive_entry* entry);
    void OnLinkEntry();
    void OnOtherEntry();
    void ScanNested(const uint8_t* pbPeek, size_t cbPeek);
    // After an entry: true when the next one may be read.
    bool FinishEntry(Read read);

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

    ArchivePtr m_archive;
    std::unique_ptr<FdSource> m_source;
    // Readers that can pass over an entry without decompressing it (by its stored size, with
    // a seek); for the others every byte passed over is read here, under the limits.
    bool m_bCheapSkip = false;
    bool m_bStop = false;   // the container is given up (reported)
    bool m_bFatal = false;  // the last error lost the container

    uint64_t m_cbOut = 0;  // decompressed in this container
    uint64_t m_nEntries = 0;
    std::string m_entryName;
    uint64_t m_cbEntryOut = 0;
    la_int64_t m_cbEntryInStart = 0;
    bool m_bRatioApplies = true;  // a shortcut entry is bounded by its read already
    // Containers too deep to open: the first is reported with the count, once, so that a
    // bomb of nested archives does not turn into as many lines.
    uint64_t m_nTooDeep = 0;
    std::string m_firstTooDeep;
};

ContainerKind Level::Scan(int fd) {
    m_archive = NewReader();
    m_source = std::make_unique<FdSource>();
    m_source->fd = fd;
    struct stat status = {};
    m_source->cbFile = fstat(fd, &status) == 0 ? status.st_size : 0;
    struct archive* a = m_archive.get();
    if (!a) {
        ReportContainer("out of memory");
        return ContainerKind::Container;
    }
    archive_read_set_read_callback(a, ReadBlock);
    archive_read_set_seek_callback(a, SeekTo);
    archive_read_set_skip_callback(a, SkipAhead);
    archive_read_set_callback_data(a, m_source.get());
    if (archive_read_open1(a) != ARCHIVE_OK) {
        if (IsUnrecognized(a))
            return ContainerKind::NotContainer;
        ReportContainer(ErrorText(a));
        return ContainerKind::Container;
    }

    bool bFirst = true;
    while (!m_bStop) {
        struct archive_entry* entry = nullptr;
        int r = archive_read_next_header(a, &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (bFirst && r < ARCHIVE_WARN && IsUnrecognized(a))
            return ContainerKind::NotContainer;
        if (bFirst) {
            bFirst = false;
            const int nFormat = archive_format(a) & ARCHIVE_FORMAT_BASE_MASK;
            const bool bPlainStream = archive_filter_count(a) <= 1;
            m_bCheapSkip = bPlainStream && (nFormat == ARCHIVE_FORMAT_ZIP || nFormat == ARCHIVE_FORMAT_ISO9660 ||
                                            nFormat == ARCHIVE_FORMAT_TAR || nFormat == ARCHIVE_FORMAT_CPIO ||
                                            nFormat == ARCHIVE_FORMAT_AR || nFormat == ARCHIVE_FORMAT_XAR ||
                                            nFormat == ARCHIVE_FORMAT_LHA);
        }
        if (r == ARCHIVE_FATAL) {
            ReportContainer(ErrorText(a));
            break;
        }
        if (++m_nEntries > m_limits.nMaxEntries) {
            ReportContainer("limit reached: more than " + Grouped(m_limits.nMaxEntries) + " entries (--max-entries)");
            break;
        }
        m_entryName = entry != nullptr ? EntryName(entry) : std::string();
        if (r == ARCHIVE_FAILED) {
            // This entry is lost, the reader can go on with the next.
            ReportEntry(ErrorText(a));
            continue;
        }
        OnEntry(entry);
    }
    if (m_nTooDeep > 0) {
        std::string reason =
            "limit reached: containers nested deeper than " + std::to_string(m_limits.nMaxDepth) + " (--max-depth)";
        if (m_nTooDeep > 1)
            reason += ", this and " + Grouped(m_nTooDeep - 1) + " more in the same container";
        m_entryName = m_firstTooDeep;
        ReportEntry(reason);
    }
    return ContainerKind::Container;
}

void Level::OnEntry(struct archive_entry* entry) {
    // A hard link's content is judged under its first name. A shortcut's name given to content
    // stored under another name cannot be judged: that content is behind us in the stream,
    // and extracted it would be a shortcut.
    if (const char* pszTarget = archive_entry_hardlink(entry)) {
        if (HasLinkExtension(m_entryName) && !HasLinkExtension(pszTarget))
            ReportEntry(std::string("hard link to ") + pszTarget + ", not judged");
        return;
    }
    // Only files have content.
    if (archive_entry_filetype(entry) != AE_IFREG)
        return;
    if (archive_entry_is_encrypted(entry)) {
        // Passed over, never decrypted (no passphrase is ever given); where the reader cannot
        // reach the next entry without it, it says so.
        ReportEntry(kEncryptedEntry);
        return;
    }
    if (m_entryName.empty()) {
        ReportEntry("entry without a readable name");
        FinishEntry(Read::Full);
        return;
    }
    m_cbEntryOut = 0;
    m_cbEntryInStart = archive_filter_bytes(m_archive.get(), -1);
    m_bRatioApplies = !HasLinkExtension(m_entryName);
    if (!m_bRatioApplies)
        OnLinkEntry();
    else
        OnOtherEntry();
}

Level::Read Level::ReadData(uint8_t* pb, size_t cbWant, size_t& cbGot) {
    cbGot = 0;
    struct archive* a = m_archive.get();
    while (cbGot < cbWant) {
        la_ssize_t cb = archive_read_data(a, pb + cbGot, cbWant - cbGot);
        if (cb == 0)
            return Read::End;
        if (cb < 0) {
            if (cb == ARCHIVE_RETRY)
                continue;
            m_bFatal = cb == ARCHIVE_FATAL;
            return Read::Error;
        }
        cbGot += static_cast<size_t>(cb);
        m_cbOut += static_cast<uint64_t>(cb);
        m_cbEntryOut += static_cast<uint64_t>(cb);
        if (m_cbOut > m_limits.cbMaxBytes) {
            ReportContainer("limit reached: more than " + Grouped(m_limits.cbMaxBytes) +
                            " bytes decompressed (--max-archive-bytes)");
            m_bStop = true;
            return Read::Limit;
        }
        // The compressed bytes the readers took from the file for this entry so far (what
        // libarchive has consumed, not what it has read ahead), judged once the entry has
        // given enough that a short run of zeros at its start does not decide it.
        const la_int64_t cbConsumed = archive_filter_bytes(m_archive.get(), -1) - m_cbEntryInStart;
        const uint64_t cbIn = cbConsumed > 0 ? static_cast<uint64_t>(cbConsumed) : 1;
        if (m_bRatioApplies && m_cbEntryOut > kRatioFloor && m_cbEntryOut / cbIn >= m_limits.nMaxRatio) {
            ReportEntry("limit reached: compression ratio of " + Grouped(m_limits.nMaxRatio) +
                        ":1 or more (--max-ratio)");
            if (!m_bCheapSkip) {
                ReportContainer("entries after it not read");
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

bool Level::FinishEntry(Read read) {
    if (read == Read::Error) {
        ReportEntry(ErrorText(m_archive.get()));
        // After a fatal error the reader gives nothing more; after another, a reader that
        // decompresses what it passes over would do so unchecked.
        if (m_bFatal || !m_bCheapSkip) {
            ReportContainer("entries after it not read");
            m_bStop = true;
            return false;
        }
        return true;
    }
    if (read == Read::Limit || read == Read::Handled)
        return false;
    if (read == Read::Full && !m_bCheapSkip)
        return FinishEntry(Drain());
    return true;
}

void Level::OnLinkEntry() {
    static thread_local LinkData s_data;
    size_t cbGot = 0;
    Read read = ReadData(s_data.ab, kLinkReadSize, cbGot);
    if (read == Read::Error || read == Read::Limit) {
        FinishEntry(read);
        return;
    }
    s_data.cbRead = static_cast<uint32_t>(cbGot);
    m_names.push_back(m_entryName);
    m_visitor.OnLink(m_names, s_data);
    m_names.pop_back();
    FinishEntry(read);
}

void Level::OnOtherEntry() {
    // One per thread: the peeked bytes are written out before a nested container is read.
    static thread_local uint8_t s_abPeek[kPeekSize];
    size_t cbPeek = 0;
    Read read = ReadData(s_abPeek, kPeekSize, cbPeek);
    if (read == Read::Error || read == Read::Limit) {
        FinishEntry(read);
        return;
    }

    ArchivePtr probe = NewReader();
    bool bContainer = false;
    if (probe && archive_read_open_memory(probe.get(), s_abPeek, cbPeek) == ARCHIVE_OK) {
        struct archive_entry* entry = nullptr;
        int r = archive_read_next_header(probe.get(), &entry);
        bContainer = r >= ARCHIVE_WARN || !IsUnrecognized(probe.get());
    }
    probe.reset();
    if (!bContainer) {
        FinishEntry(read);
        return;
    }
    if (m_nDepth + 1 > m_limits.nMaxDepth) {
        if (m_nTooDeep++ == 0)
            m_firstTooDeep = m_entryName;
        FinishEntry(read);
        return;
    }
    ScanNested(s_abPeek, cbPeek);
}

void Level::ScanNested(const uint8_t* pbPeek, size_t cbPeek) {
    UniqueFd scratch(OpenScratchFile());
    if (scratch.get() < 0) {
        ReportEntry(std::string("no temporary file to look inside: ") + strerror(errno));
        FinishEntry(Read::Full);
        return;
    }
    Read read = Spool(scratch.get(), pbPeek, cbPeek);
    if (read != Read::End) {
        FinishEntry(read);
        return;
    }
    if (lseek(scratch.get(), 0, SEEK_SET) != 0) {
        ReportEntry(std::string("temporary file: ") + strerror(errno));
        return;
    }
    m_names.push_back(m_entryName);
    Level nested(m_limits, m_visitor, m_names, m_nDepth + 1);
    nested.Scan(scratch.get());
    m_names.pop_back();
}

Level::Read Level::Spool(int fdOut, const uint8_t* pbPeek, size_t cbPeek) {
    static thread_local uint8_t s_abChunk[kBlockSize];
    const uint8_t* pb = pbPeek;
    size_t cb = cbPeek;
    Read read = Read::Full;
    for (;;) {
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
// those that do not fit: a shortcut named in UTF-8 would go unseen in the C locale. The scan
// runs in a UTF-8 locale of its own, on this thread only.
class Utf8Locale {
public:
    Utf8Locale() : m_utf8(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {
        if (m_utf8 != static_cast<locale_t>(0))
            m_previous = uselocale(m_utf8);
    }
    Utf8Locale(const Utf8Locale&) = delete;
    Utf8Locale& operator=(const Utf8Locale&) = delete;
    ~Utf8Locale() {
        if (m_utf8 != static_cast<locale_t>(0)) {
            uselocale(m_previous);
            freelocale(m_utf8);
        }
    }

private:
    locale_t m_utf8;
    locale_t m_previous = static_cast<locale_t>(0);
};

}  // namespace

ContainerKind ScanContainer(int fd, const ArchiveLimits& limits, ContainerVisitor& visitor) {
    Utf8Locale locale;
    EntryNames names;
    Level outer(limits, visitor, names, 1);
    return outer.Scan(fd);
}

std::string ContainerFormatsText() {
    std::string text;
    for (const Reader& format : kFormats) {
        if (!text.empty())
            text += ", ";
        text += format.pszName;
    }
    text += "; compressed with";
    const bool* pbBuiltIn = BuiltInFilters();
    for (size_t i = 0; i < kFilterCount; ++i) {
        if (pbBuiltIn[i]) {
            text += ' ';
            text += kFilters[i].pszName;
        }
    }
    return text;
}
