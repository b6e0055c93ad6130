// drovik-check: is this machine guarded? For each registry view it checks what the shell
// relies on, then asks the guard itself, through COM in that view's bitness as the shell
// does, for the icons of the two test shortcuts installed beside this program.
//   drovik-check [--json]
// One line per check: "ok" or "FAIL", the view, the check and why; --json one JSON object a
// line instead. Exit status 0: guarded in every view the machine has; 1: not guarded (the
// lines say where); 2: the check itself could not run.
// The 64-bit program checks the 64-bit view and runs its 32-bit twin (the same program built
// for 32 bits, installed beside the 32-bit DLL) for the 32-bit view, which only a 32-bit
// process sees as 32-bit programs do:
//   drovik-check --view-only --shortcuts DIR [--json]
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <string>
#include <vector>

#include "com/wide_ascii.h"
#include "handler/guids.h"
#include "handler/icon_handler_key.h"
#include "win32/raii.h"
#include "win32/shell_client.h"

namespace {

// The order of the values matters: main returns the larger of its own status and the twin's, and
// RunTwin takes a value above kExitTrouble for trouble.
constexpr int kExitGuarded = 0;
constexpr int kExitUnguarded = 1;
constexpr int kExitTrouble = 2;

// These names must match the installed files exactly; if either is missing, CheckView cannot run
// to its end.
const char kBlockedName[] = "Drovik test - blocked.lnk";
const char kHarmlessName[] = "Drovik test - harmless.lnk";
// What the guard's own version block says, as res/Drovik.rc writes it.
const char kCompanyName[] = "Drovik developers";
// CheckServer compares both strings exactly, so a change in the resource file has to be made here
// as well.
const char kFileDescription[] = "Drovik";

#ifdef _WIN64
const char kViewName[] = "64-bit view";
// Printed without quotes in the JSON lines, so the view is a number there.
const char kViewKey[] = "64";
// An in-process server must be built for the machine type of the process that loads it, so this is
// fixed by the build of this program.
constexpr WORD kViewMachine = IMAGE_FILE_MACHINE_AMD64;
#else
const char kViewName[] = "32-bit view";
const char kViewKey[] = "32";
constexpr WORD kViewMachine = IMAGE_FILE_MACHINE_I386;
#endif

bool g_bJson = false;
// Set by Report on the first failed check and not cleared again; main turns it into the exit
// status.
bool g_bFailed = false;

std::string JsonText(const std::string& s) {
    std::string out;
    // Unsigned, because a signed char holding a UTF-8 byte of 0x80 or more would be negative and
    // be taken for a control character below 0x20.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20) {
            char sz[8];
            std::snprintf(sz, sizeof sz, "\\u%04x", c);
            out += sz;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// Prints one result and remembers a failure. Only the detail is escaped for JSON, so pszCheck must
// be a plain name without quotes or backslashes.
void Report(bool bOk, const char* pszCheck, const std::string& why) {
    if (!bOk)
        g_bFailed = true;
    if (g_bJson)
        std::printf("{\"view\":%s,\"check\":\"%s\",\"ok\":%s,\"detail\":\"%s\"}\n", kViewKey, pszCheck,
                    bOk ? "true" : "false", JsonText(why).c_str());
    else
        std::printf("%s %s: %s: %s\n", bOk ? "ok  " : "FAIL", kViewName, pszCheck, why.c_str());
    // Output to a pipe is buffered; flushing here lets a reader see the line at once and keeps it
    // ahead of what the twin prints later.
    std::fflush(stdout);
}

std::wstring Widen(const std::string& s) {
    // The length -1 makes the count include the NUL: "abc" gives 4, and the string is cut back to
    // 3 after the conversion.
    int cch = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    if (cch <= 0)
        return {};
    std::wstring out(static_cast<size_t>(cch), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &out[0], cch);
    out.resize(static_cast<size_t>(cch - 1));
    return out;
}

std::string Hex(DWORD dw) {
    char sz[16];
    std::snprintf(sz, sizeof sz, "0x%08lX", static_cast<unsigned long>(dw));
    return sz;
}

// A string value of a key under HKEY_CLASSES_ROOT (or a machine key), as this process's view
// has it; REG_EXPAND_SZ expanded. Empty name: the default value.
LONG ReadString(HKEY hRoot, const std::wstring& key, const wchar_t* pszName, std::wstring* pValue) {
    unique_hkey hKey;
    // Each failure returns before *pValue is written, so the caller's string then keeps its old
    // content.
    LONG l = RegOpenKeyExW(hRoot, key.c_str(), 0, KEY_QUERY_VALUE, hKey.put());
    if (l != ERROR_SUCCESS)
        return l;
    DWORD dwType = REG_NONE, cb = 0;
    l = RegQueryValueExW(hKey.get(), pszName, nullptr, &dwType, nullptr, &cb);
    if (l != ERROR_SUCCESS)
        return l;
    if (dwType != REG_SZ && dwType != REG_EXPAND_SZ)
        return ERROR_INVALID_DATA;
    // Registry strings may be stored without a terminator. The extra zeroed element ends the text
    // in that case: 10 bytes give 6 elements, the last of them untouched by the query.
    std::vector<wchar_t> data(cb / sizeof(wchar_t) + 1, L'\0');
    l = RegQueryValueExW(hKey.get(), pszName, nullptr, &dwType, reinterpret_cast<BYTE*>(data.data()), &cb);
    if (l != ERROR_SUCCESS)
        return l;
    std::wstring value(data.data());
    if (dwType == REG_EXPAND_SZ) {
        wchar_t szExpanded[MAX_PATH * 2];
        DWORD cch = ExpandEnvironmentStringsW(value.c_str(), szExpanded, MAX_PATH * 2);
        // When the buffer is too small the function returns the size it needs, so a larger number
        // means no complete result. Such a value is refused instead of being passed on as a cut
        // path.
        if (cch == 0 || cch > MAX_PATH * 2)
            return ERROR_INVALID_DATA;
        value = szExpanded;
    }
    *pValue = value;
    return ERROR_SUCCESS;
}

// The default value of this key names the DLL that COM loads for the class; clsid is the text form
// with its braces.
std::wstring ClassKey(const std::wstring& clsid) { return L"CLSID\\" + clsid + L"\\InprocServer32"; }

// One string of a file's version block, in the language the guard's block uses.
std::string VersionString(const std::vector<BYTE>& block, const char* pszName) {
    // A block that keeps its strings under another language and code page gives an empty string
    // here, which CheckServer treats as a mismatch.
    std::string query = std::string("\\StringFileInfo\\040904b0\\") + pszName;
    char* psz = nullptr;
    UINT cch = 0;
    if (!VerQueryValueA(block.data(), query.c_str(), reinterpret_cast<void**>(&psz), &cch) || psz == nullptr)
        return {};
    // psz points into the block, so the text is copied before the caller lets the block go.
    return std::string(psz);
}

// The machine a PE file is built for, from its header; 0 when it is no PE file.
WORD ImageMachine(const std::wstring& path) {
    unique_hfile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
    if (!file)
        return 0;
    BYTE header[512];
    DWORD cb = 0;
    // 0x40 is the size of the DOS header, whose last field, at 0x3C, holds the offset of the PE
    // header.
    if (!ReadFile(file.get(), header, sizeof header, &cb, nullptr) || cb < 0x40 || header[0] != 'M' || header[1] != 'Z')
        return 0;
    DWORD at = *reinterpret_cast<const DWORD*>(header + 0x3C);
    // Six bytes must lie within what was read: the four of the signature and the two of the
    // machine field. With cb 512 the offset may be 506 at most. Since cb is at least 0x40, the
    // subtraction cannot wrap, whereas at + 6 could for a damaged offset.
    if (at > cb - 6 || header[at] != 'P' || header[at + 1] != 'E' || header[at + 2] != 0 || header[at + 3] != 0)
        return 0;
    // The field is stored low byte first: 0x64 followed by 0x86 gives 0x8664, the value of
    // IMAGE_FILE_MACHINE_AMD64.
    return static_cast<WORD>(header[at + 4] | (header[at + 5] << 8));
}

// Follows the registration to the file and reports one result named "server". The tests build on
// each other, from registered path to existing file, version block and machine type, so the first
// failure ends the function.
void CheckServer(const std::wstring& guard) {
    std::wstring path;
    LONG l = ReadString(HKEY_CLASSES_ROOT, ClassKey(guard), nullptr, &path);
    if (l != ERROR_SUCCESS) {
        Report(false, "server", "Drovik's class " + Utf8(guard) + " has no InprocServer32 (" + Hex(l) + ")");
        return;
    }
    const std::string where = Utf8(path);
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        Report(false, "server", "the class names " + where + ", which does not exist");
        return;
    }
    DWORD dwHandle = 0;
    DWORD cb = GetFileVersionInfoSizeW(path.c_str(), &dwHandle);
    std::vector<BYTE> block(cb);
    // The size is 0 for a file without a version block; testing it first keeps the empty buffer
    // from being used.
    if (cb == 0 || !GetFileVersionInfoW(path.c_str(), 0, cb, block.data()) ||
        VersionString(block, "CompanyName") != kCompanyName ||
        VersionString(block, "FileDescription") != kFileDescription) {
        Report(false, "server", where + " is not Drovik's DLL (its version block names another maker or none)");
        return;
    }
    WORD machine = ImageMachine(path);
    // A file that ImageMachine cannot read as a PE image gives 0 and is reported here too, as
    // machine 0x00000000.
    if (machine != kViewMachine) {
        Report(false, "server", where + " is built for machine " + Hex(machine) + ", not for this view's programs");
        return;
    }
    VS_FIXEDFILEINFO* pFixed = nullptr;
    UINT cbFixed = 0;
    std::string version;
    // The version is only added to the message; without the fixed block the check still passes.
    if (VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&pFixed), &cbFixed) && pFixed != nullptr) {
        char sz[48];
        // Two 16-bit numbers are packed into each DWORD: 0x00010002 and 0x00030004 print as
        // 1.2.3.4. The leading space separates the version from the words before it.
        std::snprintf(sz, sizeof sz, " %lu.%lu.%lu.%lu", static_cast<unsigned long>(pFixed->dwFileVersionMS >> 16),
                      static_cast<unsigned long>(pFixed->dwFileVersionMS & 0xFFFF),
                      static_cast<unsigned long>(pFixed->dwFileVersionLS >> 16),
                      static_cast<unsigned long>(pFixed->dwFileVersionLS & 0xFFFF));
        version = sz;
    }
    Report(true, "server", "the class names Drovik's DLL" + version + ", " + where);
}

