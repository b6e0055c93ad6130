#include "tools/lnkscan/options.h"

#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// Index into FolderOptions::values for each folder option.
struct FolderFlag {
    const char* pszName;
    int iEntry;
};
constexpr FolderFlag kFolderFlags[] = {
    {"--system-dir", 0},          {"--system-dir-short", 1},  {"--program-files", 2},
    {"--program-files-short", 3}, {"--program-files-x86", 4}, {"--program-files-x86-short", 5},
};

// Options without a value, each setting one flag.
struct Flag {
    const char* pszShort;
    const char* pszLong;
    bool Options::*pMember;
    bool bValue;
};
constexpr Flag kFlags[] = {
    {"-h", "--help", &Options::bHelp, true},
    {"-V", "--version", &Options::bVersion, true},
    {nullptr, "--json", &Options::bJson, true},
    {nullptr, "--follow-symlinks", &Options::bFollowSymlinks, true},
    {"-i", "--blocked-only", &Options::bBlockedOnly, true},
    {"-l", "--files-with-blocked", &Options::bFilesWithBlocked, true},
    {"-q", "--quiet", &Options::bQuiet, true},
    {"-x", "--one-file-system", &Options::bOneFileSystem, true},
    {nullptr, "--no-summary", &Options::bSummary, false},
    {"-0", "--null", &Options::bNullSeparated, true},
};

const Flag* FindFlag(const std::string& arg) {
    for (const Flag& flag : kFlags) {
        if ((flag.pszShort && arg == flag.pszShort) || arg == flag.pszLong)
            return &flag;
    }
    return nullptr;
}

const FolderFlag* FindFolderFlag(const std::string& name) {
    for (const FolderFlag& flag : kFolderFlags) {
        if (name == flag.pszName)
            return &flag;
    }
    return nullptr;
}

bool ParseJobs(const std::string& text, unsigned& nJobs) {
    if (text.empty() || text.size() > 4)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    unsigned long n = std::strtoul(text.c_str(), nullptr, 10);
    if (n < 1 || n > 256)
        return false;
    nJobs = static_cast<unsigned>(n);
    return true;
}

}  // namespace

unsigned DefaultJobs() {
    const unsigned nProcessors = std::thread::hardware_concurrency();
    if (nProcessors == 0)
        return 1;  // not known
    return nProcessors < kMaxDefaultJobs ? nProcessors : kMaxDefaultJobs;
}

bool ParseOptions(int argc, const char* const* argv, Options& options, std::string& error) {
    bool bOptionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (bOptionsEnd || arg.empty() || arg[0] != '-' || arg == "-") {
            options.paths.push_back(arg);
            continue;
        }
        if (arg == "--") {
            bOptionsEnd = true;
            continue;
        }
        if (const Flag* pFlag = FindFlag(arg)) {
            options.*(pFlag->pMember) = pFlag->bValue;
            continue;
        }
        if (TakeContainerFlag(arg, options.containers))
            continue;

        // Options with a value: "--name value" or "--name=value".
        std::string name = arg;
        std::string value;
        bool bHasValue = false;
        size_t eq = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            bHasValue = true;
        } else if (arg.size() > 2 && arg[0] == '-' && arg[1] == 'j') {
            name = "-j";  // -jN
            value = arg.substr(2);
            bHasValue = true;
        }
        ContainerOptions probe;
        if (FindFlag(name) || TakeContainerFlag(name, probe)) {
            error = name + " takes no value";
            return false;
        }
        const FolderFlag* pFolder = FindFolderFlag(name);
        bool bJobs = (name == "--jobs" || name == "-j");
        bool bFilesFrom = name == "--files-from";
        bool bExclude = name == "--exclude";
        bool bContainer = IsContainerValueOption(name);
        if (!pFolder && !bJobs && !bFilesFrom && !bExclude && !bContainer) {
            error = "unknown option " + name;
            return false;
        }
        if (!bHasValue) {
            if (i + 1 >= argc) {
                error = name + " needs a value";
                return false;
            }
            value = argv[++i];
        }
        if (bFilesFrom) {
            if (value.empty()) {
                error = "--files-from needs a file, or - for standard input";
                return false;
            }
            options.filesFrom.push_back(value);
            continue;
        }
        if (bExclude) {
            if (value.empty()) {
                error = "--exclude needs a pattern";
                return false;
            }
            options.excludes.push_back(value);
            continue;
        }
        if (bContainer) {
            if (!SetContainerValue(name, value, options.containers, error))
                return false;
            continue;
        }
        if (bJobs) {
            if (!ParseJobs(value, options.nJobs)) {
                error = "--jobs needs a number from 1 to 256";
                return false;
            }
            continue;
        }
