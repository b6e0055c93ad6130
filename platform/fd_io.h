// Whole reads and writes on a POSIX descriptor: a short or interrupted call goes on where it
// stopped. And the share of the process's descriptors that one use may hold.
#pragma once

#include <stddef.h>
#include <stdint.h>

// False on an error, with errno set.
bool WriteAll(int fd, const void* pv, size_t cb);
// The same on a socket, without SIGPIPE when the other end has gone.
bool SendAll(int fdSocket, const void* pv, size_t cb);
// All of cb bytes into pv; false on an error or at the end (of the file, or of what the other
// end of a pipe or socket sends).
bool ReadAll(int fd, void* pv, size_t cb);
// The same from offset on (pread), the descriptor's position left as it is.
bool ReadAllAt(int fd, void* pv, size_t cb, uint64_t offset);

// A quarter of the descriptors this process may open, at most nMost (nMost where they are not
// limited): what one use that holds descriptors open may take, leaving the rest to the others.
int QuarterOfDescriptors(int nMost);