// What an icon handler answers for a shortcut, asked as the shell asks (IExtractIconA).
struct Answer {
    HRESULT hr = E_FAIL;
    std::string step;  // the step that failed
    std::string file;
    int index = 0;
    UINT flags = 0;
    // True only when Extract returned S_OK and gave both the large and the small icon.
    bool bIcons = false;
};

Answer Ask(const CLSID& clsid, const std::wstring& shortcut) {
    // The shell draws the default icon (S_FALSE) and an icon in a file itself.
    const IconAnswer icon = AskIcon(clsid, shortcut.c_str(), [](const IconAnswer& a) {
        // Extract is worth asking only when the location is no file name; otherwise the answer
        // ends with GetIconLocation.
        return a.ahr[IconAnswer::kLocation] != S_FALSE && (a.wFlags & GIL_NOTFILENAME) != 0;
    });
    static const char* const kStepNames[] = {"create", "load", "IExtractIconA", "GetIconLocation"};
    // Picks the step whose result stands for the whole answer. If Extract was asked, that is
    // GetIconLocation just before it, so a failed Extract shows in bIcons and not in hr. Otherwise
    // it is the last step made: with cSteps 2 the index is 1, "load".
    const int iStep = (icon.Asked(IconAnswer::kExtract) ? IconAnswer::kExtract : icon.cSteps) - 1;
    Answer answer;
    answer.hr = icon.ahr[iStep];
    answer.step = kStepNames[iStep];
    answer.index = icon.iIndex;
    answer.flags = icon.wFlags;
    if (SUCCEEDED(answer.hr))
        answer.file = icon.szFile;
    answer.bIcons =
        icon.Asked(IconAnswer::kExtract) && icon.ahr[IconAnswer::kExtract] == S_OK && icon.large && icon.small;
    return answer;
}

