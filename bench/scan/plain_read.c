/* The physical limit of a scan: the same files, each opened, read once (at most 65,791 bytes,
 * as the inspection reads) and closed, and nothing else.
 * usage: plain_read PATH...   prints the number of files and bytes read. */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "file_list.h"

int main(int argc, char** argv) {
    struct FileList list;
    if (argc < 2 || CollectFiles(argc - 1, argv + 1, &list) != 0) {
        fprintf(stderr, "usage: %s PATH...\n", argv[0]);
        return 2;
    }
    static unsigned char buffer[65792];
    unsigned long long cbTotal = 0;
    size_t nFailed = 0;
    for (size_t i = 0; i < list.count; ++i) {
        int fd = open(list.paths[i], O_RDONLY);
        if (fd < 0) {
            ++nFailed;
            continue;
        }
        ssize_t cb = read(fd, buffer, 65791);
        if (cb < 0)
            ++nFailed;
        else
            cbTotal += (unsigned long long)cb;
        close(fd);
    }
    printf("%zu files, %llu bytes read, %zu failed\n", list.count, cbTotal, nFailed);
    FreeFiles(&list);
    return 0;
}
