// Command line of lnkscan.
#pragma once

#include <string>
#include <vector>

#include "tools/lnkscan/container_options.h"

// The six trusted-folder values as given on the command line (UTF-8 / bytes), in the
// order of the trusted-folder set. An empty value means the entry is absent.
struct FolderOptions {
    std::string values[6] = {
        "C:\\Windows\\System32", "C:\\Windows\\System32",   "C:\\Program Files",
        "C:\\PROGRA~1",          "C:\\Program Files (x86)", "C:\\PROGRA~2",
    };
    bool bSystemShortGiven = false;  // otherwise the short system folder follows the long one
    bool bAnyGiven = false;
};

struct Options {
    bool bHelp = false;
    bool bVersion = false;
    bool bJson = false;
    bool bFollowSymlinks = false;
    bool bBlockedOnly = false;
    bool bSummary = true;
    bool bNullSeparated = false;         // --files-from lists end each path with NUL
    std::vector<std::string> filesFrom;  // lists of paths; "-" is standard input
    unsigned nJobs = 1;
    FolderOptions folders;
    ContainerOptions containers;
    std::vector<std::string> paths;
};

// Parses argv[1..]. On a usage error returns false and sets error to one line.
bool ParseOptions(int argc, const char* const* argv, Options& options, std::string& error);

// The --help text.
const char* UsageText();
