/* libarchive's own read of a container, the yardstick for lnkscan inside archives: every
 * entry read to its end, nothing judged. The file is read in blocks of 64 KiB, as lnkscan
 * reads containers.
 * usage: archive_read FILE...   prints the entries and bytes read. */
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s FILE...\n", argv[0]);
        return 2;
    }
    static char buffer[65536];
    unsigned long long nEntries = 0, cbTotal = 0;
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        int fd = open(argv[i], O_RDONLY | O_CLOEXEC);
        struct archive* a = archive_read_new();
        archive_read_support_format_all(a);
        archive_read_support_filter_all(a);
        if (fd < 0 || archive_read_open_fd(a, fd, sizeof(buffer)) != ARCHIVE_OK) {
            fprintf(stderr, "%s: cannot open\n", argv[i]);
            status = 1;
        } else {
            struct archive_entry* entry;
            int r;
            while ((r = archive_read_next_header(a, &entry)) == ARCHIVE_OK || r == ARCHIVE_WARN) {
                if (archive_entry_filetype(entry) != AE_IFREG)
                    continue;
                ++nEntries;
                la_ssize_t cb;
                while ((cb = archive_read_data(a, buffer, sizeof(buffer))) > 0)
                    cbTotal += (unsigned long long)cb;
                if (cb < 0)
                    status = 1;
            }
            if (r != ARCHIVE_EOF) {
                fprintf(stderr, "%s: %s\n", argv[i], archive_error_string(a));
                status = 1;
            }
        }
        archive_read_free(a);
        if (fd >= 0)
            close(fd);
    }
    printf("%llu entries, %llu bytes read\n", nEntries, cbTotal);
    return status;
}