#ifdef _WIN32
        error = name + " is not available on Windows: the trusted folders come from the system";
        return false;
#else
        if (value.size() >= 260) {
            error = name + " must be shorter than 260 characters";
            return false;
        }
        options.folders.values[pFolder->iEntry] = value;
        options.folders.bAnyGiven = true;
        if (pFolder->iEntry == 1)
            options.folders.bSystemShortGiven = true;
#endif
    }
    if (!options.folders.bSystemShortGiven)
        options.folders.values[1] = options.folders.values[0];
    if (options.nJobs == 0)
        options.nJobs = DefaultJobs();
    if (options.bHelp || options.bVersion)
        return true;
    if (options.paths.empty() && options.filesFrom.empty()) {
        error = "no PATH given";
        return false;
    }
    size_t cStdin = 0;
    for (const std::string& path : options.paths)
        cStdin += path == "-";
    for (const std::string& list : options.filesFrom)
        cStdin += list == "-";
    if (cStdin > 1) {
        error = "standard input can be read only once (- as a PATH or in --files-from)";
        return false;
    }
    if (options.bNullSeparated && options.filesFrom.empty() && !options.bFilesWithBlocked) {
        error = "-0 applies to --files-from lists and to -l's output; neither given";
        return false;
    }
    if (options.bFilesWithBlocked && options.bJson && !options.bQuiet) {
        error = "-l prints paths, --json objects: give one of them";
        return false;
    }
    return true;
}

