#include "tools/lnkscan/options.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "inspection/link_inspection.h"
#include "tools/lnkscan/utf8.h"

namespace {

// A number from 1 to 2^62, perhaps ended by K, M, G or T (binary multiples).
bool ParseCount(const std::string& text, uint64_t& n) {
    if (text.empty() || text.size() > 20)
        return false;
    size_t cDigits = text.size();
    unsigned nShift = 0;
    switch (text.back()) {
    case 'K':
    case 'k': nShift = 10; break;
    case 'M':
    case 'm': nShift = 20; break;
    case 'G':
    case 'g': nShift = 30; break;
    case 'T':
    case 't': nShift = 40; break;
    }
    if (nShift != 0)
        --cDigits;
    if (cDigits == 0)
        return false;
    n = 0;
    for (size_t i = 0; i < cDigits; ++i) {
        if (text[i] < '0' || text[i] > '9' || n > kMaxLimitValue / 10)
            return false;
        n = n * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    if (n > (kMaxLimitValue >> nShift))
        return false;
    n <<= nShift;
    return true;
}

struct OptionRow;
// Takes the option's value (empty for an option without one); false, with error set to
// one line, when the value is refused.
using Setter = bool (*)(const OptionRow& row, const std::string& value, Options& options, std::string& error);

struct OptionRow {
    const char* pszLong;
    const char* pszShort;  // nullptr when there is none
    bool bTakesValue;
    bool Options::*pFlag;  // an option without a value that sets this member...
    bool bFlagValue;       // ...to this
    Setter pSet;           // otherwise the option's setter
    uint64_t nMin, nMax;   // the range of a number
};

template <bool ContainerOptions::*pMember, bool bValue>
bool SetContainerFlag(const OptionRow&, const std::string&, Options& options, std::string&) {
    options.containers.*pMember = bValue;
    return true;
}

// A limit on containers: a number in the option's range.
template <typename T, T ArchiveLimits::*pMember>
bool SetLimit(const OptionRow& row, const std::string& value, Options& options, std::string& error) {
    uint64_t n = 0;
    if (!ParseCount(value, n) || n < row.nMin || n > row.nMax) {
        error = std::string(row.pszLong) + " needs a number from " +
                (row.nMin >= 1024 ? std::to_string(row.nMin >> 20) + "M" : std::to_string(row.nMin)) + " to " +
                (row.nMax < kMaxLimitValue ? std::to_string(row.nMax) : std::string("2^62")) +
                " (K, M, G, T: binary multiples)";
        return false;
    }
    options.containers.limits.*pMember = static_cast<T>(n);
    return true;
}

// Threads: a plain number, no multiples, in the option's range.
bool SetJobs(const OptionRow& row, const std::string& value, Options& options, std::string& error) {
    bool bDigits = !value.empty() && value.size() <= 4;
    for (char c : value)
        bDigits = bDigits && c >= '0' && c <= '9';
    const unsigned long n = bDigits ? std::strtoul(value.c_str(), nullptr, 10) : 0;
    if (!bDigits || n < row.nMin || n > row.nMax) {
        error = std::string(row.pszLong) + " needs a number from " + std::to_string(row.nMin) + " to " +
                std::to_string(row.nMax);
        return false;
    }
    options.nJobs = static_cast<unsigned>(n);
    return true;
}

bool SetFilesFrom(const OptionRow&, const std::string& value, Options& options, std::string& error) {
    if (value.empty()) {
        error = "--files-from needs a file, or - for standard input";
        return false;
    }
    options.filesFrom.push_back(value);
    return true;
}

bool SetExclude(const OptionRow&, const std::string& value, Options& options, std::string& error) {
    if (value.empty()) {
        error = "--exclude needs a pattern";
        return false;
    }
    options.excludes.push_back(value);
    return true;
}

// A trusted folder: the index into FolderOptions::values.
template <int iEntry>
bool SetFolder(const OptionRow& row, const std::string& value, Options& options, std::string& error) {
#ifdef _WIN32
    (void)value;
    (void)options;
    error = std::string(row.pszLong) + " is not available on Windows: the trusted folders come from the system";
    return false;
#else
    if (value.size() >= 260) {
        error = std::string(row.pszLong) + " must be shorter than 260 characters";
        return false;
    }
    options.folders.values[iEntry] = value;
    options.folders.bAnyGiven = true;
    if (iEntry == 1)
        options.folders.bSystemShortGiven = true;
    return true;
#endif
}

// A further trusted folder, refused unless the DLL would take it from the policy.
bool SetTrustedFolder(const OptionRow& row, const std::string& value, Options& options, std::string& error) {
    std::u16string wide;
    if (!Utf8ToUtf16(value, wide)) {
        error = std::string(row.pszLong) + " is not UTF-8: " + value;
        return false;
    }
    const FolderProblem problem = CheckAddedFolder(wide.data(), static_cast<uint32_t>(wide.size()));
    if (problem != FolderProblem::None) {
        error =
            std::string(row.pszLong) + " " + value + ": not an absolute local folder: " + FolderProblemText(problem);
        return false;
    }
    options.folders.added.push_back(value);
    return true;
}

// Every option. Only an option with a short name and a value is also written -jN.
constexpr OptionRow kOptions[] = {
    {"--help", "-h", false, &Options::bHelp, true, nullptr, 0, 0},
    {"--version", "-V", false, &Options::bVersion, true, nullptr, 0, 0},
    {"--json", nullptr, false, &Options::bJson, true, nullptr, 0, 0},
    {"--follow-symlinks", nullptr, false, &Options::bFollowSymlinks, true, nullptr, 0, 0},
    {"--blocked-only", "-i", false, &Options::bBlockedOnly, true, nullptr, 0, 0},
    {"--files-with-blocked", "-l", false, &Options::bFilesWithBlocked, true, nullptr, 0, 0},
    {"--quiet", "-q", false, &Options::bQuiet, true, nullptr, 0, 0},
    {"--one-file-system", "-x", false, &Options::bOneFileSystem, true, nullptr, 0, 0},
    {"--no-summary", nullptr, false, &Options::bSummary, false, nullptr, 0, 0},
    {"--null", "-0", false, &Options::bNullSeparated, true, nullptr, 0, 0},
    {"--no-archives", nullptr, false, nullptr, false, SetContainerFlag<&ContainerOptions::bLookInside, false>, 0, 0},
    {"--alert-encrypted", nullptr, false, nullptr, false, SetContainerFlag<&ContainerOptions::bAlertEncrypted, true>, 0,
     0},
    {"--jobs", "-j", true, nullptr, false, SetJobs, 1, 256},
    {"--files-from", nullptr, true, nullptr, false, SetFilesFrom, 0, 0},
    {"--exclude", nullptr, true, nullptr, false, SetExclude, 0, 0},
    {"--max-depth", nullptr, true, nullptr, false, SetLimit<unsigned, &ArchiveLimits::nMaxDepth>, 1, kMaxDepthLimit},
    {"--max-archive-bytes", nullptr, true, nullptr, false, SetLimit<uint64_t, &ArchiveLimits::cbMaxBytes>, 1,
     kMaxLimitValue},
    {"--max-entries", nullptr, true, nullptr, false, SetLimit<uint64_t, &ArchiveLimits::nMaxEntries>, 1,
     kMaxLimitValue},
    {"--max-ratio", nullptr, true, nullptr, false, SetLimit<uint64_t, &ArchiveLimits::nMaxRatio>, 1, kMaxLimitValue},
    {"--max-memory", nullptr, true, nullptr, false, SetLimit<uint64_t, &ArchiveLimits::cbMaxMemory>, kMinMemoryLimit,
     kMaxLimitValue},
    {"--max-idle", nullptr, true, nullptr, false, SetLimit<unsigned, &ArchiveLimits::nMaxIdleSeconds>, 1,
     kMaxIdleLimit},
    {"--trusted-folder", nullptr, true, nullptr, false, SetTrustedFolder, 0, 0},
    {"--system-dir", nullptr, true, nullptr, false, SetFolder<0>, 0, 0},
    {"--system-dir-short", nullptr, true, nullptr, false, SetFolder<1>, 0, 0},
    {"--program-files", nullptr, true, nullptr, false, SetFolder<2>, 0, 0},
    {"--program-files-short", nullptr, true, nullptr, false, SetFolder<3>, 0, 0},
    {"--program-files-x86", nullptr, true, nullptr, false, SetFolder<4>, 0, 0},
    {"--program-files-x86-short", nullptr, true, nullptr, false, SetFolder<5>, 0, 0},
};

const OptionRow* FindOption(const std::string& name) {
    for (const OptionRow& row : kOptions) {
        if (name == row.pszLong || (row.pszShort && name == row.pszShort))
            return &row;
    }
    return nullptr;
}

// The value option whose short name begins arg with a value attached (-jN).
const OptionRow* FindAttachedShort(const std::string& arg) {
    for (const OptionRow& row : kOptions) {
        if (row.bTakesValue && row.pszShort && arg.size() > 2 && arg.compare(0, 2, row.pszShort) == 0)
            return &row;
    }
    return nullptr;
}

bool Apply(const OptionRow& row, const std::string& value, Options& options, std::string& error) {
    if (row.pFlag) {
        options.*(row.pFlag) = row.bFlagValue;
        return true;
    }
    return row.pSet(row, value, options, error);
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
        const OptionRow* pSpec = FindOption(arg);
        if (pSpec && !pSpec->bTakesValue) {
            Apply(*pSpec, std::string(), options, error);
            continue;
        }

        // Options with a value: "--name value", "--name=value", or "-jN".
        std::string name = arg;
        std::string value;
        bool bHasValue = false;
        size_t eq = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            bHasValue = true;
            pSpec = FindOption(name);
        } else if (!pSpec && (pSpec = FindAttachedShort(arg)) != nullptr) {
            name = pSpec->pszShort;
            value = arg.substr(2);
            bHasValue = true;
        }
        if (pSpec && !pSpec->bTakesValue) {
            error = name + " takes no value";
            return false;
        }
        if (!pSpec) {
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
        if (!Apply(*pSpec, value, options, error))
            return false;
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
           "  --trusted-folder DIR  a further trusted folder (may be repeated), as the\n"
           "                  policy's TrustedFolders adds it to the handler's: an\n"
           "                  absolute local folder (C:\\dir; no share, device path,\n"
           "                  relative path, . or .. component), by the same rule\n"
           "                  (E:\\pay trusts E:\\pay\\x.cpl, not E:\\payload\\x.cpl);\n"
#ifdef _WIN32
           "                  also its short form from the file system, and a narrow\n"
           "                  form in the ANSI code page where every character has one\n"
#else
           "                  narrow: its bytes, wide: their UTF-16 (a short form is a\n"
           "                  folder of its own)\n"
#endif
           "\n"
           "Exit status: 1 when anything was blocked (errors or not, and also when the\n"
           "output then could not be written); otherwise 2 for a usage error, a file that\n"
           "could not be judged, or output that could not be written; 0 otherwise.\n";
}
