/* Preloaded into lnkscan by bench/scan/memory.sh (LD_PRELOAD): counts the allocations of a
 * run and the most heap in use at once (the usable size of every block live), written to
 * standard error at exit. What the process holds, apart from what the allocator keeps free:
 * peak resident memory above this figure is the allocator's slack, the program and its
 * stacks. glibc only (its __libc_ entry points). */
#define _GNU_SOURCE
#include <malloc.h>
#include <stdatomic.h>
#include <stdio.h>
#include <unistd.h>

extern void* __libc_malloc(size_t);
extern void __libc_free(void*);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void* __libc_memalign(size_t, size_t);

static atomic_long g_live, g_peak, g_allocations;

static void Add(void* p) {
    if (p == NULL)
        return;
    const long cb = (long)malloc_usable_size(p);
    const long live = atomic_fetch_add(&g_live, cb) + cb;
    long peak = atomic_load(&g_peak);
    while (live > peak && !atomic_compare_exchange_weak(&g_peak, &peak, live)) {
    }
    atomic_fetch_add(&g_allocations, 1);
}

static void Sub(void* p) {
    if (p != NULL)
        atomic_fetch_sub(&g_live, (long)malloc_usable_size(p));
}

void* malloc(size_t cb) {
    void* p = __libc_malloc(cb);
    Add(p);
    return p;
}
void free(void* p) {
    Sub(p);
    __libc_free(p);
}
void* calloc(size_t n, size_t cb) {
    void* p = __libc_calloc(n, cb);
    Add(p);
    return p;
}
void* realloc(void* pOld, size_t cb) {
    Sub(pOld);
    void* p = __libc_realloc(pOld, cb);
    Add(p != NULL ? p : cb != 0 ? pOld : NULL); /* a failed realloc leaves the old block */
    return p;
}
void* memalign(size_t align, size_t cb) {
    void* p = __libc_memalign(align, cb);
    Add(p);
    return p;
}
void* aligned_alloc(size_t align, size_t cb) { return memalign(align, cb); }
int posix_memalign(void** pp, size_t align, size_t cb) {
    void* p = memalign(align, cb);
    if (p == NULL)
        return 12; /* ENOMEM */
    *pp = p;
    return 0;
}

__attribute__((destructor)) static void Report(void) {
    char sz[128];
    const int cch = snprintf(sz, sizeof sz, "malloc_count: %ld allocations, peak %ld KiB in use\n",
                             atomic_load(&g_allocations), atomic_load(&g_peak) / 1024);
    if (cch > 0)
        (void)!write(2, sz, (size_t)cch);
}
