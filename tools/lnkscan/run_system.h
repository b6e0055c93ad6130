// What the run shares with its part on each system (run_posix.cpp, run_win.cpp): the trusted
// folders as that system gives them, the service where there is one, and how many threads a
// scan takes.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "inspection/link_inspection.h"
#include "tools/lnkscan/options.h"

// Says a usage error on err; the exit status it gives.
int UsageError(std::ostream& err, const std::string& error);

// The run once the options are parsed (and neither --help nor --version was given), on this
// system's trusted folders: the service, or ScanPaths.
int RunOnThisSystem(const Options& options, std::ostream& out, std::ostream& err, std::istream* pIn, bool bProgress);

// The scan of the options' paths and lists, reported on out and err.
int ScanPaths(const Options& options, const TrustedFolderSource& source, std::ostream& out, std::ostream& err,
              std::istream* pIn, bool bProgress);

// How many threads the scan of paths takes, of the nJobs asked for.
unsigned JobsFor(const std::vector<std::string>& paths, unsigned nJobs);
