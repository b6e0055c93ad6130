// Command line of lnkscan.
#pragma once

#include <cstdint>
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
    // --trusted-folder: further folders trusted as the policy's TrustedFolders are, each an
    // absolute local folder (checked when given), in the order given.
    std::vector<std::string> added;
};

// The clamd-protocol service (--serve) and its bounds on what its clients may make it do.
struct ServeOptions {
    std::string address;                        // unix:PATH, HOST:PORT, or systemd (the socket handed over)
    std::string group;                          // the unix socket's group; empty: the service's own
    bool bRemote = false;                       // a TCP address other than loopback allowed
    std::vector<std::string> scanFolders;       // where SCAN and its kind may look; none: refused
    std::string tempFolder;                     // a folder of mode 0700; empty: one made and removed
    uint64_t cbMaxStream = uint64_t(25) << 20;  // INSTREAM and FILDES bytes, per scan
    unsigned nMaxConnections = 128;
    unsigned nMaxReaders = 0;           // scan processes at once; 0 until parsed
    unsigned nReadTimeoutSeconds = 30;  // silence from a client before it is dropped
    unsigned nScanTimeoutMs = 4000;     // one scan's wall clock, below rspamd's 5 s
    bool bUnjudgedError = false;        // what could not be judged answers ERROR, not FOUND
};

struct Options {
    bool bHelp = false;
    bool bVersion = false;
    bool bJson = false;
    bool bFollowSymlinks = false;
    bool bBlockedOnly = false;
    bool bSummary = true;
    bool bFilesWithBlocked = false;      // -l: only the paths of blocked files
    bool bQuiet = false;                 // -q: no result lines at all
    bool bOneFileSystem = false;         // -x: no folder of another file system entered
    bool bNullSeparated = false;         // NUL ends each path of lists, and of -l's output
    std::vector<std::string> filesFrom;  // lists of paths; "-" is standard input
    std::vector<std::string> excludes;   // --exclude patterns, in the order given
    unsigned nJobs = 0;                  // 0 until parsed: then DefaultJobs() unless given
    FolderOptions folders;
    ContainerOptions containers;
    ServeOptions serve;
    std::vector<std::string> paths;
};

// Threads when --jobs is not given: one per processor, at most kMaxDefaultJobs.
constexpr unsigned kMaxDefaultJobs = 16;
unsigned DefaultJobs();

// Parses argv[1..]. On a usage error returns false and sets error to one line.
bool ParseOptions(int argc, const char* const* argv, Options& options, std::string& error);

// The sections of the help, each option in one. General: README's table of options lists
// exactly these. Folders: the trusted folders given instead of the system's (Linux).
enum class OptionSection { General, Folders, Containers, Serve };

// The options of a section as the help names them ("-j N, -jN, --jobs N, --jobs=N"), in the
// table's order.
std::vector<std::string> OptionSynopses(OptionSection section);

// The --help text: its option lines made from the option table.
std::string UsageText();
