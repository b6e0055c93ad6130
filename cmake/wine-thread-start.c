/* Preloaded by cmake/wine-run.sh into every process of a Wine run. It is built for both
 * kinds of process, and ld.so takes the one of each process's own kind; only the 32-bit one
 * has anything in it.
 *
 * Why: 32-bit Wine 8 (dlls/ntdll/unix/signal_i386.c) ends a process by having the wineserver
 * send SIGQUIT to each of its other threads. That handler, like each of Wine's signal
 * handlers, begins by loading %fs and %gs from the thread's TEB (init_handler), and the TEB
 * is given the thread's %gs, the C library's thread-data selector, only in
 * init_syscall_frame, after the thread has registered with the server (server_init_thread).
 * A process that ends while one of its threads is between those two points loads %gs = 0
 * in that thread: its next libc call (pthread_sigmask in abort_thread) faults, so does
 * Wine's SIGSEGV handler for the same reason, with SIGSEGV blocked, and the kernel ends the
 * whole process by SIGSEGV, after its program had finished and said so. GoogleTest's watcher
 * thread, started by a test's first SCOPED_TRACE, is such a thread when the program ends
 * a few milliseconds later on a loaded machine; about one run in a hundred died that way.
 * 64-bit Wine loads no segment register in its handlers and is not affected.
 *
 * The mend: a thread that Wine starts has its TEB's %gs before Wine's start routine runs,
 * so before it registers and can be signalled; it is the value init_syscall_frame writes
 * there later, since every thread runs with the same selector. Only a start that is plainly
 * Wine's is touched: the routine lies in Wine's ntdll.so and its argument is a fresh TEB
 * (pointing at itself, with the caller's %fs and no %gs yet); anything else starts as it
 * would have. */

#if defined(__i386__)

/* The C library's declarations, written out: no 32-bit C library headers are installed. */
typedef struct {
    const char* dli_fname;
    void* dli_fbase;
    const char* dli_sname;
    void* dli_saddr;
} DlInfo;
extern void* dlsym(void* handle, const char* name);
extern int dladdr(const void* address, DlInfo* info);
#define RTLD_NEXT ((void*)-1L)

typedef void* (*ThreadStart)(void*);
typedef int (*PthreadCreate)(unsigned long*, const void*, ThreadStart, void*);
int pthread_create(unsigned long* thread, const void* attr, ThreadStart start, void* arg);

/* Where 32-bit Wine keeps these in a TEB: NT_TIB's Self, and the two selectors that
 * init_handler loads (fixed places: the code winebuild generates reads %gs at 0x1d8 too). */
enum { kTebSelf = 0x18, kTebFs = 0x1d4, kTebGs = 0x1d8 };

/* ntdll.so's thread start routine, the same for every thread it starts. */
static ThreadStart g_wineStart;

static unsigned CurrentFs(void) {
    unsigned short fs;
    __asm__("movw %%fs,%0" : "=r"(fs));
    return fs;
}

static unsigned CurrentGs(void) {
    unsigned short gs;
    __asm__("movw %%gs,%0" : "=r"(gs));
    return gs;
}

static unsigned TebWord(void* teb, unsigned offset) { return *(volatile unsigned*)((char*)teb + offset); }

static int EndsWith(const char* text, const char* tail) {
    unsigned n = 0, m = 0;
    while (text[n] != '\0')
        ++n;
    while (tail[m] != '\0')
        ++m;
    if (m > n)
        return 0;
    for (unsigned i = 0; i < m; ++i) {
        if (text[n - m + i] != tail[i])
            return 0;
    }
    return 1;
}

/* ntdll.so starts threads from one place (NtCreateThreadEx), with its start routine and the
 * new thread's TEB; the routine is looked up once, the TEB's shape is checked every time. */
static int IsWineThreadStart(ThreadStart start, void* arg) {
    DlInfo info;
    ThreadStart known = __atomic_load_n(&g_wineStart, __ATOMIC_RELAXED);
    if (start == 0 || arg == 0)
        return 0;
    if (start != known) {
        if (known != 0 || dladdr((const void*)start, &info) == 0 || info.dli_fname == 0 ||
            !EndsWith(info.dli_fname, "/ntdll.so"))
            return 0;
    }
    if (TebWord(arg, kTebSelf) != (unsigned)arg || TebWord(arg, kTebFs) != CurrentFs() || TebWord(arg, kTebGs) != 0)
        return 0;
    __atomic_store_n(&g_wineStart, start, __ATOMIC_RELAXED);
    return 1;
}

static void* StartWithGs(void* teb) {
    *(volatile unsigned*)((char*)teb + kTebGs) = CurrentGs();
    return g_wineStart(teb);
}

int pthread_create(unsigned long* thread, const void* attr, ThreadStart start, void* arg) {
    static PthreadCreate next;
    if (next == 0)
        next = (PthreadCreate)dlsym(RTLD_NEXT, "pthread_create");
    if (IsWineThreadStart(start, arg))
        start = StartWithGs;
    return next(thread, attr, start, arg);
}

#endif
