/*
 * Turns the command line into an Options and writes the help, both from one table, kOptions.
 * ParseOptions looks each argument up in the table, lets Apply set a flag or call the row's
 * setter, then fills in defaults that depend on other options or on the machine, and last refuses
 * combinations that make no sense. UsageText walks the same rows section by section, puts in the
 * range and default of each, and wraps the text between blocks of prose. A setter that refuses a
 * value returns false with one line in error, which ends the parsing.
 */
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
    // 20 characters are enough for the 19 digits of 2^62 and one suffix letter. Longer text is
    // refused even when it is only leading zeros.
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
    // A suffix alone, such as "K", leaves no digits.
    if (cDigits == 0)
        return false;
    // n is written from here on even if a later check refuses the text, so a caller may use it
    // only after true. "0" passes here; the row's minimum decides about it in ParseInRange.
    n = 0;
    for (size_t i = 0; i < cDigits; ++i) {
        // Checking n before it is multiplied keeps the next value at no more than kMaxLimitValue +
        // 9, so the 64-bit arithmetic cannot wrap.
        if (text[i] < '0' || text[i] > '9' || n > kMaxLimitValue / 10)
            return false;
        n = n * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    // The limit is shifted down instead of n up, since shifting n first could lose its high bits
    // and let a huge number pass as a small one. "4G" gives n = 4 and nShift = 30, passes, and
    // becomes 4294967296.
    if (n > (kMaxLimitValue >> nShift))
        return false;
    n <<= nShift;
    return true;
}

// Declared ahead because a Setter takes a row and a row holds a Setter.
struct OptionRow;
// Takes the option's value (empty for an option without one); false, with error set to
// one line, when the value is refused.
using Setter = bool (*)(const OptionRow& row, const std::string& value, Options& options, std::string& error);
// The default of an option's value as the help says it.
using ShownDefault = std::string (*)();

// One option as data, read by the parser and the help alike, so a changed row changes both. A row
// acts through pFlag or through pSet; "--" has neither and is there only to be shown. pszValue
// also steers the parser: a row that has one must be given a value, and a row without one refuses
// it.
struct OptionRow {
    OptionSection section;
    const char* pszLong;
    const char* pszShort;  // nullptr when there is none
    const char* pszValue;  // what the help calls the value (N, GLOB); nullptr for none
    bool Options::*pFlag;  // an option without a value that sets this member...
    bool bFlagValue;       // ...to this
    Setter pSet;           // otherwise the option's setter
    // Both are 0 in rows without a range. ParseInRange and SetJobs enforce them and ShownRange
    // prints them, so the help and the check use the same numbers.
    uint64_t nMin, nMax;   // the range of a number
    // With nullptr a "{default}" in the help text would stay as it is, so a row that writes it
    // must give this.
    ShownDefault pDefault;
    // What the help says of it, laid out by UsageText: "{range}" and "{default}" stand for
    // the range and the default, a newline begins a paragraph.
    const char* pszHelp;
};

// The rows of the table, by kind.
constexpr OptionRow Flag(OptionSection section, const char* pszLong, const char* pszShort, bool Options::*pFlag,
                         bool bValue, const char* pszHelp) {
    return {section, pszLong, pszShort, nullptr, pFlag, bValue, nullptr, 0, 0, nullptr, pszHelp};
}
// For an option without a value that sets something outside the bool members of Options itself,
// which pFlag cannot point to. Its setter gets an empty value.
constexpr OptionRow Switch(OptionSection section, const char* pszLong, Setter pSet, const char* pszHelp) {
    return {section, pszLong, nullptr, nullptr, nullptr, false, pSet, 0, 0, nullptr, pszHelp};
}
// The range and the default come last and may be left out: a text option such as --exclude gives
// neither, --max-readers gives a range and passes nullptr for the default.
constexpr OptionRow Valued(OptionSection section, const char* pszLong, const char* pszShort, const char* pszValue,
                           Setter pSet, const char* pszHelp, ShownDefault pDefault = nullptr, uint64_t nMin = 0,
                           uint64_t nMax = 0) {
    return {section, pszLong, pszShort, pszValue, nullptr, false, pSet, nMin, nMax, pDefault, pszHelp};
}

// A size or count as the help and the errors write it: 4G, 256M, 16M, else in digits.
std::string ShownNumber(uint64_t n) {
    // Zero is kept out of both tests, as it divides evenly and would be shown as "0G". 4294967296
    // becomes 4G, 1610612736 is no whole number of G and becomes 1536M, and 65536 stays in digits
    // because there is no step for K.
    if (n != 0 && n % (uint64_t(1) << 30) == 0)
        return std::to_string(n >> 30) + "G";
    if (n != 0 && n % (uint64_t(1) << 20) == 0)
        return std::to_string(n >> 20) + "M";
    return std::to_string(n);
}

// The member and its value are template arguments so that each use is a plain function fitting the
// Setter type: --all-files sets its member to true, --no-archives sets its own to false.
template <bool ContainerOptions::*pMember, bool bValue>
bool SetContainerFlag(const OptionRow&, const std::string&, Options& options, std::string&) {
    options.containers.*pMember = bValue;
    return true;
}

