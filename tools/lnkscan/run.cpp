#include "tools/lnkscan/run.h"

#include <string>

#include "tools/lnkscan/format.h"
#include "tools/lnkscan/options.h"
#include "tools/lnkscan/scan.h"
#include "tools/lnkscan/walker.h"

#ifdef _WIN32
#include "platform/link_file.h"
#else
#include "tools/lnkscan/host_folders.h"
#endif

namespace {

constexpr int kExitClean = 0;
constexpr int kExitBlocked = 1;
constexpr int kExitTrouble = 2;

int Usage(std::ostream& err, const std::string& error)
{
    err << "lnkscan: " << error << "\nTry 'lnkscan --help'.\n";
    return kExitTrouble;
}

} // namespace

int RunLnkscan(int argc, const char* const* argv, std::ostream& out, std::ostream& err)
{
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error))
        return Usage(err, error);
    if (options.bHelp) {
        out << UsageText();
        return kExitClean;
    }
#ifdef _WIN32
    SystemFolderSource source;
#else
    HostFolderSource source;
    if (!source.Init(options.folders, error))
        return Usage(err, error);
#endif

    WalkResult walk = CollectTargets(options.paths, options.bFollowSymlinks);
    for (const std::string& note : walk.notes)
        err << "lnkscan: " << EscapeFilePath(note) << "\n";

    std::vector<ScanResult> results = JudgeAll(walk.targets, source, options.nJobs);
    int status = kExitClean;
    for (size_t i = 0; i < results.size(); ++i) {
        const std::string& path = walk.targets[i].path;
        out << (options.bJson ? FormatJson(path, results[i]) : FormatText(path, results[i])) << "\n";
        if (results[i].verdict == LinkVerdict::Unreadable)
            status = kExitTrouble;
        else if (results[i].verdict == LinkVerdict::Blocked && status == kExitClean)
            status = kExitBlocked;
    }
    out.flush();
    return status;
}
