#include "platform/fd_io.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

template <typename Put>
bool PutAll(Put put, const void* pv, size_t cb) {
    const char* pb = static_cast<const char*>(pv);
    while (cb > 0) {
        const ssize_t n = put(pb, cb);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        pb += n;
        cb -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool WriteAll(int fd, const void* pv, size_t cb) {
    return PutAll([fd](const char* pb, size_t cbLeft) { return write(fd, pb, cbLeft); }, pv, cb);
}

bool SendAll(int fdSocket, const void* pv, size_t cb) {
    return PutAll([fdSocket](const char* pb, size_t cbLeft) { return send(fdSocket, pb, cbLeft, MSG_NOSIGNAL); }, pv,
                  cb);
}