// A number in the row's range, perhaps ended by a binary multiple (those the error names);
// false with the error said.
bool ParseInRange(const OptionRow& row, const std::string& value, const char* pszMultiples, uint64_t& n,
                  std::string& error) {
    // ParseCount has to come first, since n means nothing until it succeeds.
    if (ParseCount(value, n) && n >= row.nMin && n <= row.nMax)
        return true;
    // A maximum of kMaxLimitValue is written as 2^62, because ShownNumber would turn it into
    // 4294967296G.
    error = std::string(row.pszLong) + " needs a number from " + ShownNumber(row.nMin) + " to " +
            (row.nMax < kMaxLimitValue ? ShownNumber(row.nMax) : std::string("2^62")) + " (" + pszMultiples +
            ": binary multiples)";
    return false;
}

// The default of a number that a member of a settings struct holds, as the help says it.
template <typename Member>
struct MemberOf;
// Takes a pointer to a member apart to find the struct it belongs to: for
// &ArchiveLimits::nMaxDepth, Owner is ArchiveLimits.
template <typename Struct, typename T>
struct MemberOf<T Struct::*> {
    using Owner = Struct;
};
// Makes a fresh settings struct and reads the member from it, so the help shows the value the
// program starts with, and a default changed in the struct needs no change here.
template <auto pMember>
std::string NumberDefault() {
    return ShownNumber(typename MemberOf<decltype(pMember)>::Owner().*pMember);
}

// A limit on containers: a number in the option's range.
template <typename T, T ArchiveLimits::*pMember>
bool SetLimit(const OptionRow& row, const std::string& value, Options& options, std::string& error) {
    uint64_t n = 0;
    if (!ParseInRange(row, value, "K, M, G, T", n, error))
        return false;
    // The cast loses nothing only while the row's maximum fits T. A row for an unsigned member
    // therefore needs a maximum within 32 bits, as --max-depth and --max-idle get from their own
    // limits and not from kMaxLimitValue.
    options.containers.limits.*pMember = static_cast<T>(n);
    return true;
}

