// Compressed streams around an archive: the filters libarchive has built in. A filter that
// libarchive can only offer by starting an external program is never enabled.
#include <archive.h>

#include <string>

#include "tools/lnkscan/container_readers.h"
#include "tools/lnkscan/libarchive_pass.h"

namespace {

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
    return text;
}

void PrepareReaders() { BuiltInFilters(); }
