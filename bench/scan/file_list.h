/* The files a scan benchmark reads: the .lnk files under the folders given (depth-first, each
 * folder's entries in byte order of their names, as lnkscan walks) and the files given. */
#ifndef BENCH_SCAN_FILE_LIST_H
#define BENCH_SCAN_FILE_LIST_H

#include <stddef.h>

struct FileList {
    char** paths;
    size_t count;
    size_t capacity;
};

/* Returns 0 on success; on failure prints the reason and returns -1. */
int CollectFiles(int argc, char** argv, struct FileList* list);
void FreeFiles(struct FileList* list);

#endif
