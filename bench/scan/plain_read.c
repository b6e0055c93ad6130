/* The physical limit of a scan: the same folders listed the way lnkscan lists them (open,
 * fstat, getdents; the entry type from the listing, no stat per entry; each folder's entries
 * sorted by name), and each .lnk file opened without blocking, checked with fstat, read until
 * 65,791 bytes or the size fstat gave, and closed: the system calls lnkscan makes, and
 * nothing else (no judging, no output per file).
 * With -j N, N threads share the work: folders and runs of 64 files are tasks on one stack,
 * in no order; the fastest a parallel walk with these calls can be.
 * With --at, each file is opened relative to its folder, held open from its listing
 * (openat(folder, name), as find and fts do) instead of by its whole path.
 * With --every-file, every regular file is read so (its first 65,791 bytes at most), not only
 * .lnk files: the yardstick of a folder with other files in it.
 * usage: plain_read [--every-file] [--at] [-j N] PATH...   prints files, bytes read, failures. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kReadSize = 65791, kRun = 64 };

/* A listed folder held open for --at, closed by whoever reads its last run. */
struct Dir {
    int fd;
    size_t runs;
};

struct Task {
    char* folder; /* a folder to list, or NULL */
    char** files; /* a run of files to read */
    size_t count;
    struct Dir* dir; /* --at: the files' folder */
};

static int g_at;    /* --at */
static int g_every; /* --every-file: every regular file read, not only .lnk files */

static struct {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    struct Task* tasks;
    size_t count, capacity;
    size_t busy; /* threads working on a task */
    unsigned long long files, bytes, failed;
} g = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, NULL, 0, 0, 0, 0, 0, 0};

static void Push(struct Task task) {
    if (g.count == g.capacity) {
        g.capacity = g.capacity ? g.capacity * 2 : 1024;
        g.tasks = realloc(g.tasks, g.capacity * sizeof *g.tasks);
        if (!g.tasks)
            abort();
    }
    g.tasks[g.count++] = task;
}

static int EndsWithLnk(const char* name) {
    if (g_every)
        return 1;
    size_t cch = strlen(name);
    return cch >= 4 && strcasecmp(name + cch - 4, ".lnk") == 0;
}

static int ByName(const void* a, const void* b) { return strcmp(*(char* const*)a, *(char* const*)b); }

/* dirFd: the folder the path's last name is opened in, or -1 for the whole path. */
static void ReadFileStart(int dirFd, const char* path, unsigned char* buffer, unsigned long long* bytes,
                          unsigned long long* failed) {
    const char* name = dirFd >= 0 ? strrchr(path, '/') + 1 : path;
    int fd = openat(dirFd >= 0 ? dirFd : AT_FDCWD, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        ++*failed;
        return;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ++*failed;
        close(fd);
        return;
    }
    size_t total = 0;
    while (total < kReadSize) {
        ssize_t cb = read(fd, buffer + total, kReadSize - total);
        if (cb < 0 && errno == EINTR)
            continue;
        if (cb < 0) {
            ++*failed;
            break;
        }
        if (cb == 0)
            break;
        total += (size_t)cb;
        if (st.st_size > 0 && total >= (size_t)st.st_size)
            break;
    }
    *bytes += total;
    close(fd);
}

/* Lists a folder: its subfolders and .lnk files, each sorted, as full paths. With --at the
 * folder stays open: its descriptor is returned (otherwise -1). */
