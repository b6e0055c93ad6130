#include "tools/lnkscan/options.h"

#include <cstdlib>
#include <cstring>

namespace {

// Index into FolderOptions::values for each folder option.
struct FolderFlag {
    const char* pszName;
    int iEntry;
};
constexpr FolderFlag kFolderFlags[] = {
    {"--system-dir", 0},
    {"--system-dir-short", 1},
    {"--program-files", 2},
    {"--program-files-short", 3},
    {"--program-files-x86", 4},
    {"--program-files-x86-short", 5},
};

const FolderFlag* FindFolderFlag(const std::string& name)
{
    for (const FolderFlag& flag : kFolderFlags) {
        if (name == flag.pszName)
            return &flag;
    }
    return nullptr;
}

bool ParseJobs(const std::string& text, unsigned& nJobs)
{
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

} // namespace

bool ParseOptions(int argc, const char* const* argv, Options& options, std::string& error)
{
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
        if (arg == "-h" || arg == "--help") {
            options.bHelp = true;
            continue;
        }
        if (arg == "--json") {
            options.bJson = true;
            continue;
        }
        if (arg == "--follow-symlinks") {
            options.bFollowSymlinks = true;
            continue;
        }

        // Options with a value: "--name value" or "--name=value".
        std::string name = arg;
        std::string value;
        bool bHasValue = false;
        size_t eq = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            bHasValue = true;
        }
        const FolderFlag* pFolder = FindFolderFlag(name);
        bool bJobs = (name == "--jobs" || name == "-j");
        if (!pFolder && !bJobs) {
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
    if (!options.bHelp && options.paths.empty()) {
        error = "no PATH given";
        return false;
    }
    return true;
}

const char* UsageText()
{
    return
        "usage: lnkscan [options] PATH...\n"
        "\n"
        "Judges Windows shortcut files (.lnk) exactly as the Drovik icon handler does.\n"
        "A PATH that is a file is judged whatever its name; a PATH that is a folder is\n"
        "searched recursively for files ending in .lnk (any case), in sorted order.\n"
        "Each file is read once, at most its first 65,791 bytes.\n"
        "\n"
        "Output: one line per file, fields separated by a tab:\n"
        "  PATH <tab> harmless|blocked|unreadable [<tab> REASON <tab> via WAY]\n"
        "REASON names the item whose judgement counted: 'item N type 0xTT', and for a\n"
        "type-0 item the path it holds as the trusted-folder test reads it:\n"
        "'narrow \"...\"' (bytes) or 'wide \"...\"' (UTF-16); or 'offset N on no item'\n"
        "for extra data that re-roots the list where no item begins. WAY is how the\n"
        "list led into the Control Panel: classic item, category identifier, root item,\n"
        "special-folder block or known-folder block, after 'alternate list, ' when the\n"
        "judgement was made in the extra data's alternate list. In PATH and REASON a\n"
        "backslash is doubled, tab, newline and carriage return are \\t \\n \\r, other\n"
        "control or non-printable characters are \\xHH (bytes) or \\uHHHH (UTF-16 units).\n"
        "\n"
        "Options:\n"
        "  --json               one JSON object per line instead:\n"
        "                       {\"path\":...,\"verdict\":...} and for blocked files\n"
        "                       \"item\", \"type\", and for type 0 \"form\" (narrow|wide)\n"
        "                       and \"held_path\" (narrow: bytes as U+0000..U+00FF;\n"
        "                       wide: UTF-16 units), or \"item\":null and \"offset\";\n"
        "                       then \"way\" (as WAY) and \"list\" (main|alternate).\n"
        "                       Undecodable bytes of PATH appear\n"
        "                       as \\udcHH. Output is ASCII only.\n"
        "  --jobs N, -j N       judge N files at a time (1..256); output order stays\n"
        "                       the same\n"
        "  --follow-symlinks    follow symbolic links that lead out of a given folder,\n"
        "                       and into linked folders (never twice into one folder).\n"
        "                       Without it a link inside a given folder is followed only\n"
        "                       to a file inside that folder; others are skipped with a\n"
        "                       note on standard error.\n"
        "  -h, --help           this text\n"
        "  --                   every later argument is a PATH\n"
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
        "Exit status: 0 nothing blocked, 1 something blocked, 2 a usage error or an\n"
        "unreadable file (2 wins over 1).\n";
}
