/*
 * Defines the libarchive and libudfread functions that the container readers call as thin
 * forwarders under the libraries' own names, so callers compile and link as usual while the real
 * code is brought in with dlopen. Two macro lists drive everything: expanded in turn, they give
 * the slot numbers, the symbol names and the forwarders, so these stay in step. A call goes from
 * its forwarder to Function, which has Load fill one shared table on first use and then returns
 * the pointer in that slot. LoadContainerLibraries triggers the same load but hands a failure
 * back, so calling it first avoids the process exit in Function.
 */
#include "tools/lnkscan/container_libraries.h"

#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <udfread/blockinput.h>
#include <udfread/udfread.h>
#include <unistd.h>

#include "tools/lnkscan/container_loader.h"

namespace {

// Every function of the two libraries that the readers call: its return type, name, parameters
// and the arguments handed on. The compiler holds each against the library's own header.
// clang-format off
#define LNKSCAN_ARCHIVE_FUNCTIONS(F) \
    F(__LA_MODE_T, archive_entry_filetype, (struct archive_entry* e), (e)) \
    F(const char*, archive_entry_hardlink, (struct archive_entry* e), (e)) \
    F(int, archive_entry_is_encrypted, (struct archive_entry* e), (e)) \
    F(const char*, archive_entry_pathname, (struct archive_entry* e), (e)) \
    F(const char*, archive_entry_pathname_utf8, (struct archive_entry* e), (e)) \
    F(la_int64_t, archive_entry_size, (struct archive_entry* e), (e)) \
    F(int, archive_entry_size_is_set, (struct archive_entry* e), (e)) \
    F(const char*, archive_entry_symlink, (struct archive_entry* e), (e)) \
    F(int, archive_errno, (struct archive* a), (a)) \
    F(const char*, archive_error_string, (struct archive* a), (a)) \
    F(la_int64_t, archive_filter_bytes, (struct archive* a, int n), (a, n)) \
    F(int, archive_filter_count, (struct archive* a), (a)) \
    F(int, archive_format, (struct archive* a), (a)) \
    F(la_ssize_t, archive_read_data, (struct archive* a, void* pv, size_t cb), (a, pv, cb)) \
    F(int, archive_read_free, (struct archive* a), (a)) \
    F(la_int64_t, archive_read_header_position, (struct archive* a), (a)) \
    F(int, archive_read_append_filter, (struct archive* a, int n), (a, n)) \
    F(struct archive*, archive_read_new, (void), ()) \
    F(int, archive_read_next_header, (struct archive* a, struct archive_entry** pe), (a, pe)) \
    F(int, archive_read_open1, (struct archive* a), (a)) \
    F(int, archive_read_set_callback_data, (struct archive* a, void* pv), (a, pv)) \
    F(int, archive_read_set_format_option, (struct archive* a, const char* m, const char* o, const char* v), \
      (a, m, o, v)) \
    F(int, archive_read_set_read_callback, (struct archive* a, archive_read_callback* pfn), (a, pfn)) \
    F(int, archive_read_set_seek_callback, (struct archive* a, archive_seek_callback* pfn), (a, pfn)) \
    F(int, archive_read_set_skip_callback, (struct archive* a, archive_skip_callback* pfn), (a, pfn)) \
    F(int, archive_read_support_filter_bzip2, (struct archive* a), (a)) \
    F(int, archive_read_support_filter_compress, (struct archive* a), (a)) \
    F(int, archive_read_support_filter_gzip, (struct archive* a), (a)) \
    F(int, archive_read_support_filter_lz4, (struct archive* a), (a)) \
    F(int, archive_read_support_filter_lzip, (struct archive* a), (a)) \
    F(int, archive_read_support_filter_lzma, (struct archive* a), (a)) \
    F(int, archive_read_support_filter_rpm, (struct archive* a), (a)) \
    F(int, archive_read_support_filter_xz, (struct archive* a), (a)) \
    F(int, archive_read_support_filter_zstd, (struct archive* a), (a)) \
    F(int, archive_read_support_format_7zip, (struct archive* a), (a)) \
    F(int, archive_read_support_format_ar, (struct archive* a), (a)) \
    F(int, archive_read_support_format_cab, (struct archive* a), (a)) \
    F(int, archive_read_support_format_cpio, (struct archive* a), (a)) \
    F(int, archive_read_support_format_iso9660, (struct archive* a), (a)) \
    F(int, archive_read_support_format_lha, (struct archive* a), (a)) \
    F(int, archive_read_support_format_rar, (struct archive* a), (a)) \
    F(int, archive_read_support_format_rar5, (struct archive* a), (a)) \
    F(int, archive_read_support_format_raw, (struct archive* a), (a)) \
    F(int, archive_read_support_format_tar, (struct archive* a), (a)) \
    F(int, archive_read_support_format_xar, (struct archive* a), (a)) \
    F(int, archive_read_support_format_zip, (struct archive* a), (a)) \
    F(int, archive_read_support_format_zip_streamable, (struct archive* a), (a))
#define LNKSCAN_UDFREAD_FUNCTIONS(F) \
    F(void, udfread_close, (udfread* p), (p)) \
    F(void, udfread_closedir, (UDFDIR* p), (p)) \
    F(void, udfread_file_close, (UDFFILE* p), (p)) \
    F(UDFFILE*, udfread_file_openat, (UDFDIR* p, const char* psz), (p, psz)) \
    F(ssize_t, udfread_file_read, (UDFFILE* p, void* pv, size_t cb), (p, pv, cb)) \
    F(int64_t, udfread_file_size, (UDFFILE* p), (p)) \
    F(udfread*, udfread_init, (void), ()) \
    F(int, udfread_open_input, (udfread* p, struct udfread_block_input* pInput), (p, pInput)) \
    F(UDFDIR*, udfread_opendir, (udfread* p, const char* psz), (p, psz)) \
    F(UDFDIR*, udfread_opendir_at, (UDFDIR* p, const char* psz), (p, psz)) \
    F(struct udfread_dirent*, udfread_readdir, (UDFDIR* p, struct udfread_dirent* pEntry), (p, pEntry))
// clang-format on

enum Slot : size_t {
// Pastes the function's name into its enumerator, so archive_errno gets k_archive_errno, which its
// forwarder later builds in the same way.
#define LNKSCAN_SLOT(type, name, params, args) k_##name,
    LNKSCAN_ARCHIVE_FUNCTIONS(LNKSCAN_SLOT) kArchiveEnd,
    // Variadic, so it stays out of the list and takes the value of kArchiveEnd. With 47 listed
    // archive functions in slots 0 to 46, this one is 47, udfread_close follows at 48 and kSlots
    // comes to 59.
    k_archive_set_error = kArchiveEnd,
    LNKSCAN_UDFREAD_FUNCTIONS(LNKSCAN_SLOT) kSlots
#undef LNKSCAN_SLOT
};

// Indexed by Slot, so the order here must be that of the enum: archive list, archive_set_error,
// udfread list. A name out of place would put another function's address in a slot, and the
// forwarder's cast would hide it.
constexpr const char* kNames[kSlots] = {
#define LNKSCAN_NAME(type, name, params, args) #name,
    LNKSCAN_ARCHIVE_FUNCTIONS(LNKSCAN_NAME) "archive_set_error", LNKSCAN_UDFREAD_FUNCTIONS(LNKSCAN_NAME)
#undef LNKSCAN_NAME
};

struct Loaded {
    // May be partly filled when error is set, so error has to be checked before a slot is used.
    void* apfn[kSlots] = {};
    std::string error;  // empty once all are found
};

// A definition that comes before the library in the program's own order (one preloaded to
// trace or test it) is taken first, as the dynamic linker would have bound it.
void* Find(void* pLibrary, const char* pszName) {
    // RTLD_NEXT searches only after the object this code is in. The forwarders here bear the same
    // names, and a lookup that found one would store it in its own slot and make it call itself
    // without end.
    void* pfn = dlsym(RTLD_NEXT, pszName);
    // The usual case: OpenLibrary uses RTLD_LOCAL, which keeps the library's symbols out of the
    // global search, so they are asked for through its handle.
    return pfn != nullptr ? pfn : dlsym(pLibrary, pszName);
}

const Loaded& Load() {
    // Initialised once even when threads race to the first call, and a failure is kept too, with
    // no second try. The handles are never closed, since the stored pointers are valid only while
    // the libraries stay mapped.
    static const Loaded* const s_pLoaded = [] {
        static Loaded loaded;
        const char* const apszLibrary[2] = {LNKSCAN_LIBARCHIVE, LNKSCAN_LIBUDFREAD};
        void* apLibrary[2] = {};
        for (size_t i = 0; i < 2; ++i) {
            // Both libraries must open before a symbol is looked up, so a missing libudfread makes
            // the archive functions unavailable as well.
            apLibrary[i] = OpenLibrary(apszLibrary[i], &loaded.error);
            if (apLibrary[i] == nullptr)
                return &loaded;
        }
        for (size_t i = 0; i < kSlots; ++i) {
            // The comparison includes archive_set_error itself: slot 47 is sought in libarchive,
            // slot 48 in libudfread.
            const size_t iLibrary = i <= k_archive_set_error ? 0 : 1;
            loaded.apfn[i] = Find(apLibrary[iLibrary], kNames[i]);
            if (loaded.apfn[i] == nullptr) {
                loaded.error = std::string(kNames[i]) + " not found in " + apszLibrary[iLibrary];
                return &loaded;
            }
        }
        return &loaded;
    }();
    return *s_pLoaded;
}

// The reader process loads them before it reads anything and says a failure itself; anywhere
// else (--help's list of compressions) a failure ends lnkscan with the loader's words.
void* Function(Slot slot) {
    const Loaded& loaded = Load();
    if (!loaded.error.empty()) {
        const std::string text = "lnkscan: " + loaded.error + "\n";
        (void)!write(2, text.data(), text.size());
        // Ends the process without exit handlers or a flush of stdio buffers; the message above
        // went straight to descriptor 2 and does not depend on them.
        _exit(2);
    }
    return loaded.apfn[slot];
}

}  // namespace

