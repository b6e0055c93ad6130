/*
 * Moves whole buffers through a descriptor: each transfer function hands AllOf a lambda making one
 * system call, and AllOf repeats it until every byte is through.
 */
#include "platform/fd_io.h"

#include <errno.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// step(cbDone) moves what is left from cbDone on and gives what the call gave.
template <typename Step>
bool AllOf(size_t cb, Step step) {
    // With cb 0 no call is made and the result is true.
    for (size_t cbDone = 0; cbDone < cb;) {
        const ssize_t n = step(cbDone);
        if (n < 0 && errno == EINTR)
            continue;
        // 0 ends the loop too: for a read it means the input ended early, and errno then tells
        // nothing.
        if (n <= 0)
            return false;
        cbDone += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool WriteAll(int fd, const void* pv, size_t cb) {
    const char* pb = static_cast<const char*>(pv);
    return AllOf(cb, [&](size_t cbDone) { return write(fd, pb + cbDone, cb - cbDone); });
}

bool SendAll(int fdSocket, const void* pv, size_t cb) {
    const char* pb = static_cast<const char*>(pv);
    return AllOf(cb, [&](size_t cbDone) { return send(fdSocket, pb + cbDone, cb - cbDone, MSG_NOSIGNAL); });
}

bool ReadAll(int fd, void* pv, size_t cb) {
    char* pb = static_cast<char*>(pv);
    return AllOf(cb, [&](size_t cbDone) { return read(fd, pb + cbDone, cb - cbDone); });
}

bool ReadAllAt(int fd, void* pv, size_t cb, uint64_t offset) {
    char* pb = static_cast<char*>(pv);
    // pread leaves the position alone, so each round must add cbDone to the offset itself.
    return AllOf(
        cb, [&](size_t cbDone) { return pread(fd, pb + cbDone, cb - cbDone, static_cast<off_t>(offset + cbDone)); });
}

int QuarterOfDescriptors(int nMost) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return nMost;
    // The soft limit counts: 1024 gives 256, or nMost if smaller; a limit below 4 gives 0.
    const rlim_t nQuarter = limit.rlim_cur / 4;
    // Compared as rlim_t, so a huge limit is cut to nMost before narrowing to int.
    return static_cast<int>(nQuarter < static_cast<rlim_t>(nMost) ? nQuarter : static_cast<rlim_t>(nMost));
}
