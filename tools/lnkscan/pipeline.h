// The walk, the judging and the report joined: in order, as the walk goes on, with bounded
// memory whatever the number of files.
#pragma once

#include <string>
#include <vector>

#include "tools/lnkscan/container_options.h"
#include "tools/lnkscan/report.h"
#include "tools/lnkscan/walker.h"

class TrustedFolderSource;

// Walks paths and judges what it finds with nJobs threads (1: all on the calling thread),
// handing every record to the reporter in walk order. Stops early once output fails.
// Files not named .lnk are looked inside as containers where this build can.
// walk: what the command line said (links, exclusions, file systems); the rest is ScanAll's.
void ScanAll(const std::vector<std::string>& paths, const WalkOptions& walk, unsigned nJobs,
             const TrustedFolderSource& source, const ContainerOptions& containers, Reporter& reporter);
