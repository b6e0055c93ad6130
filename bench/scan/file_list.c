/*
 * Gathers file paths into one growing array: an argument that is a folder is walked recursively
 * for .lnk files, and any other is added whatever its name. The list owns a copy of each path
 * until FreeFiles. The first error Walk or Add reports ends the collection, with the paths found
 * so far still in the list.
 */
#include "file_list.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

static int Add(struct FileList* list, const char* path) {
    if (list->count == list->capacity) {
        size_t capacity = list->capacity ? list->capacity * 2 : 1024;
        /* A separate pointer takes the result, so that on failure the list still holds its old
           array and FreeFiles can release it. */
        char** paths = realloc(list->paths, capacity * sizeof *paths);
        if (!paths)
            return -1;
        list->paths = paths;
        list->capacity = capacity;
    }
    list->paths[list->count] = strdup(path);
    if (!list->paths[list->count])
        return -1;
    list->count++;
    return 0;
}

/* The comparison stops at the terminating NUL, so the type byte Walk stores behind it never
   affects the order. */
static int ByName(const void* a, const void* b) { return strcmp(*(char* const*)a, *(char* const*)b); }

static int EndsWithLnk(const char* name) {
    size_t cch = strlen(name);
    return cch >= 4 && strcasecmp(name + cch - 4, ".lnk") == 0;
}

static int Walk(const char* folder, struct FileList* list) {
    DIR* dir = opendir(folder);
    if (!dir) {
        perror(folder);
        return -1;
    }
    char** names = NULL;
    size_t count = 0, capacity = 0;
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        /* The type from the listing, as lnkscan takes it; '/' marks a folder. */
        if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN &&
            !(entry->d_type == DT_REG && EndsWithLnk(entry->d_name)))
            continue;
        if (count == capacity) {
            capacity = capacity ? capacity * 2 : 256;
            names = realloc(names, capacity * sizeof *names);
            if (!names)
                break;
        }
        size_t cch = strlen(entry->d_name);
        /* Room for the name, its NUL and a type byte: "a.lnk" takes 7 bytes, with 'f' at index 6. */
        char* name = malloc(cch + 2);
        if (!name)
            break;
        memcpy(name, entry->d_name, cch + 1);
        name[cch + 1] = entry->d_type == DT_DIR ? '/' : entry->d_type == DT_REG ? 'f' : '?';
        names[count++] = name;
    }
    /* Closed before descending, so nested folders don't each hold a descriptor open. */
    closedir(dir);
    if (!names && count)
        return -1;
    qsort(names, count, sizeof *names, ByName);
    int result = 0;
    char path[4096];
    for (size_t i = 0; i < count; ++i) {
        snprintf(path, sizeof path, "%s/%s", folder, names[i]);
        char type = names[i][strlen(names[i]) + 1];
        struct stat st;
        /* lstat doesn't follow symbolic links, so a link gets type 0 and is skipped, as DT_LNK
           entries are above. */
        if (type == '?') /* the listing did not say: ask for this entry only */
            type = lstat(path, &st) != 0 ? 0 : S_ISDIR(st.st_mode) ? '/' : S_ISREG(st.st_mode) ? 'f' : 0;
        /* After a failure the loop goes on only to free the remaining names. */
        if (result == 0 && type == '/')
            result = Walk(path, list);
        else if (result == 0 && type == 'f' && EndsWithLnk(names[i]))
            result = Add(list, path);
        free(names[i]);
    }
    free(names);
    return result;
}

int CollectFiles(int argc, char** argv, struct FileList* list) {
    memset(list, 0, sizeof *list);
    for (int i = 0; i < argc; ++i) {
        struct stat st;
        /* Unlike entries met in the walk, an argument that is a symbolic link is followed. */
        if (stat(argv[i], &st) != 0) {
            perror(argv[i]);
            return -1;
        }
        if ((S_ISDIR(st.st_mode) ? Walk(argv[i], list) : Add(list, argv[i])) != 0)
            return -1;
    }
    return 0;
}

void FreeFiles(struct FileList* list) {
    for (size_t i = 0; i < list->count; ++i)
        free(list->paths[i]);
    free(list->paths);
    memset(list, 0, sizeof *list);
}