static int List(const char* folder, char*** folders, size_t* nFolders, char*** files, size_t* nFiles) {
    *folders = NULL, *files = NULL, *nFolders = 0, *nFiles = 0;
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        perror(folder);
        return -1;
    }
    const int held = g_at ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    struct stat st;
    fstat(fd, &st);
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return held;
    }
    size_t capFolders = 0, capFiles = 0, cchFolder = strlen(folder);
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat stEntry;
            if (fstatat(fd, name, &stEntry, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISDIR(stEntry.st_mode) ? DT_DIR : S_ISREG(stEntry.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        char*** list;
        size_t *n, *cap;
        if (type == DT_DIR) {
            list = folders, n = nFolders, cap = &capFolders;
        } else if (type == DT_REG && EndsWithLnk(name)) {
            list = files, n = nFiles, cap = &capFiles;
        } else {
            continue;
        }
        if (*n == *cap) {
            *cap = *cap ? *cap * 2 : 256;
            *list = realloc(*list, *cap * sizeof **list);
            if (!*list)
                abort();
        }
        size_t cchName = strlen(name);
        char* path = malloc(cchFolder + 1 + cchName + 1);
        memcpy(path, folder, cchFolder);
        path[cchFolder] = '/';
        memcpy(path + cchFolder + 1, name, cchName + 1);
        (*list)[(*n)++] = path;
    }
    closedir(dir);
    qsort(*folders, *nFolders, sizeof **folders, ByName);
    qsort(*files, *nFiles, sizeof **files, ByName);
    return held;
}

static void* Worker(void* unused) {
    (void)unused;
    static __thread unsigned char buffer[65792];
    unsigned long long bytes = 0, failed = 0, files = 0;
    pthread_mutex_lock(&g.mutex);
    for (;;) {
        while (g.count == 0 && g.busy != 0)
            pthread_cond_wait(&g.cond, &g.mutex);
        if (g.count == 0)
            break;
        struct Task task = g.tasks[--g.count];
        ++g.busy;
        pthread_mutex_unlock(&g.mutex);
        if (task.folder) {
            char **folders, **paths;
            size_t nFolders, nFiles;
            const int held = List(task.folder, &folders, &nFolders, &paths, &nFiles);
            free(task.folder);
            struct Dir* dir = NULL;
            if (held >= 0 && nFiles == 0) {
                close(held);
            } else if (held >= 0) {
                dir = malloc(sizeof *dir);
                if (!dir)
                    abort();
                dir->fd = held;
                dir->runs = (nFiles + kRun - 1) / kRun;
            }
            pthread_mutex_lock(&g.mutex);
            for (size_t i = nFolders; i-- > 0;)
                Push((struct Task){folders[i], NULL, 0, NULL});
            for (size_t i = 0; i < nFiles; i += kRun)
                Push((struct Task){NULL, paths + i, nFiles - i < kRun ? nFiles - i : kRun, dir});
            /* The path array is freed by whoever reads its last run: keep it alive (bench). */
            pthread_cond_broadcast(&g.cond);
            pthread_mutex_unlock(&g.mutex);
            free(folders);
        } else {
            for (size_t i = 0; i < task.count; ++i) {
                ReadFileStart(task.dir ? task.dir->fd : -1, task.files[i], buffer, &bytes, &failed);
                free(task.files[i]);
                ++files;
            }
        }
        pthread_mutex_lock(&g.mutex);
        if (task.dir && --task.dir->runs == 0) {
            close(task.dir->fd);
            free(task.dir);
        }
        --g.busy;
        if (g.count == 0 && g.busy == 0)
            pthread_cond_broadcast(&g.cond);
    }
    g.files += files, g.bytes += bytes, g.failed += failed;
    pthread_cond_broadcast(&g.cond);
    pthread_mutex_unlock(&g.mutex);
    return NULL;
}

/* One thread: the walk in lnkscan's order, each file read as the walk reaches it. */
static void WalkInOrder(const char* folder, unsigned char* buffer) {
    char **folders, **files;
    size_t nFolders, nFiles;
    const int held = List(folder, &folders, &nFolders, &files, &nFiles);
    /* lnkscan visits files and folders in one sorted order; the reads are the same. */
    for (size_t i = 0; i < nFiles; ++i) {
        ReadFileStart(held, files[i], buffer, &g.bytes, &g.failed);
        ++g.files;
        free(files[i]);
    }
    if (held >= 0)
        close(held);
    for (size_t i = 0; i < nFolders; ++i) {
        WalkInOrder(folders[i], buffer);
        free(folders[i]);
    }
    free(files);
    free(folders);
}

int main(int argc, char** argv) {
    int nJobs = 1, i = 1;
    if (argc > i && strcmp(argv[i], "--every-file") == 0) {
        g_every = 1;
        ++i;
    }
    if (argc > i && strcmp(argv[i], "--at") == 0) {
        g_at = 1;
        ++i;
    }
    if (argc > i + 1 && strcmp(argv[i], "-j") == 0) {
        nJobs = atoi(argv[i + 1]);
        i += 2;
    }
    if (i >= argc || nJobs < 1 || nJobs > 256) {
        fprintf(stderr, "usage: %s [--every-file] [--at] [-j N] PATH...\n", argv[0]);
        return 2;
    }
    static unsigned char buffer[65792];
    for (; i < argc; ++i) {
        struct stat st;
        if (stat(argv[i], &st) != 0) {
            perror(argv[i]);
            return 2;
        }
        if (!S_ISDIR(st.st_mode)) {
            ReadFileStart(-1, argv[i], buffer, &g.bytes, &g.failed);
            ++g.files;
        } else if (nJobs == 1) {
            WalkInOrder(argv[i], buffer);
        } else {
            Push((struct Task){strdup(argv[i]), NULL, 0, NULL});
            pthread_t threads[256];
            for (int t = 0; t < nJobs; ++t)
                pthread_create(&threads[t], NULL, Worker, NULL);
            for (int t = 0; t < nJobs; ++t)
                pthread_join(threads[t], NULL);
        }
    }
    printf("%llu files, %llu bytes read, %llu failed\n", g.files, g.bytes, g.failed);
    return 0;
}
