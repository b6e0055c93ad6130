// Whole writes to a POSIX descriptor: a short or interrupted write goes on where it stopped.
#pragma once

#include <stddef.h>

// False on an error, with errno set.
bool WriteAll(int fd, const void* pv, size_t cb);
// The same on a socket, without SIGPIPE when the other end has gone.
bool SendAll(int fdSocket, const void* pv, size_t cb);
