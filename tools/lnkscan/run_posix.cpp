#include "tools/lnkscan/run_system.h"

#include <sys/stat.h>

#include "tools/lnkscan/host_folders.h"
#include "tools/lnkscan/serve.h"

int RunOnThisSystem(const Options& options, std::ostream& out, std::ostream& err, std::istream* pIn, bool bProgress) {
    HostFolderSource source;
    std::string error;
    if (!source.Init(options.folders, error))
        return UsageError(err, error);
    if (!options.serve.address.empty())
        return Serve(options, source, err);
    return ScanPaths(options, source, out, err, pIn, bProgress);
}

// One file named alone (a gateway's call per attachment, standard input) is judged on this
// thread: starting the workers would cost more than judging it.
unsigned JobsFor(const std::vector<std::string>& paths, unsigned nJobs) {
    struct stat status = {};
    if (paths.size() == 1 && (paths[0] == "-" || (stat(paths[0].c_str(), &status) == 0 && !S_ISDIR(status.st_mode))))
        return 1;
    return nJobs;
}