bool LoadContainerLibraries(std::string& error) {
    // Assigned on success too, so text the caller had in error is cleared.
    error = Load().error;
    return error.empty();
}

// args keeps its parentheses and so becomes the call itself: archive_errno(a) turns into the
// pointer from slot k_archive_errno, cast to that function's declared type and applied to (a).
#define LNKSCAN_FORWARD(type, name, params, args)                                                                      \
    extern "C" type name params { return reinterpret_cast<decltype(&::name)>(Function(k_##name)) args; }
LNKSCAN_ARCHIVE_FUNCTIONS(LNKSCAN_FORWARD)
LNKSCAN_UDFREAD_FUNCTIONS(LNKSCAN_FORWARD)
#undef LNKSCAN_FORWARD

// Its arguments cannot be handed on as they came: the text is made here.
extern "C" void archive_set_error(struct archive* a, int nError, const char* pszFormat, ...) {
    // Longer messages are cut to 1023 characters and the terminating null.
    char sz[1024];
    va_list args;
    va_start(args, pszFormat);
    vsnprintf(sz, sizeof sz, pszFormat, args);
    va_end(args);
    // The finished text goes through "%s" so that a percent sign in it, from a file name for
    // instance, is not taken as a format a second time.
    reinterpret_cast<decltype(&::archive_set_error)>(Function(k_archive_set_error))(a, nError, "%s", sz);
}
