/* The general-purpose parser in one process: each file opened and parsed by libLNK (header,
 * link target identifier list, link info, strings, extra data), its data flags and the size
 * of its link target identifier list asked for, then closed.
 * usage: liblnk_parse PATH...   prints how many files parsed and how many carried a list. */
#include <liblnk.h>
#include <stdio.h>

#include "file_list.h"

int main(int argc, char** argv) {
    struct FileList list;
    if (argc < 2 || CollectFiles(argc - 1, argv + 1, &list) != 0) {
        fprintf(stderr, "usage: %s PATH...\n", argv[0]);
        return 2;
    }
    size_t nParsed = 0, nWithList = 0, nFailed = 0;
    unsigned long long cbLists = 0;
    for (size_t i = 0; i < list.count; ++i) {
        liblnk_file_t* file = NULL;
        liblnk_error_t* error = NULL;
        if (liblnk_file_initialize(&file, &error) != 1) {
            liblnk_error_free(&error);
            return 1;
        }
        if (liblnk_file_open(file, list.paths[i], LIBLNK_OPEN_READ, &error) == 1) {
            uint32_t flags = 0;
            size_t cbList = 0;
            if (liblnk_file_get_data_flags(file, &flags, &error) == 1 &&
                (flags & LIBLNK_DATA_FLAG_HAS_LINK_TARGET_IDENTIFIER) &&
                liblnk_file_get_link_target_identifier_data_size(file, &cbList, &error) == 1) {
                ++nWithList;
                cbLists += cbList;
            }
            ++nParsed;
            liblnk_file_close(file, &error);
        } else {
            ++nFailed;
        }
        liblnk_error_free(&error);
        liblnk_file_free(&file, NULL);
    }
    printf("%zu files, %zu parsed, %zu with a target list (%llu bytes), %zu failed\n", list.count, nParsed, nWithList,
           cbLists, nFailed);
    FreeFiles(&list);
    return 0;
}