// Threads: a plain number, no multiples, in the option's range.
bool SetJobs(const OptionRow& row, const std::string& value, Options& options, std::string& error) {
    // At most four characters, each a digit, so strtoul can neither overflow nor stop early. "16"
    // and "0016" both give 16; "1K", "+8" and "00016" are refused.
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

// Words and no number, because the count depends on the machine; DefaultJobs works it out.
std::string JobsDefault() { return "one per processor, at most " + std::to_string(kMaxDefaultJobs); }

bool SetFilesFrom(const OptionRow&, const std::string& value, Options& options, std::string& error) {
    if (value.empty()) {
        error = "--files-from needs a file, or - for standard input";
        return false;
    }
    // Lists add up when the option is repeated. That "-" occurs at most once, among these and the
    // PATHs together, is checked later by CheckTogether.
    options.filesFrom.push_back(value);
    return true;
}

bool SetExclude(const OptionRow&, const std::string& value, Options& options, std::string& error) {
    if (value.empty()) {
        error = "--exclude needs a pattern";
        return false;
    }
    // Patterns are kept in the order given, and nothing but emptiness is checked at this point.
    options.excludes.push_back(value);
    return true;
}

// A setting of the service given as text: anything but empty.
template <std::string ServeOptions::*pMember>
bool SetServeText(const OptionRow& row, const std::string& value, Options& options, std::string& error) {
    // An empty address would be lost: CheckTogether reads an empty serve.address as --serve not
    // being given and would go on to ask for a PATH.
    if (value.empty()) {
        error = std::string(row.pszLong) + " needs a value";
        return false;
    }
    options.serve.*pMember = value;
    return true;
}

// A count, size or duration of the service: a number in the option's range.
template <typename T, T ServeOptions::*pMember>
bool SetServeCount(const OptionRow& row, const std::string& value, Options& options, std::string& error) {
    uint64_t n = 0;
    // ParseCount also understands T, which the message does not name: the largest maximum among
    // the service's rows is 4G, so even 1T is out of range.
    if (!ParseInRange(row, value, "K, M, G", n, error))
        return false;
    // As in SetLimit, the row's maximum must fit T. The unsigned members here have maxima of 4096,
    // 256, 3600 and 600000.
    options.serve.*pMember = static_cast<T>(n);
    return true;
}

bool SetListenRemote(const OptionRow&, const std::string&, Options& options, std::string&) {
    options.serve.bRemote = true;
    return true;
}

// A folder that SCAN, CONTSCAN and MULTISCAN may look in: absolute, as a client names it.
bool SetScanFolder(const OptionRow& row, const std::string& value, Options& options, std::string& error) {
    if (value.empty() || value[0] != '/') {
        error = std::string(row.pszLong) + " needs an absolute folder";
        return false;
    }
    // Each use adds a folder; none replaces an earlier one.
    options.serve.scanFolders.push_back(value);
    return true;
}

bool SetUnjudged(const OptionRow& row, const std::string& value, Options& options, std::string& error) {
    // The two words are compared exactly, so "Error" is refused. When the option is repeated the
    // last one counts, since the member is set either way.
    if (value != "found" && value != "error") {
        error = std::string(row.pszLong) + " needs found or error";
        return false;
    }
    options.serve.bUnjudgedError = value == "error";
    return true;
}

// A trusted folder: the index into FolderOptions::values.
template <int iEntry>
bool SetFolder(const OptionRow& row, const std::string& value, Options& options, std::string& error) {
#ifdef _WIN32
    (void)value;
    (void)options;
    // The rows stay in the table on Windows, so that using one gives this explanation and not
    // "unknown option".
    error = std::string(row.pszLong) + " is not available on Windows: the trusted folders come from the system";
    return false;
#else
    // size() counts bytes of UTF-8, not characters shown, so a name with accents reaches the limit
    // sooner. 259 bytes pass and 260 do not. An empty value passes as well: it leaves that folder
    // out, as the help says.
    if (value.size() >= 260) {
        error = std::string(row.pszLong) + " must be shorter than 260 characters";
        return false;
    }
    options.folders.values[iEntry] = value;
    options.folders.bAnyGiven = true;
    // Entry 1 is the short form of the system folder. The mark keeps FillDefaults from overwriting
    // it with entry 0, and it is set for an empty value too, so leaving out the short form alone
    // is possible.
    if (iEntry == 1)
        options.folders.bSystemShortGiven = true;
    return true;
#endif
}

// Read from a fresh FolderOptions, so the help shows the built-in value even when the command line
// has changed that folder.
template <int iEntry>
std::string FolderDefault() {
    return FolderOptions().values[iEntry];
}

// A further trusted folder, refused unless the DLL would take it from the policy.
bool SetTrustedFolder(const OptionRow& row, const std::string& value, Options& options, std::string& error) {
    std::u16string wide;
    // The check needs UTF-16, so bytes that cannot be converted are refused before it. The UTF-16
    // serves the check alone; what is kept below is the value as given.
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

// How --trusted-folder's other forms are found: on Windows as the handler finds them, in this
// build by the bytes and UTF-16 given.
#ifdef _WIN32
#define LNKSCAN_ADDED_FOLDER_FORMS                                                                                     \
    "also its short form from the file system, and a narrow form in the ANSI code page where every character has one"
#else
// A macro and not a constant, because the row for --trusted-folder joins it to the string literal
// before it at compile time.
#define LNKSCAN_ADDED_FOLDER_FORMS "narrow: its bytes, wide: their UTF-16 (a short form is a folder of its own)"
#endif

constexpr OptionSection kGeneral = OptionSection::General;
constexpr OptionSection kFolders = OptionSection::Folders;
constexpr OptionSection kContainers = OptionSection::Containers;
constexpr OptionSection kServe = OptionSection::Serve;

// Every option, in the order the help gives them. Only an option with a short name and a
// value is also written -jN.
constexpr OptionRow kOptions[] = {
    Flag(kGeneral, "--json", nullptr, &Options::bJson, true,
         "one JSON object per line instead (valid UTF-8, ASCII only): \"path\", \"verdict\", for unreadable files "
         "\"reason\", for harmless ones maybe \"note\"; for blocked files \"item\", \"type\", for type 0 \"form\" "
         "(narrow|wide) and \"held_path\", or \"item\":null and \"offset\"; then \"way\", \"list\" (main|alternate) "
         "and \"why\" (WORDS).\n"
         "Text that is not valid (bytes that are no UTF-8, lone UTF-16 surrogates) shows U+FFFD, and the exact "
         "bytes follow as hex in \"path_hex\" / \"held_path_hex\" (wide: UTF-16LE)."),
    Flag(kGeneral, "--blocked-only", "-i", &Options::bBlockedOnly, true, "print only blocked files and errors"),
    Flag(kGeneral, "--files-with-blocked", "-l", &Options::bFilesWithBlocked, true,
         "print only the path of each blocked file, one a line (OUTER!ENTRY for a container's entry), escaped as in "
         "the result lines; with -0 each exactly as the file system spells it and ended by NUL instead (as grep -lZ, "
         "for xargs -0). What could not be judged is said on standard error."),
    Flag(kGeneral, "--quiet", "-q", &Options::bQuiet, true,
         "no result lines and no summary: only the exit status, and on standard error what could not be judged; the "
         "scan stops at the first blocked file"),
    Valued(kGeneral, "--exclude", nullptr, "GLOB", SetExclude,
           "leave out what GLOB matches below a given folder (may be repeated), matched against the whole path below "
           "it ('dir/x.lnk'): * and ? within a name, [a-z] and [!a-z], ** as a name for any number of names "
           "('**/cache'); a folder matched is not entered. Files named as PATH or in LIST are judged all the same."),
    Switch(kGeneral, "--all-files", SetContainerFlag<&ContainerOptions::bAllFiles, true>,
           "judge every regular file found in a folder, whatever its name, as a file named as PATH is (a folder of "
           "decoded mail parts, as Exim's cmdline scanner and Amavis hand over)"),
    Flag(kGeneral, "--one-file-system", "-x", &Options::bOneFileSystem, true,
         "do not enter a folder on another file system than the given folder's (skipped with a note)"),
    Valued(kGeneral, "--files-from", nullptr, "LIST", SetFilesFrom,
           "also judge the paths in LIST, one a line (- is standard input); folders in it are walked"),
    Flag(kGeneral, "--null", "-0", &Options::bNullSeparated, true,
         "NUL ends each path in LIST (find -print0), and each path that -l prints"),
    Valued(kGeneral, "--jobs", "-j", "N", SetJobs,
           "walk and judge with N threads ({range}; default: {default}); the output order stays the same whatever N",
           JobsDefault, 1, 256),
    Flag(kGeneral, "--follow-symlinks", nullptr, &Options::bFollowSymlinks, true,
         "follow symbolic links (and on Windows junctions) that lead out of a given folder, and into linked "
         "folders; each file is judged once, and a loop is reported once. Without it a link inside a given folder "
         "is followed only to a file inside that folder (where it leads in the end); others are skipped with a note "
         "on standard error."),
    Valued(kGeneral, "--trusted-folder", nullptr, "DIR", SetTrustedFolder,
           "a further trusted folder (may be repeated), as the policy's TrustedFolders adds it to the handler's: an "
           "absolute local folder (C:\\dir; no share, device path, relative path, . or .. component), by the same "
           "rule (E:\\pay trusts E:\\pay\\x.cpl, not E:\\payload\\x.cpl); " LNKSCAN_ADDED_FOLDER_FORMS),
    Flag(kGeneral, "--no-summary", nullptr, &Options::bSummary, false,
         "no summary on standard error at the end (files judged, blocked, unreadable, skipped, time taken)"),
    Flag(kGeneral, "--version", "-V", &Options::bVersion, true, "the version of Drovik this lnkscan belongs to"),
    Flag(kGeneral, "--help", "-h", &Options::bHelp, true, "this text"),
    // Taken by ParseOptions itself, before the table is asked.
    Switch(kGeneral, "--", nullptr, "every later argument is a PATH"),

    Valued(kFolders, "--system-dir", nullptr, "DIR", SetFolder<0>, "default {default}", FolderDefault<0>),
    Valued(kFolders, "--system-dir-short", nullptr, "DIR", SetFolder<1>, "default: the value of --system-dir"),
    Valued(kFolders, "--program-files", nullptr, "DIR", SetFolder<2>, "default {default}", FolderDefault<2>),
    Valued(kFolders, "--program-files-short", nullptr, "DIR", SetFolder<3>, "default {default}", FolderDefault<3>),
    Valued(kFolders, "--program-files-x86", nullptr, "DIR", SetFolder<4>, "default {default}", FolderDefault<4>),
    Valued(kFolders, "--program-files-x86-short", nullptr, "DIR", SetFolder<5>, "default {default}", FolderDefault<5>),

    Switch(kContainers, "--no-archives", SetContainerFlag<&ContainerOptions::bLookInside, false>,
           "judge containers as ordinary files (do not look in); folder scans then walk .lnk files only"),
    Switch(kContainers, "--alert-encrypted", SetContainerFlag<&ContainerOptions::bAlertEncrypted, true>,
           "an encrypted entry whose name ends in .lnk counts as blocked ('blocked: encrypted shortcut', exit 1), as "
           "clamscan's --alert-encrypted does; other encrypted entries stay unreadable"),
    Valued(kContainers, "--max-depth", nullptr, "N", SetLimit<unsigned, &ArchiveLimits::nMaxDepth>,
           "containers nested at most N deep ({range}, default {default}; the outer file is 1)",
           NumberDefault<&ArchiveLimits::nMaxDepth>, 1, kMaxDepthLimit),
    Valued(kContainers, "--max-archive-bytes", nullptr, "N", SetLimit<uint64_t, &ArchiveLimits::cbMaxBytes>,
           "bytes decompressed per outer file, what is nested in it and what is passed over included (default "
           "{default})",
           NumberDefault<&ArchiveLimits::cbMaxBytes>, 1, kMaxLimitValue),
    Valued(kContainers, "--max-entries", nullptr, "N", SetLimit<uint64_t, &ArchiveLimits::nMaxEntries>,
           "entries per outer file, nested ones included (default {default})",
           NumberDefault<&ArchiveLimits::nMaxEntries>, 1, kMaxLimitValue),
    Valued(kContainers, "--max-ratio", nullptr, "N", SetLimit<uint64_t, &ArchiveLimits::nMaxRatio>,
           "compression ratio N:1 of any entry read (default {default}); a .lnk entry is never read past 65,791 "
           "bytes",
           NumberDefault<&ArchiveLimits::nMaxRatio>, 1, kMaxLimitValue),
    Valued(kContainers, "--max-memory", nullptr, "N", SetLimit<uint64_t, &ArchiveLimits::cbMaxMemory>,
           "each container is read in a child process whose memory may grow by at most N ({range}, default "
           "{default}) and whose CPU time is at most 10 minutes; beyond, 'unreadable: limit reached (memory)' (or "
           "CPU time), and a reader that crashes ends only that container",
           NumberDefault<&ArchiveLimits::cbMaxMemory>, kMinMemoryLimit, kMaxLimitValue),
    Valued(kContainers, "--max-idle", nullptr, "N", SetLimit<unsigned, &ArchiveLimits::nMaxIdleSeconds>,
           "a reader that reports nothing and uses no CPU time for N seconds ({range}, default {default}) is ended: "
           "'unreadable: limit reached: ... no progress ...'",
           NumberDefault<&ArchiveLimits::nMaxIdleSeconds>, 1, kMaxIdleLimit),

    Valued(kServe, "--serve", nullptr, "ADDRESS", SetServeText<&ServeOptions::address>,
           "answer the clamd protocol on ADDRESS instead of judging PATHs: unix:PATH, HOST:PORT (loopback unless "
           "--listen-remote), or systemd (the socket systemd hands over); until SIGTERM or SIGINT"),
    Valued(kServe, "--socket-group", nullptr, "GROUP", SetServeText<&ServeOptions::group>,
           "the unix socket's group (made with mode 0660), e.g. Debian-exim"),
    Switch(kServe, "--listen-remote", SetListenRemote, "allow a TCP address other than loopback"),
    Valued(kServe, "--scan-folder", nullptr, "DIR", SetScanFolder,
           "SCAN, CONTSCAN and MULTISCAN may name files below DIR (may be repeated; absolute); no link is followed. "
           "Without it every path command is refused"),
    Valued(kServe, "--temp-folder", nullptr, "DIR", SetServeText<&ServeOptions::tempFolder>,
           "where streams are kept while judged: a folder of this user's of mode 0700 (default: one made in TMPDIR "
           "and removed at the end); the files in it have no name"),
    Valued(kServe, "--max-stream", nullptr, "N", SetServeCount<uint64_t, &ServeOptions::cbMaxStream>,
           "bytes of one INSTREAM or FILDES ({range}, default {default}); a longer one is answered as not judged and "
           "its connection closed",
           NumberDefault<&ServeOptions::cbMaxStream>, 1, uint64_t(4) << 30),
    Valued(kServe, "--max-connections", nullptr, "N", SetServeCount<unsigned, &ServeOptions::nMaxConnections>,
           "clients served at once ({range}, default {default}); more wait in the listen queue",
           NumberDefault<&ServeOptions::nMaxConnections>, 1, 4096),
    Valued(kServe, "--max-readers", nullptr, "N", SetServeCount<unsigned, &ServeOptions::nMaxReaders>,
           "scans at once, each in a process of its own with its container reader ({range}, default: one per "
           "processor, at most 16)",
           nullptr, 1, 256),
    Valued(kServe, "--read-timeout", nullptr, "N", SetServeCount<unsigned, &ServeOptions::nReadTimeoutSeconds>,
           "seconds a client may stay silent before its connection is closed ({range}, default {default})",
           NumberDefault<&ServeOptions::nReadTimeoutSeconds>, 1, 3600),
    Valued(kServe, "--scan-timeout", nullptr, "N", SetServeCount<unsigned, &ServeOptions::nScanTimeoutMs>,
           "milliseconds one scan may take, the wait for a free process included ({range}, default {default}; "
           "within rspamd's 5 s); then its process is ended and the scan answered as not judged",
           NumberDefault<&ServeOptions::nScanTimeoutMs>, 10, 600000),
    Valued(kServe, "--unjudged", nullptr, "ANSWER", SetUnjudged,
           "what a scan that could not be judged answers: found (default; 'Drovik.Unjudged.WHY FOUND', so the mail "
           "is refused: rspamd needs it) or error ('REASON ERROR': clamdscan and Exim take it, Exim deferring "
           "the mail)"),
};

// Names match in full and in exact case, the long or the short one: "--js" does not find --json.
// nullptr means there is no such option.
const OptionRow* FindOption(const std::string& name) {
    for (const OptionRow& row : kOptions) {
        if (!row.pFlag && !row.pSet)
            continue;  // "--", which the parser takes itself
        if (name == row.pszLong || (row.pszShort && name == row.pszShort))
            return &row;
    }
    return nullptr;
}

// The value option whose short name begins arg with a value attached (-jN).
const OptionRow* FindAttachedShort(const std::string& arg) {
    // "-j8" is longer than two characters and begins with "-j", so it finds the row for --jobs.
    // "-j" alone is left to FindOption, and its value is then the next argument. Rows without a
    // value are passed over, so "-qi" is not taken as -q with something attached.
    for (const OptionRow& row : kOptions) {
        if (row.pszValue && row.pszShort && arg.size() > 2 && arg.compare(0, 2, row.pszShort) == 0)
            return &row;
    }
    return nullptr;
}

// Needs a row that has a flag or a setter. The two find functions see to that: FindOption skips
// the row with neither, and FindAttachedShort takes only rows with a value, which have setters.
bool Apply(const OptionRow& row, const std::string& value, Options& options, std::string& error) {
    if (row.pFlag) {
        options.*(row.pFlag) = row.bFlagValue;
        return true;
    }
    return row.pSet(row, value, options, error);
}

// The option as the help and README name it: "-j N, -jN, --jobs N, --jobs=N".
std::string Synopsis(const OptionRow& row) {
    // Three shapes come out: "--exclude GLOB" without a short name, "-q, --quiet" without a value,
    // and the four spellings of --jobs with both.
    const std::string value = row.pszValue ? std::string(" ") + row.pszValue : std::string();
    if (!row.pszShort)
        return row.pszLong + value;
    if (!row.pszValue)
        return std::string(row.pszShort) + ", " + row.pszLong;
    return row.pszShort + value + ", " + row.pszShort + row.pszValue + ", " + row.pszLong + value + ", " + row.pszLong +
           "=" + row.pszValue;
}

// A maximum of kMaxLimitValue leaves the end open, as in "1.."; --jobs shows 1..256 and
// --max-stream shows 1..4G.
std::string ShownRange(const OptionRow& row) {
    return ShownNumber(row.nMin) + ".." + (row.nMax < kMaxLimitValue ? ShownNumber(row.nMax) : std::string());
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again without end. from must not be empty, as an empty string is found
    // everywhere.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

constexpr size_t kHelpWidth = 80;

// The words of one paragraph in lines of at most kHelpWidth columns, each line but the first
// begun with column spaces; line holds what the first line begins with.
void AppendWrapped(std::string& out, std::string line, const std::string& paragraph, size_t column) {
    // Says whether the current line already holds a word of this paragraph. The first word of a
    // line is put down without a width test, so a word too long for the width gets a line to
    // itself and the loop still moves on.
    bool bWords = false;
    // The bound is inclusive so that an empty paragraph makes one pass with an empty word and
    // still writes its line. Otherwise i ends one past the size after the last word.
    for (size_t i = 0; i <= paragraph.size();) {
        size_t j = paragraph.find(' ', i);
        if (j == std::string::npos)
            j = paragraph.size();
        const std::string word = paragraph.substr(i, j - i);
        i = j + 1;
        // The 1 is the space before the word. A line of 74 columns takes a word of 5, which fills
        // column 80; a word of 6 would reach 81 and begins the next line.
        if (bWords && line.size() + 1 + word.size() > kHelpWidth) {
            out += line + "\n";
            line.assign(column, ' ');
            bWords = false;
        }
        line += (bWords ? " " : "") + word;
        bWords = true;
    }
    out += line + "\n";
}

// An option's lines: its synopsis, and its help from the column on (on the next line when the
// synopsis leaves no room).
void AppendOption(std::string& out, const OptionRow& row, size_t column) {
    std::string help = row.pszHelp;
    // Done before the text is split into words, so the wrapping measures the numbers and not the
    // placeholders.
    ReplaceAll(help, "{range}", ShownRange(row));
    if (row.pDefault)
        ReplaceAll(help, "{default}", row.pDefault());
    std::string line = "  " + Synopsis(row);
    // Two columns must stay free between synopsis and help. In the general section, column 23,
    // "-q, --quiet" takes 13 with its indent and shares its line; "-l, --files-with-blocked" takes
    // 26 and gets a line of its own.
    if (line.size() + 2 > column) {
        out += line + "\n";
        line.clear();
    }
    // Pads the synopsis up to the column, or makes a whole indent when the line was just emptied.
    // It cannot cut anything off, as a longer synopsis has been written out already.
    line.resize(column, ' ');
    for (size_t i = 0; i <= help.size();) {
        size_t j = help.find('\n', i);
        if (j == std::string::npos)
            j = help.size();
        AppendWrapped(out, line, help.substr(i, j - i), column);
        // The synopsis stands beside the first paragraph only; later ones, such as the second of
        // --json, begin with the indent.
        line.assign(column, ' ');
        i = j + 1;
    }
}

// Where each section of the help puts an option's text.
size_t HelpColumn(OptionSection section) {
    // The columns are chosen per section, not measured: a synopsis longer than its column allows
    // still prints correctly, on a line of its own.
    switch (section) {
    case OptionSection::General: return 23;
    case OptionSection::Folders: return 34;
    case OptionSection::Containers: return 28;
    case OptionSection::Serve: return 28;
    }
    // For a value outside the enumeration, so that control does not run off the end of the
    // function.
    return 23;
}

// Rows keep the order of the table within their section, so moving a row there moves it in the
// help.
void AppendOptions(std::string& out, OptionSection section) {
    for (const OptionRow& row : kOptions) {
        if (row.section == section)
            AppendOption(out, row, HelpColumn(section));
    }
}

// Text laid out by hand, but for a line wider than the help (a list made at run time), which
// is wrapped at its own indent.
void AppendProse(std::string& out, const std::string& text) {
    // The bound is exclusive here, unlike in AppendOption: text that ends in a newline gets no
    // extra empty line after it, and empty text adds nothing.
    for (size_t i = 0; i < text.size();) {
        size_t j = text.find('\n', i);
        if (j == std::string::npos)
            j = text.size();
        const std::string line = text.substr(i, j - i);
        if (line.size() <= kHelpWidth) {
            out += line + "\n";
        } else {
            // The indent is cut from the line and handed over as its beginning, so the first and
            // the wrapped lines align. A line this wide must hold something other than spaces, or
            // there is no indent to find.
            const size_t indent = line.find_first_not_of(' ');
            AppendWrapped(out, std::string(indent, ' '), line.substr(indent), indent);
        }
        i = j + 1;
    }
}

}  // namespace

// hardware_concurrency may return 0 when the count cannot be told, and a scan needs at least one
// thread. The cap applies to the default alone: --jobs accepts more, up to its own maximum.
unsigned DefaultJobs() {
    const unsigned nProcessors = std::thread::hardware_concurrency();
    if (nProcessors == 0)
        return 1;  // not known
    return nProcessors < kMaxDefaultJobs ? nProcessors : kMaxDefaultJobs;
}

namespace {

// What the arguments leave to defaults that follow from other options or from the machine.
void FillDefaults(Options& options) {
    // Copied after the whole command line has been read, so --system-dir counts wherever it
    // stands. If neither option was given, the short form becomes the built-in long one.
    if (!options.folders.bSystemShortGiven)
        options.folders.values[1] = options.folders.values[0];
    // 0 can only mean that --jobs was not given, because its row has a minimum of 1.
    if (options.nJobs == 0)
        options.nJobs = DefaultJobs();
    // The same holds for --max-readers, whose minimum is 1 too.
    if (options.serve.nMaxReaders == 0)
        options.serve.nMaxReaders = DefaultJobs();
}

// Options that cannot go together, and a run with nothing to do; false with the error said.
bool CheckTogether(const Options& options, std::string& error) {
    // Comes first so that "lnkscan --help" is not refused for lacking a PATH, nor for other
    // options that do not go together.
    if (options.bHelp || options.bVersion)
        return true;
    if (!options.serve.address.empty()) {
        if (!options.paths.empty() || !options.filesFrom.empty()) {
            error = "--serve judges what its clients send: no PATH or --files-from with it";
            return false;
        }
        if (!options.containers.bLookInside) {
            // A client would take a container that was not looked into for a clean one.
            error = "--serve always looks inside containers: --no-archives cannot go with it";
            return false;
        }
        // The checks below concern scans of PATHs. A service has none, so going on would end in
        // "no PATH given".
        return true;
    }
    if (options.paths.empty() && options.filesFrom.empty()) {
        error = "no PATH given";
        return false;
    }
    // Counts "-" in both lists, each comparison adding 0 or 1. "lnkscan - --files-from -" gives 2
    // and is refused: whichever read standard input first would leave nothing for the other.
    size_t cStdin = 0;
    for (const std::string& path : options.paths)
        cStdin += path == "-";
    for (const std::string& list : options.filesFrom)
        cStdin += list == "-";
    if (cStdin > 1) {
        error = "standard input can be read only once (- as a PATH or in --files-from)";
        return false;
    }
    // -0 changes how lists are split and how -l ends its paths. With neither in use it would do
    // nothing, and the user probably expected something else.
    if (options.bNullSeparated && options.filesFrom.empty() && !options.bFilesWithBlocked) {
        error = "-0 applies to --files-from lists and to -l's output; neither given";
        return false;
    }
    // With -q no result lines are printed in either form, so there the pair is let through.
    if (options.bFilesWithBlocked && options.bJson && !options.bQuiet) {
        error = "-l prints paths, --json objects: give one of them";
        return false;
    }
    return true;
}

}  // namespace

// Reads the arguments from left to right, skipping the program's name. A single setting given
// twice keeps its last value, while lists such as PATHs and excludes grow. After false, options
// may be partly filled and only error is of use.
bool ParseOptions(int argc, const char* const* argv, Options& options, std::string& error) {
    bool bOptionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // "-" alone is a PATH, standing for standard input, and so is an empty argument. Behind
        // "--" everything is a PATH, so a file named "-q" can be given.
        if (bOptionsEnd || arg.empty() || arg[0] != '-' || arg == "-") {
            options.paths.push_back(arg);
            continue;
        }
        if (arg == "--") {
            bOptionsEnd = true;
            continue;
        }
        // The whole argument is looked up first. A row that needs a value is kept in pSpec for the
        // steps below, and so is the nullptr of an argument with its value attached.
        const OptionRow* pSpec = FindOption(arg);
        if (pSpec && !pSpec->pszValue) {
            // The result is not looked at, so the setter of an option without a value must not
            // refuse. Those in the table, SetContainerFlag and SetListenRemote, return true in
            // every case.
            Apply(*pSpec, std::string(), options, error);
            continue;
        }

        // Options with a value: "--name value", "--name=value", or "-jN".
        std::string name = arg;
        // An empty value is not the same as no value, hence bHasValue: "--exclude=" goes to its
        // setter, which refuses it, and does not take the next argument.
        std::string value;
        bool bHasValue = false;
        // The first "=" divides, so "--exclude=a=b" gives the pattern "a=b". Only names beginning
        // with "--" are split: "-j=4" is read as -j with the value "=4", which SetJobs refuses.
        size_t eq = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            bHasValue = true;
            pSpec = FindOption(name);
        } else if (!pSpec && (pSpec = FindAttachedShort(arg)) != nullptr) {
            // The error messages below then name "-j" and not the whole "-j8".
            name = pSpec->pszShort;
            value = arg.substr(2);
            bHasValue = true;
        }
        // Reached by an option without a value that was given one, such as "--quiet=1": the first
        // lookup missed it because of the "=", the second found it.
        if (pSpec && !pSpec->pszValue) {
            error = name + " takes no value";
            return false;
        }
        // Tested after both ways of attaching a value have been tried. Short options written
        // together end here as well: "-qi" is an unknown option.
        if (!pSpec) {
            error = "unknown option " + name;
            return false;
        }
        if (!bHasValue) {
            if (i + 1 >= argc) {
                error = name + " needs a value";
                return false;
            }
            // The next argument is taken whatever it looks like, which lets "--files-from -" work;
            // it also means that "--exclude --json" makes "--json" the pattern. Advancing i keeps
            // it from being read again as an option or a PATH.
            value = argv[++i];
        }
        if (!Apply(*pSpec, value, options, error))
            return false;
    }
    // Both steps need the complete command line, since an option may come before or after the one
    // it depends on.
    FillDefaults(options);
    return CheckTogether(options, error);
}

