// The shortcut file on POSIX systems: open, one read, close, and a fault guard built on
// signals that behaves like the structured exception guard on Windows.
#include "platform/link_file.h"

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace {

class UniqueFd {
public:
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() {
        if (m_fd >= 0)
            close(m_fd);
    }
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd;
};

// The guard of the walk running on this thread, if any. Faults are delivered to the thread
// that caused them, so each thread only ever jumps to its own guard.
thread_local sigjmp_buf* t_pGuard = nullptr;

struct sigaction g_previousSegv;
struct sigaction g_previousBus;

void OnMemoryFault(int nSignal, siginfo_t* pInfo, void* pContext) {
    if (sigjmp_buf* pGuard = t_pGuard)
        siglongjmp(*pGuard, 1);
    // Not a fault inside a guarded walk: hand it to whoever handled it before us. With the
    // default action restored, the faulting instruction runs again and ends the process.
    const struct sigaction& previous = nSignal == SIGSEGV ? g_previousSegv : g_previousBus;
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
        previous.sa_sigaction(nSignal, pInfo, pContext);
    } else if (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN) {
        sigaction(nSignal, &previous, nullptr);
    } else {
        previous.sa_handler(nSignal);
    }
}

void InstallFaultHandlerOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action = {};
        action.sa_sigaction = OnMemoryFault;
        // SA_NODEFER: the fault signal stays unblocked while the handler runs, so the jump out
        // of it leaves the thread's signal mask as it was, without a system call to restore it.
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        sigaction(SIGSEGV, &action, &g_previousSegv);
        sigaction(SIGBUS, &action, &g_previousBus);
    });
}

// Runs the walk; false when a memory fault abandoned it. The jump skips the walk's frames,
// which hold nothing that needs cleaning up (no heap, no handles).
bool RunGuarded(const uint8_t* pbData, uint32_t cbRead, const TrustedFolderSource& source,
                LinkFinding* pFinding, LinkVerdict* pVerdict) {
    sigjmp_buf guard;
    sigjmp_buf* const pOuter = t_pGuard;
    if (sigsetjmp(guard, 0) != 0) {
        t_pGuard = pOuter;
        return false;
    }
    t_pGuard = &guard;
    *pVerdict = InspectLinkData(pbData, cbRead, source, pFinding);
    t_pGuard = pOuter;
    return true;
}

}  // namespace

LinkVerdict InspectLinkFile(const char* pszFileName, const TrustedFolderSource& source, LinkFinding* pFinding) {
    LinkData data;
    return InspectLinkFile(pszFileName, source, pFinding, &data);
}

LinkVerdict InspectLinkFile(const char* pszFileName, const TrustedFolderSource& source, LinkFinding* pFinding,
                            LinkData* pData) {
    if (pFinding)
        *pFinding = LinkFinding{};
    pData->cbRead = 0;
    if (pszFileName == nullptr)
        return LinkVerdict::Unreadable;

    const UniqueFd file(open(pszFileName, O_RDONLY | O_CLOEXEC));
    if (!file)
        return LinkVerdict::Unreadable;

    uint8_t* const buffer = pData->ab;
    const ssize_t cbRead = read(file.get(), buffer, kLinkReadSize);
    if (cbRead < 0)
        return LinkVerdict::Unreadable;
    pData->cbRead = static_cast<uint32_t>(cbRead);

    InstallFaultHandlerOnce();
    LinkVerdict verdict = LinkVerdict::Harmless;
    if (!RunGuarded(buffer, static_cast<uint32_t>(cbRead), source, pFinding, &verdict)) {
        std::puts("in filter.");
        std::fflush(stdout);
        if (pFinding)
            *pFinding = LinkFinding{};
        return LinkVerdict::Harmless;
    }
    return verdict;
}