std::string Describe(const Answer& a) {
    if (FAILED(a.hr))
        return a.step + " failed with " + Hex(static_cast<DWORD>(a.hr));
    // The longest text, with a negative ten-digit index and eight hex digits, has 29 characters
    // and fits with its NUL.
    char sz[32];
    std::snprintf(sz, sizeof sz, ",%d flags 0x%x", a.index, a.flags);
    return "\"" + a.file + "\"" + sz + (a.hr == S_FALSE ? " (S_FALSE)" : "");
}

// Compares where the icon comes from, not its picture; step and bIcons are left out. S_OK and
// S_FALSE count as different answers, although both are successes.
bool SameAnswer(const Answer& a, const Answer& b) {
    return a.hr == b.hr && a.file == b.file && a.index == b.index && a.flags == b.flags;
}

bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The checks of this process's own view. Returns false when they could not run.
bool CheckView(const std::wstring& shortcuts) {
    constexpr auto kGuardWide = WidenAscii(kszClsidTxtIconShlExt);
    constexpr auto kIconHandlerWide = WidenAscii(kszIconHandlerKey);
    constexpr auto kSavedWide = WidenAscii(kszOldIconHandler);
    constexpr auto kApprovedWide = WidenAscii(kszApprovedKey);
    const std::wstring guard = kGuardWide.sz;
    CLSID clsidGuard{};
    CLSIDFromString(guard.c_str(), &clsidGuard);

    // The class IDs are compared without regard to case, since their hex digits may be written
    // either way. A mismatch does not stop the function, so one run shows the other problems too.
    std::wstring handler;
    LONG l = ReadString(HKEY_CLASSES_ROOT, kIconHandlerWide.sz, nullptr, &handler);
    if (l != ERROR_SUCCESS)
        Report(false, "icon-handler", "lnkfile has no icon handler entry (" + Hex(l) + ")");
    else if (CompareStringOrdinal(handler.c_str(), -1, guard.c_str(), -1, TRUE) != CSTR_EQUAL)
        Report(false, "icon-handler",
               "lnkfile's icon handler is " + Utf8(handler) + ", not Drovik's class " + Utf8(guard));
    else
        Report(true, "icon-handler", "lnkfile's icon handler is Drovik's class " + Utf8(guard));

    CheckServer(guard);

    std::wstring approval;
    // The list names its values by class ID, so finding a string value of that name is enough; its
    // text is not looked at.
    l = ReadString(HKEY_LOCAL_MACHINE, kApprovedWide.sz, guard.c_str(), &approval);
    Report(l == ERROR_SUCCESS, "approval",
           l == ERROR_SUCCESS ? "the shell's list of approved extensions holds Drovik's class"
                              : "Drovik's class is not in the shell's list of approved extensions (" + Hex(l) + ")");

    std::wstring previous;
    CLSID clsidPrevious{};
    // Becomes true only when the saved text is a class ID and that class has an InprocServer32.
    // Until then clsidPrevious must not be asked for an icon.
    bool bPrevious = false;
    // The saved handler is a named value on the same key whose default value was read above.
    l = ReadString(HKEY_CLASSES_ROOT, kIconHandlerWide.sz, kSavedWide.sz, &previous);
    if (l != ERROR_SUCCESS) {
        Report(false, "previous-handler", "no saved previous icon handler (OldIconHandler: " + Hex(l) + ")");
    } else if (FAILED(CLSIDFromString(previous.c_str(), &clsidPrevious))) {
        Report(false, "previous-handler", "the saved previous icon handler \"" + Utf8(previous) + "\" is no class");
    } else {
        std::wstring path;
        l = ReadString(HKEY_CLASSES_ROOT, ClassKey(previous), nullptr, &path);
        bPrevious = l == ERROR_SUCCESS;
        Report(bPrevious, "previous-handler",
               bPrevious ? "the previous icon handler " + Utf8(previous) + " is registered (" + Utf8(path) + ")"
                         : "the previous icon handler " + Utf8(previous) + " is not registered (" + Hex(l) + ")");
    }

    const std::wstring blocked = shortcuts + L"\\" + Widen(kBlockedName);
    const std::wstring harmless = shortcuts + L"\\" + Widen(kHarmlessName);
    // Without the two files the guard cannot be asked at all. That is trouble and not a failed
    // check, so it goes to stderr and main returns kExitTrouble, even though results were already
    // printed.
    if (!FileExists(blocked) || !FileExists(harmless)) {
        std::fprintf(stderr, "drovik-check: the test shortcuts are not in %s\n", Utf8(shortcuts).c_str());
        return false;
    }
    Answer answer = Ask(clsidGuard, blocked);
    // Blocking takes three things together: exactly S_OK, since S_FALSE asks for the default icon;
    // GIL_NOTFILENAME, so the icon comes from the handler and not from a file; and both icons
    // delivered by Extract.
    bool bBlocked = answer.hr == S_OK && (answer.flags & GIL_NOTFILENAME) != 0 && answer.bIcons;
    Report(bBlocked, "blocked-shortcut",
           (bBlocked ? std::string("the guard gives its own icon for ") : std::string("the guard does not block ")) +
               kBlockedName +
               (bBlocked ? "" : ": " + Describe(answer) + (answer.bIcons ? "" : ", no icon of its own")));

    answer = Ask(clsidGuard, harmless);
    // S_FALSE is no failure here: it is a valid answer if the previous handler gives it too.
    if (FAILED(answer.hr)) {
        Report(false, "harmless-shortcut",
               std::string("the guard fails for ") + kHarmlessName + ": " + Describe(answer));
    } else if (!bPrevious) {
        Report(false, "harmless-shortcut",
               std::string("no previous handler to compare the guard's answer for ") + kHarmlessName +
                   " with: " + Describe(answer));
    } else {
        // Asks the previous handler directly, by its own class ID, for the same shortcut. The
        // guard passes when its answer has the same result, file, index and flags.
        Answer previousAnswer = Ask(clsidPrevious, harmless);
        bool bSame = SameAnswer(answer, previousAnswer);
        Report(bSame, "harmless-shortcut",
               bSame ? std::string("the guard passes on the previous handler's icon for ") + kHarmlessName + ": " +
                           Describe(answer)
                     : std::string("the guard answers ") + Describe(answer) + " for " + kHarmlessName +
                           ", the previous handler " + Describe(previousAnswer));
    }
    return true;
}

