// The shortcut file on POSIX systems: an open that never waits, reads until the read size or
// the end, close, and a fault guard built on signals that behaves like the structured
// exception guard on Windows.
#include "platform/link_file.h"
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

namespace {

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
bool RunGuarded(const uint8_t* pbData, uint32_t cbRead, const TrustedFolderSource& source, LinkFinding* pFinding,
                LinkVerdict* pVerdict) {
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

// Reads until cbLimit bytes are in or the file ends, retrying after EINTR. One read() may
// give fewer bytes than the file holds (FUSE, a network file system), and a verdict on part of
// a shortcut could pass a dangerous one. No read is issued once the limit is in: a file server
// that holds a read behind the file's end would stall the scan.
bool ReadStart(int fd, uint32_t cbLimit, uint8_t* pbBuffer, uint32_t* pcbRead, int* pnError) {
    uint32_t cbTotal = 0;
    bool bBlocking = false;
    while (cbTotal < cbLimit) {
        const ssize_t cb = read(fd, pbBuffer + cbTotal, cbLimit - cbTotal);
        if (cb < 0) {
            if (errno == EINTR)
                continue;
            // Opened without blocking so that no open waits; a file system that then wants
            // to wait for its data is let wait for it.
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && !bBlocking) {
                const int nFlags = fcntl(fd, F_GETFL);
                if (nFlags >= 0 && fcntl(fd, F_SETFL, nFlags & ~O_NONBLOCK) == 0) {
                    bBlocking = true;
                    continue;
                }
            }
            *pnError = errno;
            return false;
        }
        if (cb == 0)
            break;
        cbTotal += static_cast<uint32_t>(cb);
    }
    *pcbRead = cbTotal;
    return true;
}

LinkVerdict JudgeRead(const TrustedFolderSource& source, LinkFinding* pFinding, LinkData* pData) {
    InstallFaultHandlerOnce();
    LinkVerdict verdict = LinkVerdict::Harmless;
    if (!RunGuarded(pData->ab, pData->cbRead, source, pFinding, &verdict)) {
        pData->failure = LinkFailure::Fault;
        if (pFinding)
            *pFinding = LinkFinding{};
        return LinkVerdict::Harmless;
    }
    return verdict;
}

void Reset(LinkFinding* pFinding, LinkData* pData) {
    if (pFinding)
        *pFinding = LinkFinding{};
    pData->cbRead = 0;
    pData->failure = LinkFailure::None;
    pData->nError = 0;
}

LinkVerdict Fail(LinkData* pData, LinkFailure failure, int nError) {
    pData->cbRead = 0;
    pData->failure = failure;
    pData->nError = nError;
    return LinkVerdict::Unreadable;
}

uint32_t ReadLimit(uint64_t cbSize) { return cbSize < kLinkReadSize ? static_cast<uint32_t>(cbSize) : kLinkReadSize; }

}  // namespace

bool ReadLinkStart(int fd, uint64_t cbSize, LinkData* pData) {
    uint32_t cbRead = 0;
    int nError = 0;
    if (!ReadStart(fd, ReadLimit(cbSize), pData->ab, &cbRead, &nError)) {
        Fail(pData, LinkFailure::Read, nError);
        return false;
    }
    pData->cbRead = cbRead;
    return true;
}

LinkVerdict InspectLinkFile(const char* pszFileName, const TrustedFolderSource& source, LinkFinding* pFinding) {
    LinkData data;
    const LinkVerdict verdict = InspectLinkFileInto(pszFileName, source, pFinding, &data);
    if (data.failure == LinkFailure::Fault) {
        std::puts("in filter.");
        std::fflush(stdout);
    }
    return verdict;
}

LinkVerdict InspectLinkFileInto(const char* pszFileName, const TrustedFolderSource& source, LinkFinding* pFinding,
                                LinkData* pData) {
    return InspectLinkFileAt(AT_FDCWD, pszFileName, source, pFinding, pData);
}

LinkVerdict InspectLinkFileAt(int dirFd, const char* pszFileName, const TrustedFolderSource& source,
                              LinkFinding* pFinding, LinkData* pData) {
    Reset(pFinding, pData);
    if (pszFileName == nullptr)
        return Fail(pData, LinkFailure::Open, ENOENT);

    // O_NONBLOCK: opening a FIFO (named, or swapped in for a listed file) must not wait for a
    // writer; the descriptor itself is then checked, so what is judged is what was opened.
    const UniqueFd file(openat(dirFd, pszFileName, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file)
        return Fail(pData, LinkFailure::Open, errno);
    struct stat st;
    if (fstat(file.get(), &st) != 0)
        return Fail(pData, LinkFailure::Read, errno);
    if (!S_ISREG(st.st_mode))
        return Fail(pData, LinkFailure::NotRegularFile, 0);

    if (!ReadLinkStart(file.get(), static_cast<uint64_t>(st.st_size), pData))
        return LinkVerdict::Unreadable;
    return JudgeRead(source, pFinding, pData);
}

// Standard input is what the caller chose to pipe in: read to its end (at most 65,791 bytes),
// unless it is a regular file, whose size bounds the read as for a file named.
LinkVerdict InspectLinkDescriptor(int fd, const TrustedFolderSource& source, LinkFinding* pFinding, LinkData* pData) {
    Reset(pFinding, pData);
    struct stat st;
    const bool bRegular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ReadLinkStart(fd, bRegular ? static_cast<uint64_t>(st.st_size) : kLinkReadSize, pData))
        return LinkVerdict::Unreadable;
    return JudgeRead(source, pFinding, pData);
}

LinkVerdict InspectLinkBytes(const TrustedFolderSource& source, LinkFinding* pFinding, LinkData* pData) {
    if (pFinding)
        *pFinding = LinkFinding{};
    pData->failure = LinkFailure::None;
    pData->nError = 0;
    return JudgeRead(source, pFinding, pData);
}
