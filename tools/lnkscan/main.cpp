/*
 * Runs lnkscan on the standard streams, telling it whether standard error is a terminal.
 */
#include <iostream>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

#include "tools/lnkscan/run.h"

int main(int argc, char** argv)
{
    return RunLnkscan(argc, argv, std::cout, std::cerr, &std::cin, isatty(2) != 0);
}