// Unlike a folder with a trailing backslash, this one can be joined with a backslash in CheckView
// and put between quotes by RunTwin, where a backslash before the closing quote would escape it.
std::wstring ProgramFolder() {
    wchar_t sz[MAX_PATH];
    DWORD cch = GetModuleFileNameW(nullptr, sz, MAX_PATH);
    // A return value of MAX_PATH means the path was cut off, so no folder is returned.
    if (cch == 0 || cch >= MAX_PATH)
        return {};
    std::wstring path(sz, cch);
    return path.substr(0, path.find_last_of(L'\\'));
}

#ifdef _WIN64
// The 32-bit view, through the twin beside the 32-bit DLL: its lines are passed on as they come.
int RunTwin(const std::wstring& shortcuts) {
    PWSTR pszFolder = nullptr;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_ProgramFilesX86, 0, nullptr, &pszFolder))) {
        std::fprintf(stderr, "drovik-check: the 32-bit program-files folder is unknown\n");
        return kExitTrouble;
    }
    unique_cotaskmem_ptr<wchar_t> folder(pszFolder);
    const std::wstring twin = std::wstring(folder.get()) + L"\\Drovik\\drovik-check.exe";
    if (!FileExists(twin)) {
        std::fprintf(stderr, "drovik-check: the 32-bit view cannot be checked: %s is missing\n", Utf8(twin).c_str());
        return kExitTrouble;
    }
    // The quotes keep paths with spaces together. The program path comes first because main starts
    // reading its options at index 1.
    std::wstring command = L"\"" + twin + L"\" --view-only --shortcuts \"" + shortcuts + L"\"";
    if (g_bJson)
        command += L" --json";
    // What is still buffered must go out before the twin writes to the same output, or the lines
    // could change places.
    std::fflush(stdout);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    // The twin gets this process's standard handles; for that, CreateProcessW below must also be
    // told to let handles be inherited.
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(twin.c_str(), &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        std::fprintf(stderr, "drovik-check: %s did not start (%lu)\n", Utf8(twin).c_str(),
                     static_cast<unsigned long>(GetLastError()));
        return kExitTrouble;
    }
    unique_handle process(pi.hProcess), thread(pi.hThread);
    WaitForSingleObject(process.get(), INFINITE);
    DWORD dwExit = kExitTrouble;
    // An exit code outside 0 to 2, such as the 0xC0000005 of a crash, says nothing about the guard
    // and becomes trouble.
    if (!GetExitCodeProcess(process.get(), &dwExit) || dwExit > kExitTrouble)
        dwExit = kExitTrouble;
    return static_cast<int>(dwExit);
}
#endif