const char* UsageText() {
    return "usage: lnkscan [options] PATH...\n"
           "       lnkscan [options] --files-from LIST [PATH...]\n"
           "\n"
           "Judges Windows shortcut files (.lnk) exactly as the Drovik icon handler does.\n"
           "A PATH that is a file is judged whatever its name; a PATH that is a folder is\n"
           "searched recursively for files ending in .lnk (any case), in sorted order\n"
           "(and, where this build looks inside archives, for archives: see below).\n"
           "A PATH of - is the shortcut on standard input. Only regular files are read\n"
           "(anything else is unreadable: not a regular file), at most their first\n"
           "65,791 bytes; no open waits.\n"
           "\n"
           "Output: one line per file, fields separated by a tab:\n"
           "  PATH <tab> blocked <tab> REASON <tab> via WAY <tab> WORDS\n"
           "  PATH <tab> harmless [<tab> not a shortcut]\n"
           "  PATH <tab> unreadable <tab> WHY\n"
           "REASON names the item whose judgement counted: 'item N type 0xTT', and for a\n"
           "type-0 item the path it holds as the trusted-folder test reads it:\n"
           "'narrow \"...\"' (bytes) or 'wide \"...\"' (UTF-16); or 'offset N on no item'\n"
           "for extra data that re-roots the list where no item begins. WAY is how the\n"
           "list led into the Control Panel: classic item, category identifier, root item,\n"
           "special-folder block, known-folder block or junction folder (a folder whose\n"
           "name holds the Control Panel's class; JSON \"junction\"), after 'alternate\n"
           "list, ' when the judgement was made in the extra data's alternate list.\n"
           "WORDS say why: 'path in no trusted folder', 'path not ended inside its\n"
           "item', 'item too short to hold a path', 'item of an unexpected kind (type\n"
           "0xTT)', 'further item behind the judged one', 're-rooting offset on no item'.\n"
           "'not a shortcut': the file lacks a shortcut's header (it still got the\n"
           "handler's judgement). WHY is the system's error text, 'not a regular file',\n"
           "'path too long', 'symbolic link loop' or 'fault while judging'.\n"
           "Escapes: paths are shown as Windows shows them, backslashes single. A character\n"
           "that would not show as itself is written <U+HHHH> (tab <U+0009>, newline\n"
           "<U+000A>, other controls, invisible and direction marks, '<' itself, and '\"'\n"
           "inside a held path); a byte that is no UTF-8, and in a narrow held path every\n"
           "byte from 0x80, is <xHH>. No other text contains '<', so no escape is ambiguous.\n"
           "'!' separates a container from its entries (OUTER!ENTRY); within a name it is\n"
           "written <U+0021>.\n"
           "\n"
           "Options:\n"
           "  --json               one JSON object per line instead (valid UTF-8, ASCII\n"
           "                       only): \"path\", \"verdict\", for unreadable files\n"
           "                       \"reason\", for harmless ones maybe \"note\"; for blocked\n"
           "                       files \"item\", \"type\", for type 0 \"form\"\n"
           "                       (narrow|wide) and \"held_path\", or \"item\":null and\n"
           "                       \"offset\"; then \"way\", \"list\" (main|alternate)\n"
           "                       and \"why\" (WORDS).\n"
           "                       Text that is not valid (bytes that are no UTF-8, lone\n"
           "                       UTF-16 surrogates) shows U+FFFD, and the exact bytes\n"
           "                       follow as hex in \"path_hex\" / \"held_path_hex\" (wide:\n"
           "                       UTF-16LE).\n"
           "  -i, --blocked-only   print only blocked files and errors\n"
           "  -l, --files-with-blocked\n"
           "                       print only the path of each blocked file, one a line\n"
           "                       (OUTER!ENTRY for a container's entry), escaped as in\n"
           "                       the result lines; with -0 each exactly as the file\n"
           "                       system spells it and ended by NUL instead (as grep\n"
           "                       -lZ, for xargs -0). What could not be judged is said\n"
           "                       on standard error.\n"
           "  -q, --quiet          no result lines and no summary: only the exit status,\n"
           "                       and on standard error what could not be judged; the\n"
           "                       scan stops at the first blocked file\n"
           "  --exclude GLOB       leave out what GLOB matches below a given folder (may\n"
           "                       be repeated), matched against the whole path below\n"
           "                       it ('dir/x.lnk'): * and ? within a name, [a-z] and\n"
           "                       [!a-z], ** as a name for any number of names\n"
           "                       ('**/cache'); a folder matched is not entered. Files\n"
           "                       named as PATH or in LIST are judged all the same.\n"
           "  -x, --one-file-system\n"
           "                       do not enter a folder on another file system than\n"
           "                       the given folder's (skipped with a note)\n"
           "  --files-from LIST    also judge the paths in LIST, one a line (- is\n"
           "                       standard input); folders in it are walked\n"
           "  -0, --null           NUL ends each path in LIST (find -print0), and each\n"
           "                       path that -l prints\n"
           "  -j N, -jN, --jobs N, --jobs=N\n"
           "                       walk and judge with N threads (1..256; default: one\n"
           "                       per processor, at most 16); the output order stays\n"
           "                       the same whatever N\n"
           "  --follow-symlinks    follow symbolic links (and on Windows junctions) that\n"
           "                       lead out of a given folder, and into linked folders;\n"
           "                       each file is judged once, and a loop is reported\n"
           "                       once. Without it a link inside a given folder is\n"
           "                       followed only to a file inside that folder (where it\n"
           "                       leads in the end); others are skipped with a note on\n"
           "                       standard error.\n"
           "  --no-summary         no summary on standard error at the end (files\n"
           "                       judged, blocked, unreadable, skipped, time taken)\n"
           "  -V, --version        the version of Drovik this lnkscan belongs to\n"
           "  -h, --help           this text\n"
           "  --                   every later argument is a PATH\n"
           "On a terminal, a scan that takes more than a second shows its progress on\n"
           "standard error.\n"
           "Memory stays bounded whatever the number of files and entries: about 7 MB on\n"
           "one thread and up to 1.3 MB more for each further one (26 MB on 16 over\n"
           "200,000 files in folders of 1,000), of which the listings of the folders on\n"
           "the way down and of at most 64 listed ahead take about 100 bytes a name. A\n"
           "container's entries are said 256 at a time, in JSON as pieces of its one line\n"
           "(100,000 entries: under 1 MB more on any number of threads).\n"
#ifndef _WIN32
           "\n"
           "Trusted folders (this build reads no Windows system; values are compared as\n"
           "given: bytes against narrow paths, their UTF-16 form against wide paths; an\n"
           "empty value leaves the folder out):\n"
           "  --system-dir DIR                default C:\\Windows\\System32\n"
           "  --system-dir-short DIR          default: the value of --system-dir\n"
           "  --program-files DIR             default C:\\Program Files\n"
           "  --program-files-short DIR       default C:\\PROGRA~1\n"
           "  --program-files-x86 DIR         default C:\\Program Files (x86)\n"
           "  --program-files-x86-short DIR   default C:\\PROGRA~2\n"
#else
           "\n"
           "Trusted folders: the system folder and both program-files folders, long and\n"
           "short, asked of the running system for every judged item, as the handler does.\n"
#endif
           "\n"
           "Exit status: 1 when anything was blocked (errors or not, and also when the\n"
           "output then could not be written); otherwise 2 for a usage error, a file that\n"
           "could not be judged, or output that could not be written; 0 otherwise.\n";
}
