// Loaded into lnkscan with LD_PRELOAD by cli_test.sh: a fault inside the archive library,
// met only where an entry's name holds a marker, so that one container's reader dies of a
// null dereference, or hangs without using CPU time, while every other container and file of
// the same run is read as usual.
#define _GNU_SOURCE
#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>
#include <stddef.h>
#include <string.h>
#include <unistd.h>

static const char kCrashMarker[] = "crash-the-reader";
static const char kHangMarker[] = "hang-the-reader";

typedef int (*NextHeader)(struct archive*, struct archive_entry**);

int archive_read_next_header(struct archive* a, struct archive_entry** entry) {
    static NextHeader s_real;
    if (s_real == NULL)
        s_real = (NextHeader)dlsym(RTLD_NEXT, "archive_read_next_header");
    const int r = s_real(a, entry);
    if (r >= ARCHIVE_WARN && *entry != NULL) {
        const char* pszName = archive_entry_pathname(*entry);
        if (pszName != NULL && strstr(pszName, kHangMarker) != NULL) {
            for (;;)
                pause();
        }
        if (pszName != NULL && strstr(pszName, kCrashMarker) != NULL) {
            // Volatile both ways, so the compiler can neither see the null nor drop the store.
            volatile int* volatile p = NULL;
            *p = 1;
        }
    }
    return r;
}