// The synopses follow the table's order and include "--", which FindOption leaves out.
std::vector<std::string> OptionSynopses(OptionSection section) {
    std::vector<std::string> synopses;
    for (const OptionRow& row : kOptions) {
        if (row.section == section)
            synopses.push_back(Synopsis(row));
    }
    return synopses;
}

// The help's prose around the option lines, in its order; this build's trusted folders (and,
// on Linux, the service).
constexpr char kUsageIntro[] = "usage: lnkscan [options] PATH...\n"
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
                               "special-folder block, known-folder block, Control Panel item (a type-0x71\n"
                               "item naming the Control Panel), junction folder (a folder whose name's\n"
                               "extension is the Control Panel's class) or junction folder (class in the\n"
                               "item) (a folder carrying the class as its bytes; both JSON \"junction\"),\n"
                               "after 'alternate list, ' when the judgement was made in the extra data's\n"
                               "alternate list.\n"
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
                               "Options:\n";
// Laid out by hand: UsageText adds this text as it stands, without wrapping, so an edited line has
// to be kept within kHelpWidth by hand.
constexpr char kUsageMemory[] = "On a terminal, a scan that takes more than a second shows its progress on\n"
                                "standard error.\n"
                                "Memory stays bounded whatever the number of files and entries: about 5 MB on\n"
                                "one thread. On more, it is bounded by what is in flight: 8 batches of 256\n"
                                "files a thread with their output lines, the listings they come from and at\n"
                                "most 64 folders listed ahead (each listing one block of names, about 40 bytes\n"
                                "a name), the room of 32 listings kept for the next ones, and each thread's own\n"
                                "buffers (16 threads, folders of 1,000 files: 17 MB over 80,000 files, 22 MB\n"
                                "over 320,000, 24 MB over 1,000,000: what is in flight no longer grows once\n"
                                "the window has filled, only the allocator's own slack a little). A container's\n"
                                "entries are said 256 at a time, in JSON as pieces of its one line (100,000\n"
                                "entries: under 1 MB more on any number of threads).\n"
                                "\n";