// CommandLineToArgvW returns the pointers and their strings in one block, so a single LocalFree
// releases them.
void FreeArgv(LPWSTR* p) noexcept { LocalFree(p); }
using unique_argv = unique_any<LPWSTR*, &FreeArgv>;

int Usage() {
    std::fprintf(stderr, "usage: drovik-check [--json]\n");
    return kExitTrouble;
}

}  // namespace

// Checks this process's own view first, then, in the 64-bit program without --view-only, adds the
// twin's result.
int main() {
    // The arguments as the system hands them over, in UTF-16 (a folder name need not fit the
    // code page).
    int argc = 0;
    unique_argv argv(CommandLineToArgvW(GetCommandLineW(), &argc));
    if (!argv)
        return kExitTrouble;
    // Read only in the 64-bit build; the 32-bit one accepts the option and would otherwise warn of
    // an unused variable.
    [[maybe_unused]] bool bViewOnly = false;
    std::wstring shortcuts = ProgramFolder();
    for (int i = 1; i < argc; ++i) {
        std::wstring arg = argv.get()[i];
        if (arg == L"--json")
            g_bJson = true;
        else if (arg == L"--view-only")
            bViewOnly = true;
        else if (arg == L"--shortcuts" && i + 1 < argc)
            shortcuts = argv.get()[++i];
        else
            return Usage();
    }
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) {
        std::fprintf(stderr, "drovik-check: COM did not start (0x%08lX)\n", static_cast<unsigned long>(hr));
        return kExitTrouble;
    }
    bool bRan = CheckView(shortcuts);
    CoUninitialize();
    // The twin is not started after trouble here, as its result could not change the exit status.
    if (!bRan)
        return kExitTrouble;
    int status = g_bFailed ? kExitUnguarded : kExitGuarded;
#ifdef _WIN64
    if (!bViewOnly) {
        int twin = RunTwin(shortcuts);
        // The worse result wins: own status 0 and twin 1 give 1, own 1 and twin 2 give 2.
        if (twin > status)
            status = twin;
    }
#endif
    return status;
}
