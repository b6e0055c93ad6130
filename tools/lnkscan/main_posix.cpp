#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "tools/lnkscan/archive.h"
#include "tools/lnkscan/run.h"

int main(int argc, char** argv) {
    // Standard input, output or error that lnkscan was started without are held by /dev/null,
    // read-only: closed, the first descriptors it opens would take their numbers (the socket to
    // its reader became standard output, a WIM file wimlib opened in the reader was taken for
    // the pipe its data comes through). Writes to them still fail as they did.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF && open("/dev/null", O_RDONLY) != fd)
            break;
    }
    RunContainerReaderIfAsked(argc, argv);
    return RunLnkscanOnStandardStreams(argc, argv, isatty(2) != 0);
}
