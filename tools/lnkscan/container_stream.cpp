// Compressed streams: the filters libarchive has built in (a filter that libarchive can only
// offer by starting an external program is never enabled), and the reader of a stream that
// holds no archive but one file, which gzip, 7-Zip and Windows' tools extract as such.
#include <archive.h>
#include <string.h>

#include <string>

#include "tools/lnkscan/container_readers.h"
#include "tools/lnkscan/libarchive_pass.h"

namespace {

// The suffixes a compressed file's name drops when it is extracted, by kind.
struct Suffixes {
    const char* pszKind;
    const char* apszSuffix[3];
};
constexpr Suffixes kSuffixes[] = {
    {"gzip", {".gz", ".gzip", ".z"}},       {"bzip2", {".bz2", ".bz", ".bzip2"}},  {"xz", {".xz", nullptr, nullptr}},
    {"lzip", {".lz", nullptr, nullptr}},    {"zstd", {".zst", ".zstd", nullptr}},  {"lz4", {".lz4", nullptr, nullptr}},
    {"compress", {".Z", nullptr, nullptr}}, {"lzma", {".lzma", nullptr, nullptr}},
};

bool EndsWithFolded(const std::string& name, const char* pszSuffix) {
    const size_t cb = strlen(pszSuffix);
    return name.size() > cb && strncasecmp(name.c_str() + name.size() - cb, pszSuffix, cb) == 0;
}

std::string BaseName(const std::string& path) {
    const size_t i = path.find_last_of('/');
    return i == std::string::npos ? path : path.substr(i + 1);
}

// The name the stream's content is extracted under: the file's own name less its kind's
// suffix, or less whatever last extension it has (7-Zip opens a stream by its content, and
// names evil.lnk.dat's content evil.lnk).
std::string InnerName(const std::string& outer, const char* pszKind) {
    std::string name = BaseName(outer);
    for (const Suffixes& row : kSuffixes) {
        if (strcmp(row.pszKind, pszKind) != 0)
            continue;
        for (const char* pszSuffix : row.apszSuffix) {
            if (pszSuffix != nullptr && EndsWithFolded(name, pszSuffix))
                return name.substr(0, name.size() - strlen(pszSuffix));
        }
    }
    const size_t iDot = name.find_last_of('.');
    return iDot != std::string::npos && iDot > 0 ? name.substr(0, iDot) : name;
}

// The name a gzip header carries (gzip -N and 7-Zip extract under it), empty where it has
// none. It lies behind the header's extra field, which may take up to 64 KiB.
std::string GzipName(int fd) {
    const uint64_t cbFile = FileSize(fd);
    uint8_t abHeader[12];
    if (cbFile < sizeof abHeader || !ReadAt(fd, abHeader, sizeof abHeader, 0) || (abHeader[3] & 0x08) == 0)
        return {};
    uint64_t ib = (abHeader[3] & 0x04) != 0 ? 12 + (abHeader[10] | (abHeader[11] << 8)) : 10;
    // A name longer than this is none any extractor here writes.
    constexpr size_t kMaxName = 64 * 1024;
    std::string name;
    uint8_t ab[4096];
    while (ib < cbFile && name.size() < kMaxName) {
        const size_t cb = static_cast<size_t>(cbFile - ib < sizeof ab ? cbFile - ib : sizeof ab);
        if (!ReadAt(fd, ab, cb, ib))
            return {};
        const uint8_t* pEnd = static_cast<const uint8_t*>(memchr(ab, 0, cb));
        name.append(reinterpret_cast<const char*>(ab), pEnd != nullptr ? static_cast<size_t>(pEnd - ab) : cb);
        if (pEnd != nullptr)
            return BaseName(name);
        ib += cb;
    }
    return {};
}

struct Filter {
    int (*pfnEnable)(struct archive*);
    const char* pszName;
};
// Not the old .lzma form: it has no signature, and its bidder takes a shortcut's own header
// for one.
constexpr Filter kFilters[] = {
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

// Whether this libarchive decodes the old .lzma form itself, asked once like the others.
bool LzmaAloneBuiltIn() {
    static const bool s_bBuiltIn = [] {
        struct archive* a = archive_read_new();
        const bool bBuiltIn = a != nullptr && archive_read_support_filter_lzma(a) == ARCHIVE_OK;
        archive_read_free(a);
        return bBuiltIn;
    }();
    return s_bBuiltIn;
}

}  // namespace

void EnableFilters(struct archive* a) {
    const bool* pbBuiltIn = BuiltInFilters();
    for (size_t i = 0; i < kFilterCount; ++i) {
        if (pbBuiltIn[i])
            kFilters[i].pfnEnable(a);
    }
}

std::string FilterNamesText() {
    std::string text;
    const bool* pbBuiltIn = BuiltInFilters();
    for (size_t i = 0; i < kFilterCount; ++i) {
        if (pbBuiltIn[i]) {
            text += ' ';
            text += kFilters[i].pszName;
        }
    }
    // The old .lzma form, where the probe tells it by its header (container_probe.cpp).
    return LzmaAloneBuiltIn() ? text + " lzma" : text;
}

void PrepareReaders() {
    BuiltInFilters();
    LzmaAloneBuiltIn();
}

ContainerKind ReadCompressedStream(ContainerLevel& level, int fd, const ContainerProbe& probe) {
    // The one file a stream holds when it holds no archive, judged as a shortcut and looked
    // inside as a container under the name it is extracted as. Standard input, which has no
    // name, is judged as a shortcut whatever its content.
    EntryInfo content;
    content.bAnyName = level.name().empty();
    content.name = content.bAnyName ? std::string("-") : InnerName(level.name(), probe.pszKind);
    const bool bLzmaAlone = strcmp(probe.pszKind, kLzmaAloneKind) == 0;
    if (bLzmaAlone && !LzmaAloneBuiltIn()) {
        level.ReportContainer("container of a kind not read (lzma)");
        return ContainerKind::Container;
    }
    if (bLzmaAlone) {
        // Properties that 7-Zip decodes and liblzma does not are said, not passed.
        uint8_t bProperties = 0;
        if (ReadAt(fd, &bProperties, 1, 0) && bProperties % 9 + bProperties / 9 % 5 > 4) {
            level.ReportContainer("LZMA stream with properties liblzma does not decode (lc + lp over 4), not examined");
            return ContainerKind::Container;
        }
        // Told by its header alone, neither named .lzma nor extracted as a shortcut, it must
        // also decode for its first 64 KiB: an ordinary file whose first bytes happen to look
        // so fails within them, and is judged as the file it is.
        if (!EndsWithFolded(BaseName(level.name()), ".lzma") && (content.bAnyName || !IsLinkName(content.name)) &&
            !StreamStartDecodes(fd, kBlockSize, true))
            return ContainerKind::NotContainer;
    }

    LibarchivePass archive;
    uint64_t cbConsumed = 0;
    archive.pcbConsumed = &cbConsumed;
    archive.bLzmaAlone = bLzmaAlone;
    if (strcmp(probe.pszKind, "gzip") == 0) {
        const std::string stored = GzipName(fd);
        if (!stored.empty() && stored != content.name)
            content.otherNames.push_back(stored);
    }
    LibarchivePass raw;
    raw.readers = ReaderSet::Raw;
    raw.pRawEntry = &content;
    raw.bLzmaAlone = bLzmaAlone;
    if (RunLibarchivePass(level, fd, archive) == ContainerKind::Container) {
        ReadAppendedZip(level, fd, cbConsumed);
        // What gzip and 7-Zip extract is the one file, whatever archive bsdtar reads in it: a
        // shortcut whose filler item makes its first block a tar header is both. Extracted
        // under a shortcut's name, it is judged as one too.
        bool bLinkName = content.bAnyName || IsLinkName(content.name);
        for (const std::string& name : content.otherNames)
            bLinkName = bLinkName || IsLinkName(name);
        if (bLinkName)
            RunLibarchivePass(level, fd, raw);
        return ContainerKind::Container;
    }
    const uint64_t nBefore = level.Reports();
    const ContainerKind kind = RunLibarchivePass(level, fd, raw);
    if (kind == ContainerKind::NotContainer && bLzmaAlone) {
        // Named so, or its start decoded: a stream that 7-Zip opens and gives up in.
        level.ReportContainer("LZMA stream that does not decode, not examined");
        return ContainerKind::Container;
    }
    if (kind == ContainerKind::NotContainer || level.Reports() == nBefore) {
        // One file that is neither a shortcut nor a container: the stream is judged as any
        // other file would be.
        return ContainerKind::NotContainer;
    }
    return ContainerKind::Container;
}
