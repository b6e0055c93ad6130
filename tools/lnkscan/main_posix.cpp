#include <unistd.h>

#include "tools/lnkscan/archive.h"
#include "tools/lnkscan/run.h"

int main(int argc, char** argv) {
    RunContainerReaderIfAsked(argc, argv);
    return RunLnkscanOnStandardStreams(argc, argv, isatty(2) != 0);
}
