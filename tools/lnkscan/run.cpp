#include "tools/lnkscan/run.h"

#include <cstdio>
#include <fstream>
#include <string>

#include "res/version.h"
#include "tools/lnkscan/exclude.h"
#include "tools/lnkscan/format.h"
#include "tools/lnkscan/options.h"
#include "tools/lnkscan/report.h"
#include "tools/lnkscan/pipeline.h"
#include "tools/lnkscan/utf8.h"

#ifdef _WIN32
#include "platform/link_file.h"
#include "platform/system_folders.h"
#else
#include <sys/stat.h>

#include "tools/lnkscan/host_folders.h"
#include "tools/lnkscan/serve.h"
#endif

namespace {

int Usage(std::ostream& err, const std::string& error) {
    err << "lnkscan: " << error << "\nTry 'lnkscan --help'.\n";
    return kExitTrouble;
}

// Paths from a list, one a line (or NUL-terminated). A last line without its end counts.
bool ReadList(std::istream& in, bool bNull, std::vector<std::string>& paths) {
    const char chEnd = bNull ? '\0' : '\n';
    for (std::string line; std::getline(in, line, chEnd);) {
        if (!bNull && !line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            paths.push_back(line);
    }
    return !in.bad();
}

// One file named alone (a gateway's call per attachment, standard input) is judged on this
// thread: starting the workers would cost more than judging it. On Windows the count stands.
unsigned JobsFor(const std::vector<std::string>& paths, unsigned nJobs) {
#ifndef _WIN32
    struct stat status = {};
    if (paths.size() == 1 && (paths[0] == "-" || (stat(paths[0].c_str(), &status) == 0 && !S_ISDIR(status.st_mode))))
        return 1;
#else
    (void)paths;
#endif
    return nJobs;
}

}  // namespace

int RunLnkscan(int argc, const char* const* argv, std::ostream& out, std::ostream& err, std::istream* pIn,
               bool bProgress) {
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error))
        return Usage(err, error);
    if (options.bHelp) {
        out << UsageText();
        return out.flush() ? kExitClean : kExitTrouble;
    }
    if (options.bVersion) {
        char sz[64];
        std::snprintf(sz, sizeof sz, "lnkscan (Drovik) %d.%d.%d.%d\n", DROVIK_VERSION_MAJOR, DROVIK_VERSION_MINOR,
                      DROVIK_VERSION_PATCH, DROVIK_VERSION_BUILD);
        out << sz;
        return out.flush() ? kExitClean : kExitTrouble;
    }
#ifdef _WIN32
    if (!options.serve.address.empty())
        return Usage(err, "--serve is not available on Windows");
    const SystemFolderSource system;
    AddedFolders added;
    if (!added.Reserve(static_cast<uint32_t>(options.folders.added.size())))
        return Usage(err, "no memory for the trusted folders");
    for (const std::string& folder : options.folders.added) {
        std::u16string wide;
        Utf8ToUtf16(folder, wide);  // checked when parsed
        AddFolderForms(reinterpret_cast<const wchar_t*>(wide.c_str()), static_cast<uint32_t>(wide.size()), added);
    }
    const AddedFolderSource source(system, added);
#else
    HostFolderSource source;
    if (!source.Init(options.folders, error))
        return Usage(err, error);
    if (!options.serve.address.empty())
        return Serve(options, source, err);
#endif

    std::vector<std::string> paths = options.paths;
    for (const std::string& list : options.filesFrom) {
        if (list == "-") {
            if (pIn == nullptr || !ReadList(*pIn, options.bNullSeparated, paths))
                return Usage(err, "cannot read the list on standard input");
            continue;
        }
        std::ifstream file(list, std::ios::binary);
        if (!file || !ReadList(file, options.bNullSeparated, paths))
            return Usage(err, "cannot read the list " + EscapeFilePath(list));
    }

    ReportOptions reportOptions;
    reportOptions.bJson = options.bJson && !options.bQuiet;
    reportOptions.bBlockedOnly = options.bBlockedOnly;
    reportOptions.bNamesOnly = options.bFilesWithBlocked;
    reportOptions.bNullNames = options.bFilesWithBlocked && options.bNullSeparated;
    reportOptions.bQuiet = options.bQuiet;
    reportOptions.bSummary = options.bSummary && !options.bQuiet;
    reportOptions.bProgress = bProgress && !options.bQuiet;
    Reporter reporter(reportOptions, out, err);

    PathExcludes excludes;
    for (const std::string& pattern : options.excludes)
        excludes.Add(pattern);
    WalkOptions walk;
    walk.bFollowSymlinks = options.bFollowSymlinks;
    walk.bOneFileSystem = options.bOneFileSystem;
    walk.pExcludes = excludes.empty() ? nullptr : &excludes;
    ScanAll(paths, walk, JobsFor(paths, options.nJobs), source, options.containers, reporter);
    reporter.Finish();
    return reporter.ExitStatus();
}
