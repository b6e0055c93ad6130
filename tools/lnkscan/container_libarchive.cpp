// The formats libarchive reads, and the reading through it that the ZIP and ISO 9660 readers
// share.
#include <archive.h>
#include <archive_entry.h>
#include <errno.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "tools/lnkscan/container_readers.h"
#include "tools/lnkscan/libarchive_pass.h"
#include "tools/lnkscan/result.h"

namespace {

// libarchive's own text when no reader bids for the data.
constexpr const char* kUnrecognized = "Unrecognized archive format";
// What a reading that could not allocate says: the reader's bounded address space reached.
constexpr const char* kMemoryLimit = "limit reached (memory)";

// The readers: formats that carry files. Left out on purpose: mtree (a list that names files
// on this machine, which the reader would then open), raw and empty (every file would be a
// container), warc.
struct Format {
    int (*pfnEnable)(struct archive*);
    const char* pszName;
};
constexpr Format kFormats[] = {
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
// (The Sleuth Kit); Windows imaging files (wimlib).
constexpr const char* kOtherFormats =
    "UDF, disk images (VHD, VHDX, VMDK, raw; MBR and GPT partitions; FAT, exFAT, NTFS and other file systems), WIM "
    "and ESD";

struct ArchiveDeleter {
    void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveDeleter>;

// The compressions a reader undoes: the old .lzma form alone where the probe told one.
void AddFilters(struct archive* a, bool bLzmaAlone) {
    if (bLzmaAlone)
        archive_read_append_filter(a, ARCHIVE_FILTER_LZMA);
    else
        EnableFilters(a);
}

ArchivePtr NewReader(ReaderSet set, bool bLzmaAlone) {
    ArchivePtr a(archive_read_new());
    if (!a)
        return a;
    if (set == ReaderSet::ZipByHeaders) {
        archive_read_support_format_zip_streamable(a.get());
        return a;
    }
    if (set == ReaderSet::Raw) {
        archive_read_support_format_raw(a.get());
        AddFilters(a.get(), bLzmaAlone);
        return a;
    }
    if (set == ReaderSet::Iso9660) {
        // Its system area may look like an empty tar to tar's reader, which would then
        // take an image that ISO 9660's reader does not.
        archive_read_support_format_iso9660(a.get());
        return a;
    }
    for (const Format& format : kFormats) {
        const bool bZip = format.pfnEnable == archive_read_support_format_zip;
        if (bZip && set == ReaderSet::AllZipByHeaders)
            archive_read_support_format_zip_streamable(a.get());
        else if (!bZip || set != ReaderSet::AllButZip)
            format.pfnEnable(a.get());
    }
    AddFilters(a.get(), bLzmaAlone);
    return a;
}

// The container file as libarchive reads it, from ibBase on (a ZIP entry that its central
// directory places: read from its local header).
struct FdSource {
    int fd;
    off_t ibBase = 0;
    off_t cbFile = 0;  // from ibBase; a skip stops at the end, so that a cut archive is seen as cut
    off_t ibNext = 0;  // from ibBase
    const uint8_t* pLocalHeader = nullptr;  // read in place of the first kZipLocalHeaderSize bytes
    uint8_t ab[kBlockSize];
};

la_ssize_t ReadBlock(struct archive* a, void* pContext, const void** ppBuffer) {
    FdSource* pSource = static_cast<FdSource*>(pContext);
    for (;;) {
        const ssize_t cb = pread(pSource->fd, pSource->ab, sizeof(pSource->ab), pSource->ibBase + pSource->ibNext);
        if (cb >= 0) {
            if (pSource->pLocalHeader != nullptr && pSource->ibNext < static_cast<off_t>(kZipLocalHeaderSize)) {
                const size_t ib = static_cast<size_t>(pSource->ibNext);
                const size_t cbOver = kZipLocalHeaderSize - ib < static_cast<size_t>(cb) ? kZipLocalHeaderSize - ib
                                                                                         : static_cast<size_t>(cb);
                memcpy(pSource->ab, pSource->pLocalHeader + ib, cbOver);
            }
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

EntryInfo InfoOf(struct archive_entry* entry, std::string name) {
    EntryInfo info;
    info.name = std::move(name);
    info.bRegular = archive_entry_filetype(entry) == AE_IFREG;
    info.bFolder = archive_entry_filetype(entry) == AE_IFDIR;
    info.bSizeKnown = archive_entry_size_is_set(entry) != 0;
    info.cbSize = info.bSizeKnown ? static_cast<uint64_t>(archive_entry_size(entry)) : 0;
    info.pszSymlink = archive_entry_symlink(entry);
    info.pszHardlink = archive_entry_hardlink(entry);
    info.bEncrypted = archive_entry_is_encrypted(entry) != 0;
    return info;
}

// An entry's data as libarchive decompresses it.
class ArchiveData final : public EntryData {
public:
    ArchiveData(struct archive* a, const FdSource& source) : m_a(a), m_source(source) {}

    // What the format's first header says of all its entries.
    void SetFormat(int nFormat) {
        m_nFormat = nFormat;
        const bool bPlainStream = archive_filter_count(m_a) <= 1;
        m_bCheapSkip = bPlainStream &&
                       (nFormat == ARCHIVE_FORMAT_ZIP || nFormat == ARCHIVE_FORMAT_ISO9660 ||
                        nFormat == ARCHIVE_FORMAT_TAR || nFormat == ARCHIVE_FORMAT_CPIO ||
                        nFormat == ARCHIVE_FORMAT_AR || nFormat == ARCHIVE_FORMAT_XAR || nFormat == ARCHIVE_FORMAT_LHA);
        m_bSolid = nFormat == ARCHIVE_FORMAT_7ZIP || nFormat == ARCHIVE_FORMAT_RAR ||
                   nFormat == ARCHIVE_FORMAT_RAR_V5 || nFormat == ARCHIVE_FORMAT_CAB;
    }
    void Begin(struct archive_entry* entry) {
        m_cbOut = 0;
        m_cbMax = UINT64_MAX;
        if (m_nFormat == ARCHIVE_FORMAT_XAR && archive_entry_size_is_set(entry))
            m_cbMax = static_cast<uint64_t>(archive_entry_size(entry));
        m_cbInStart = archive_filter_bytes(m_a, -1);
    }

    ptrdiff_t Read(uint8_t* pb, size_t cb) override {
        if (m_cbOut >= m_cbMax)
            return 0;
        if (cb > m_cbMax - m_cbOut)
            cb = static_cast<size_t>(m_cbMax - m_cbOut);
        const la_ssize_t n = archive_read_data(m_a, pb, cb);
        if (n >= 0) {
            m_cbOut += static_cast<uint64_t>(n);
            return n;
        }
        if (n == ARCHIVE_RETRY)
            return kRetry;
        return n == ARCHIVE_FATAL ? kFatal : kFailed;
    }
    std::string ErrorText() const override { return ArchiveErrorText(m_a); }
    // What libarchive has consumed of the file for this entry, not what it has read ahead.
    // Where entries share blocks, the whole file is the most they can have taken.
    uint64_t BytesTaken() const override {
        if (m_bSolid)
            return m_source.cbFile > 0 ? static_cast<uint64_t>(m_source.cbFile) : 1;
        const la_int64_t cbConsumed = archive_filter_bytes(m_a, -1) - m_cbInStart;
        return cbConsumed > 0 ? static_cast<uint64_t>(cbConsumed) : 1;
    }
    bool SkipsCheaply() const override { return m_bCheapSkip; }

private:
    struct archive* m_a;
    const FdSource& m_source;
    int m_nFormat = 0;
    bool m_bCheapSkip = false;
    // Formats whose entries share compressed blocks (7-Zip, RAR, CAB): the bytes one entry
    // took from the file cannot be told, and its ratio is measured against the whole file.
    bool m_bSolid = false;
    uint64_t m_cbOut = 0;
    uint64_t m_cbMax = UINT64_MAX;  // xar: its declared size, past which its reader pads
    la_int64_t m_cbInStart = 0;
};

uint64_t TarNumber(const uint8_t* pb, size_t cb) {
    if ((pb[0] & 0x80) != 0) {  // base-256
        uint64_t n = pb[0] & 0x7F;
        for (size_t i = 1; i < cb; ++i)
            n = (n << 8) | pb[i];
        return n;
    }
    uint64_t n = 0;
    size_t i = 0;
    while (i < cb && pb[i] == ' ')
        ++i;
    for (; i < cb && pb[i] >= '0' && pb[i] <= '7'; ++i)
        n = n * 8 + (pb[i] - '0');
    return n;
}

// The name pax global headers give the members behind them, which libarchive passes over and
// Python's tarfile applies to each member ("path=evil.lnk" ahead of readme.txt is written as
// evil.lnk), compressed or not. libarchive reads a member's extension headers together with
// its own: where a member's headers take more than one block, they are read again here from
// the tar's bytes, decompressed by a reader of their own, which never runs ahead of the
// reading it serves.
class TarGlobalPath {
public:
    TarGlobalPath(int fd, uint64_t ibBase, bool bCompressed, bool bLzmaAlone)
        : m_fd(fd), m_ibBase(ibBase), m_bCompressed(bCompressed), m_bLzmaAlone(bLzmaAlone) {}

    // The headers of a member, from ibFrom to ibTo in the tar: false, with the failure in
    // error, when they could not be read.
    bool Read(uint64_t ibFrom, uint64_t ibTo, std::string& error) {
        for (uint64_t ib = ibFrom; ib + 512 <= ibTo;) {
            uint8_t abHeader[512];
            if (!Bytes(ib, abHeader, sizeof abHeader, error))
                return false;
            const uint64_t cbData = TarNumber(abHeader + 124, 12);
            // libarchive refuses an extension header over 1 MiB, and reads no member behind it.
            if (cbData > (uint64_t(1) << 20))
                return true;
            std::string records;
            if (abHeader[156] == 'g') {
                records.resize(static_cast<size_t>(cbData));
                if (!Bytes(ib + 512, reinterpret_cast<uint8_t*>(&records[0]), records.size(), error))
                    return false;
                Apply(records);
            }
            ib += 512 + (cbData + 511) / 512 * 512;
        }
        return true;
    }
    const std::string& path() const { return m_path; }

private:
    // Records "LENGTH key=value\n"; a later path replaces an earlier one.
    void Apply(const std::string& records) {
        for (size_t i = 0; i < records.size();) {
            const size_t cbRecord = strtoul(records.c_str() + i, nullptr, 10);
            if (cbRecord == 0 || i + cbRecord > records.size())
                break;
            const std::string record = records.substr(i, cbRecord);
            const size_t iKey = record.find(' '), iValue = record.find('=');
            if (iKey != std::string::npos && iValue != std::string::npos && iValue > iKey &&
                record.compare(iKey + 1, iValue - iKey - 1, "path") == 0)
                m_path = record.substr(iValue + 1, cbRecord - iValue - 2);
            i += cbRecord;
        }
    }

    // cb bytes of the tar at ib: read from the file, or decompressed on from where the last
    // read ended.
    bool Bytes(uint64_t ib, uint8_t* pb, size_t cb, std::string& error) {
        if (!m_bCompressed) {
            if (::ReadAt(m_fd, pb, cb, m_ibBase + ib))
                return true;
            error = "its extension headers end early";
            return false;
        }
        if (!m_stream && !Open(error))
            return false;
        uint8_t abSkip[4096];
        while (m_ibNext < ib + cb) {
            uint8_t* pbTo = m_ibNext >= ib ? pb + (m_ibNext - ib) : abSkip;
            size_t cbTo = m_ibNext >= ib ? static_cast<size_t>(ib + cb - m_ibNext) : sizeof abSkip;
            if (m_ibNext < ib && ib - m_ibNext < cbTo)
                cbTo = static_cast<size_t>(ib - m_ibNext);
            const la_ssize_t n = archive_read_data(m_stream.get(), pbTo, cbTo);
            if (n <= 0) {
                error = n == 0 ? std::string("its extension headers end early") : ArchiveErrorText(m_stream.get());
                return false;
            }
            m_ibNext += static_cast<uint64_t>(n);
        }
        return true;
    }
    bool Open(std::string& error);

    const int m_fd;
    const uint64_t m_ibBase;
    const bool m_bCompressed;
    const bool m_bLzmaAlone;
    ArchivePtr m_stream;  // the decompressed tar, as one raw entry
    std::unique_ptr<FdSource> m_source;
    uint64_t m_ibNext = 0;  // where the decompressed stream is
    std::string m_path;
};

// A stream on fd from ibBase, decompressed: the one entry of a raw reading, ready for its data.
// Empty, with the failure in error, when that cannot be.
ArchivePtr OpenRawStream(FdSource& source, int fd, uint64_t ibBase, bool bLzmaAlone, std::string& error) {
    ArchivePtr stream = NewReader(ReaderSet::Raw, bLzmaAlone);
    source.fd = fd;
    source.ibBase = static_cast<off_t>(ibBase);
    const uint64_t cbFile = FileSize(fd);
    source.cbFile = cbFile > ibBase ? static_cast<off_t>(cbFile - ibBase) : 0;
    struct archive* a = stream.get();
    if (a == nullptr) {
        error = kMemoryLimit;
        return stream;
    }
    archive_read_set_read_callback(a, ReadBlock);
    archive_read_set_seek_callback(a, SeekTo);
    archive_read_set_skip_callback(a, SkipAhead);
    archive_read_set_callback_data(a, &source);
    struct archive_entry* entry = nullptr;
    if (archive_read_open1(a) != ARCHIVE_OK || archive_read_next_header(a, &entry) != ARCHIVE_OK) {
        error = ArchiveErrorText(a);
        stream.reset();
    }
    return stream;
}

bool TarGlobalPath::Open(std::string& error) {
    m_source.reset(new FdSource);
    m_stream = OpenRawStream(*m_source, m_fd, m_ibBase, m_bLzmaAlone, error);
    return m_stream != nullptr;
}

}  // namespace

bool StreamStartDecodes(int fd, size_t cbOut, bool bLzmaAlone) {
    std::unique_ptr<FdSource> source(new FdSource);
    std::string error;
    ArchivePtr stream = OpenRawStream(*source, fd, 0, bLzmaAlone, error);
    if (!stream)
        return error == std::string(kMemoryLimit);
    uint8_t ab[4096];
    for (size_t cbDone = 0; cbDone < cbOut;) {
        const la_ssize_t n = archive_read_data(stream.get(), ab, sizeof ab);
        if (n <= 0)
            return n == 0 || archive_errno(stream.get()) == ENOMEM;
        cbDone += static_cast<size_t>(n);
    }
    return true;
}

std::string ArchiveErrorText(struct archive* a) {
    // The reader's process has a bounded address space: what it could not allocate is that
    // bound reached, whatever words the library gives it.
    if (archive_errno(a) == ENOMEM)
        return kMemoryLimit;
    const char* psz = archive_error_string(a);
    return psz != nullptr && *psz != '\0' ? psz : "unreadable archive";
}

namespace {

// A pass's reader made and opened on fd, with the source it reads through; where it could not
// be, what the pass gives at once (kind), said on level.
struct OpenedPass {
    ArchivePtr archive;
    std::unique_ptr<FdSource> source;
    bool bOpen = false;
    ContainerKind kind = ContainerKind::Container;
};

OpenedPass OpenPass(ContainerLevel& level, int fd, const LibarchivePass& pass) {
    OpenedPass opened;
    opened.archive = NewReader(pass.readers, pass.bLzmaAlone);
    // Not value-initialised: its block buffer is written before it is read.
    opened.source.reset(new FdSource);
    FdSource* const source = opened.source.get();
    source->fd = fd;
    source->ibBase = static_cast<off_t>(pass.ibBase);
    source->pLocalHeader = pass.pLocalHeader;
    const uint64_t cbFile = FileSize(fd);
    source->cbFile = cbFile > pass.ibBase ? static_cast<off_t>(cbFile - pass.ibBase) : 0;
    struct archive* a = opened.archive.get();
    if (!a) {
        level.ReportContainer("out of memory");
        return opened;
    }
    if (pass.pszIsoOption != nullptr) {
        // Each tree of an ISO image is read in its own pass: the option turns the other off.
        archive_read_set_format_option(a, "iso9660", pass.pszIsoOption, nullptr);
    }
    if (pass.pLocalHeader != nullptr && archive_read_set_format_option(a, "zip", "ignorecrc32", "1") != ARCHIVE_OK) {
        level.ReportContainer(ArchiveErrorText(a));
        return opened;
    }
    archive_read_set_read_callback(a, ReadBlock);
    if (pass.readers != ReaderSet::ZipByHeaders)
        archive_read_set_seek_callback(a, SeekTo);
    archive_read_set_skip_callback(a, SkipAhead);
    archive_read_set_callback_data(a, source);
    if (archive_read_open1(a) != ARCHIVE_OK) {
        if (pass.pCentralNames != nullptr)
            level.ReportEntry(pass.pCentralNames->front(),
                              "its central directory entry leads to no readable local header");
        else if (IsUnrecognized(a))
            opened.kind = ContainerKind::NotContainer;
        else
            level.ReportContainer(ArchiveErrorText(a));
        return opened;
    }
    opened.bOpen = true;
    return opened;
}

}  // namespace

ContainerKind RunLibarchivePass(ContainerLevel& level, int fd, const LibarchivePass& pass) {
    level.BeginPass(pass.pass);
    if (pass.pCutShort != nullptr)
        level.KeepCutShort(pass.pCutShort);
    OpenedPass opened = OpenPass(level, fd, pass);
    if (!opened.bOpen)
        return opened.kind;
    struct archive* a = opened.archive.get();
    const std::string* pCentralName = pass.pCentralNames != nullptr ? &pass.pCentralNames->front() : nullptr;

    ArchiveData data(a, *opened.source);
    bool bFirst = true;
    std::unique_ptr<TarGlobalPath> globals;
    std::string globalsError;
    while (!level.Stopped()) {
        struct archive_entry* entry = nullptr;
        int r = archive_read_next_header(a, &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (bFirst && r < ARCHIVE_WARN && IsUnrecognized(a))
            return ContainerKind::NotContainer;
        if (bFirst) {
            bFirst = false;
            data.SetFormat(archive_format(a) & ARCHIVE_FORMAT_BASE_MASK);
            if ((archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR)
                globals.reset(new TarGlobalPath(fd, pass.ibBase, archive_filter_count(a) > 1, pass.bLzmaAlone));
        }
        if (r == ARCHIVE_FATAL) {
            if (pCentralName != nullptr)
                level.ReportEntry(*pCentralName, "its central directory entry leads to no readable local header: " +
                                                     ArchiveErrorText(a));
            else if (pass.pCutShort != nullptr)
                *pass.pCutShort = ArchiveErrorText(a);
            else
                level.ReportContainer(ArchiveErrorText(a));
            break;
        }
        if (!level.CountEntry())
            break;
        std::string name = entry != nullptr ? EntryName(entry) : std::string();
        if (pass.pHeaders != nullptr)
            pass.pHeaders->push_back(archive_read_header_position(a));
        if (r == ARCHIVE_FAILED) {
            // This entry is lost, the reader can go on with the next.
            level.ReportEntry(name, ArchiveErrorText(a));
            continue;
        }
        data.Begin(entry);
        if (pass.pRawEntry != nullptr) {
            // Only what a filter decompressed is a stream's content; raw data is no container.
            if (archive_filter_count(a) <= 1)
                return ContainerKind::NotContainer;
            EntryInfo info = InfoOf(entry, pass.pRawEntry->name);
            info.otherNames = pass.pRawEntry->otherNames;
            info.bAnyName = pass.pRawEntry->bAnyName;
            level.OnEntry(info, data);
            break;
        }
        if (pass.pCentralNames != nullptr) {
            // The names the central directory and the local header give this entry.
            EntryInfo info = InfoOf(entry, pass.pCentralNames->front());
            info.otherNames = *pass.pCentralNames;
            level.OnEntry(info, data);
            break;  // one entry from its local header on
        }
        EntryInfo info = InfoOf(entry, std::move(name));
        if (globals) {
            // The last global path ahead of this member's header, as Python extracts it.
            const int64_t ibHeaders = archive_read_header_position(a), ibData = archive_filter_bytes(a, 0);
            if (ibData - ibHeaders > 512 &&
                (!globalsError.empty() ||
                 !globals->Read(static_cast<uint64_t>(ibHeaders), static_cast<uint64_t>(ibData), globalsError))) {
                level.ReportEntry(info.name, "its extension headers could not be read again: " + globalsError);
                continue;
            }
            if (!globals->path().empty())
                info.otherNames = {globals->path()};
        }
        level.OnEntry(info, data);
    }
    if (pass.pcbConsumed != nullptr) {
        const la_int64_t cb = archive_filter_bytes(a, -1);
        *pass.pcbConsumed = pass.ibBase + (cb > 0 ? static_cast<uint64_t>(cb) : 0);
    }
    level.EndPass();
    return ContainerKind::Container;
}

ContainerKind ReadArchive(ContainerLevel& level, int fd, const ContainerProbe& probe) {
    // A ZIP behind it is read by its central directory, as Windows, unzip and Python find it.
    LibarchivePass pass;
    uint64_t cbConsumed = 0;
    pass.pcbConsumed = &cbConsumed;
    ContainerKind kind = RunLibarchivePass(level, fd, pass);
    const uint64_t ibAfter = kind == ContainerKind::Container ? cbConsumed : 0;
    if (ReadAppendedZip(level, fd, ibAfter))
        kind = ContainerKind::Container;
    if (kind == ContainerKind::NotContainer && probe.bStrong) {
        level.ReportContainer(std::string("no reader took this ") + probe.pszKind + " file, not examined");
        return ContainerKind::Container;
    }
    return kind;
}

// Each thread that reads containers takes a UTF-8 locale of its own once, and keeps it: a
// shortcut named in UTF-8 would go unseen in the C locale, whose form drops such names.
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

std::string ContainerFormatsText() {
    std::string text;
    for (const Format& format : kFormats) {
        if (!text.empty())
            text += ", ";
        text += format.pszName;
    }
    return text + ", " + kOtherFormats + "; compressed with" + FilterNamesText();
}