#ifdef _WIN32
// No folder options follow this text on Windows, so it is a statement complete in itself; the
// other build's ends in a colon and leads into them.
constexpr char kUsageTrustedFolders[] =
    "Trusted folders: the system folder and both program-files folders, long and\n"
    "short, asked of the running system for every judged item, as the handler does.\n";
#else
constexpr char kUsageTrustedFolders[] = "Trusted folders (this build reads no Windows system; values are compared as\n"
                                        "given: bytes against narrow paths, their UTF-16 form against wide paths; an\n"
                                        "empty value leaves the folder out):\n";
constexpr char kUsageServe[] = "\n"
                               "lnkscan --serve ADDRESS [options]: a service speaking clamd's protocol (PING,\n"
                               "VERSION, VERSIONCOMMANDS, INSTREAM, FILDES, SCAN, CONTSCAN, MULTISCAN,\n"
                               "ALLMATCHSCAN, IDSESSION/END; z, n and plain forms) for Exim, rspamd, Amavis,\n"
                               "c-icap and clamdscan. Each stream, descriptor or file is judged as a PATH\n"
                               "would be, whatever its name, containers and mail included: 'stream: OK',\n"
                               "'stream: Drovik.Lnk.WAY FOUND', and what could not be judged as --unjudged\n"
                               "says. The trusted-folder and container options above apply.\n";
#endif
constexpr char kUsageExitStatus[] = "\n"
                                    "Exit status: 1 when anything was blocked (errors or not, and also when the\n"
                                    "output then could not be written); otherwise 2 for a usage error, a file that\n"
                                    "could not be judged, or output that could not be written; 0 otherwise.\n"
                                    "\n";

std::string UsageText() {
    std::string text = kUsageIntro;
    AppendOptions(text, OptionSection::General);
    text += kUsageMemory;
    // Each build has its own text under this one name, so this line needs no condition; only the
    // option lines after it do.
    text += kUsageTrustedFolders;
#ifndef _WIN32
    AppendOptions(text, OptionSection::Folders);
#endif
    text += kUsageExitStatus;
    // The container texts come from functions and may hold a line put together at run time, so
    // they go through AppendProse, which wraps what is too wide; the constants are added directly.
    AppendProse(text, ContainerHelpIntro());
    AppendOptions(text, OptionSection::Containers);
    AppendProse(text, ContainerHelpOutro());
#ifndef _WIN32
    // The condition leaves the service out of the Windows help only. Its rows are in kOptions in
    // both builds, so ParseOptions reads them in both.
    text += kUsageServe;
    AppendOptions(text, OptionSection::Serve);
#endif
    return text;
}
