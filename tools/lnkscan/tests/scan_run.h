// lnkscan run in the test's own process on a command line given as strings, as every
// lnkscan test runs it: the exit status and what it wrote to each stream.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tools/lnkscan/run.h"

struct ScanRun {
    int status;
    std::string out;
    std::string err;
};

inline ScanRun RunScan(std::vector<std::string> args) {
    args.insert(args.begin(), "lnkscan");
    std::vector<const char*> argv;
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    std::ostringstream out, err;
    int status = RunLnkscan(static_cast<int>(argv.size()), argv.data(), out, err);
    return {status, out.str(), err.str()};
}
