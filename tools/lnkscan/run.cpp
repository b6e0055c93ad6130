/*
 * Takes a run from the command line to its exit status. Parsing comes first; help and version are
 * answered at once, and every other run goes to the system's part, which may call back into the
 * scan here with its trusted folders. The scan merges named paths with those from lists, turns the
 * options into report and walk settings, and hands all of it to the workers and one reporter. The
 * reporter's status becomes the exit status.
 */
#include "tools/lnkscan/run.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "res/version.h"
#include "tools/lnkscan/exclude.h"
#include "tools/lnkscan/format.h"
#include "tools/lnkscan/options.h"
#include "tools/lnkscan/report.h"
#include "tools/lnkscan/pipeline.h"
#include "tools/lnkscan/run_system.h"

namespace {

// Paths from a list, one a line (or NUL-terminated). A last line without its end counts.
bool ReadList(std::istream& in, bool bNull, std::vector<std::string>& paths) {
    const char chEnd = bNull ? '\0' : '\n';
    for (std::string line; std::getline(in, line, chEnd);) {
        // Lists with CRLF ends work: "a.lnk\r" becomes "a.lnk", and a lone "\r" becomes empty and
        // is dropped below. With NUL ends a '\r' belongs to the name and stays.
        if (!bNull && !line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            paths.push_back(line);
    }
    // Reaching the end sets eofbit and failbit too, so only badbit tells a failed read from a
    // finished list.
    return !in.bad();
}

}  // namespace

int UsageError(std::ostream& err, const std::string& error) {
    err << "lnkscan: " << error << "\nTry 'lnkscan --help'.\n";
    return kExitTrouble;
}

int RunLnkscan(int argc, const char* const* argv, std::ostream& out, std::ostream& err, std::istream* pIn,
               bool bProgress) {
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error))
        return UsageError(err, error);
    if (options.bHelp) {
        out << UsageText();
        // Output is buffered, so a failed write may show only at the flush.
        return out.flush() ? kExitClean : kExitTrouble;
    }
    if (options.bVersion) {
        char sz[64];
        std::snprintf(sz, sizeof sz, "lnkscan (Drovik) %d.%d.%d.%d\n", DROVIK_VERSION_MAJOR, DROVIK_VERSION_MINOR,
                      DROVIK_VERSION_PATCH, DROVIK_VERSION_BUILD);
        out << sz;
        return out.flush() ? kExitClean : kExitTrouble;
    }
    return RunOnThisSystem(options, out, err, pIn, bProgress);
}

int ScanPaths(const Options& options, const TrustedFolderSource& source, std::ostream& out, std::ostream& err,
              std::istream* pIn, bool bProgress) {
    std::vector<std::string> paths = options.paths;
    for (const std::string& list : options.filesFrom) {
        // A second "-" finds the stream at its end and adds nothing, without an error.
        if (list == "-") {
            if (pIn == nullptr || !ReadList(*pIn, options.bNullSeparated, paths))
                return UsageError(err, "cannot read the list on standard input");
            continue;
        }
        std::ifstream file(list, std::ios::binary);
        if (!file || !ReadList(file, options.bNullSeparated, paths))
            return UsageError(err, "cannot read the list " + EscapeFilePath(list));
    }

    ReportOptions reportOptions;
    // Quiet wins over JSON, the summary and progress.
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
    // The walk holds a pointer, so excludes must outlive ScanAll.
    walk.pExcludes = excludes.empty() ? nullptr : &excludes;
    ScanAll(paths, walk, JobsFor(paths, options.nJobs), source, options.containers, reporter);
    reporter.Finish();
    return reporter.ExitStatus();
}

int RunLnkscanOnStandardStreams(int argc, const char* const* argv, bool bProgress) {
    std::ios::sync_with_stdio(false);
    // Static because std::cout still uses the buffer after this function returns, up to its flush
    // at exit.
    static char s_outBuffer[1 << 16];
    std::cout.rdbuf()->pubsetbuf(s_outBuffer, sizeof s_outBuffer);
    return RunLnkscan(argc, argv, std::cout, std::cerr, &std::cin, bProgress);
}
