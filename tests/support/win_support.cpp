/*
 * Gives the module tests their program and DLL paths, the loaded server, registry access and a way
 * to run processes. Taking a snapshot copies a key and what lies beneath it into memory; restoring
 * deletes the key and writes the copy back, so a test must take its snapshot before it changes
 * anything. The registry-state pair does the same for five keys over two views. Readers answer a
 * missing key with an empty result, while a failed WriteValue or CreateKey throws through Check.
 * The registry helpers open and close their own key handles, so no handle is carried from one call
 * to the next.
 */
#include "tests/support/win_support.h"

#include <cstring>
#include <stdexcept>

namespace drovik_test {

namespace {

// Registry functions return their error code instead of leaving it to GetLastError, so the code
// goes straight into the message: "RegOpenKeyExA failed: 5".
void Check(LONG l, const char* szWhat) {
    if (l != ERROR_SUCCESS)
        throw std::runtime_error(std::string(szWhat) + " failed: " + std::to_string(l));
}

}  // namespace

std::string ProgramFolder() {
    char sz[MAX_PATH];
    DWORD cch = GetModuleFileNameA(nullptr, sz, MAX_PATH);
    std::string str(sz, cch);
    // The + 1 keeps the backslash: C:\t\a.exe has its last one at index 4, so the first 5
    // characters, C:\t\, are returned and a file name can be appended directly.
    return str.substr(0, str.find_last_of('\\') + 1);
}

std::wstring ProgramFolderW() {
    wchar_t sz[MAX_PATH];
    DWORD cch = GetModuleFileNameW(nullptr, sz, MAX_PATH);
    std::wstring str(sz, cch);
    return str.substr(0, str.find_last_of(L'\\') + 1);
}

std::string ServerPath() { return ProgramFolder() + "Drovik.dll"; }
std::wstring ServerPathW() { return ProgramFolderW() + L"Drovik.dll"; }

ServerDll::ServerDll(const std::string& strPath) : m_module(LoadLibraryA(strPath.c_str())) { FindExports(); }

ServerDll::ServerDll(const std::wstring& strPath) : m_module(LoadLibraryW(strPath.c_str())) { FindExports(); }

// Runs in the constructor bodies, once m_module holds the result of the load. A library that lacks
// one of the four exports is let go again, so Loaded() also tells that the four function pointers
// can be called.
void ServerDll::FindExports() {
    if (!m_module)
        return;
    // The step through void* avoids the warning some compilers give for a cast between unlike
    // function pointer types.
    DllGetClassObject = reinterpret_cast<decltype(DllGetClassObject)>(
        reinterpret_cast<void*>(GetProcAddress(m_module.get(), "DllGetClassObject")));
    DllCanUnloadNow = reinterpret_cast<decltype(DllCanUnloadNow)>(
        reinterpret_cast<void*>(GetProcAddress(m_module.get(), "DllCanUnloadNow")));
    DllRegisterServer = reinterpret_cast<decltype(DllRegisterServer)>(
        reinterpret_cast<void*>(GetProcAddress(m_module.get(), "DllRegisterServer")));
    DllUnregisterServer = reinterpret_cast<decltype(DllUnregisterServer)>(
        reinterpret_cast<void*>(GetProcAddress(m_module.get(), "DllUnregisterServer")));
    if (!DllGetClassObject || !DllCanUnloadNow || !DllRegisterServer || !DllUnregisterServer)
        m_module.reset();
}

// Asks the loader where the module really came from. Valid only while Loaded() is true: for a null
// module handle Windows gives the path of the running program instead.
std::string ServerDll::Path() const {
    char sz[MAX_PATH];
    DWORD cch = GetModuleFileNameA(m_module.get(), sz, MAX_PATH);
    return std::string(sz, cch);
}

std::wstring ServerDll::PathW() const {
    wchar_t sz[MAX_PATH];
    DWORD cch = GetModuleFileNameW(m_module.get(), sz, MAX_PATH);
    return std::wstring(sz, cch);
}

RegValue Sz(const std::string& str) {
    RegValue v;
    v.dwType = REG_SZ;
    v.data.assign(str.begin(), str.end());
    // The NUL is part of the stored data, so "abc" becomes 4 bytes and compares equal to a value
    // written with its terminator.
    v.data.push_back(0);
    return v;
}

// Adds no terminator and keeps zero bytes inside the text, so a test can build malformed strings
// or other value types.
RegValue Raw(DWORD dwType, const std::string& bytes) {
    RegValue v;
    v.dwType = dwType;
    v.data.assign(bytes.begin(), bytes.end());
    return v;
}

bool KeyExists(HKEY hRoot, const std::string& strKey, REGSAM samView) {
    unique_hkey key;
    return RegOpenKeyExA(hRoot, strKey.c_str(), 0, KEY_READ | samView, key.put()) == ERROR_SUCCESS;
}

std::optional<RegValue> ReadValue(HKEY hRoot, const std::string& strKey, const char* szName, REGSAM samView) {
    unique_hkey key;
    if (RegOpenKeyExA(hRoot, strKey.c_str(), 0, KEY_READ | samView, key.put()) != ERROR_SUCCESS)
        return std::nullopt;
    RegValue v;
    DWORD cb = 0;
    // The first query fetches only type and size. A failure here means there is no value to read;
    // a failure of the second query, after the value was found, throws.
    if (RegQueryValueExA(key.get(), szName, nullptr, &v.dwType, nullptr, &cb) != ERROR_SUCCESS)
        return std::nullopt;
    v.data.resize(cb);
    Check(RegQueryValueExA(key.get(), szName, nullptr, &v.dwType, v.data.data(), &cb), "RegQueryValueExA");
    // The second call sets cb to the number of bytes it really delivered.
    v.data.resize(cb);
    return v;
}

std::optional<std::wstring> ReadWideString(HKEY hRoot, const std::string& strKey, const char* szName, REGSAM samView) {
    unique_hkey key;
    if (RegOpenKeyExA(hRoot, strKey.c_str(), 0, KEY_READ | samView, key.put()) != ERROR_SUCCESS)
        return std::nullopt;
    // Widens the name byte by byte, which is right for ASCII names. A null name stays null, so
    // that the default value is read.
    std::wstring strName = szName == nullptr ? std::wstring() : std::wstring(szName, szName + strlen(szName));
    LPCWSTR pszName = szName == nullptr ? nullptr : strName.c_str();
    DWORD dwType = REG_NONE;
    DWORD cb = 0;
    if (RegQueryValueExW(key.get(), pszName, nullptr, &dwType, nullptr, &cb) != ERROR_SUCCESS || dwType != REG_SZ)
        return std::nullopt;
    std::wstring str(cb / sizeof(wchar_t), L'\0');
    Check(RegQueryValueExW(key.get(), pszName, nullptr, &dwType, reinterpret_cast<BYTE*>(&str[0]), &cb),
          "RegQueryValueExW");
    str.resize(cb / sizeof(wchar_t));
    // Takes off one NUL at most: a value stored without a terminator comes back whole, and one
    // stored with two keeps the first.
    if (!str.empty() && str.back() == L'\0')
        str.pop_back();
    return str;
}

void WriteValue(HKEY hRoot, const std::string& strKey, const char* szName, const RegValue& v, REGSAM samView) {
    unique_hkey key;
    Check(RegCreateKeyExA(hRoot, strKey.c_str(), 0, nullptr, 0, KEY_WRITE | samView, nullptr, key.put(), nullptr),
          "RegCreateKeyExA");
    // RegSetValueExA counts a string's NUL for a caller who left it out: when the last byte
    // given is not NUL and the byte after it is, it stores one byte more (Windows does this,
    // and Wine copies it). That byte lies past the data, in whatever the heap holds there, so
    // a string written without its NUL came back with one now and then. The copy ends in a byte
    // that is not NUL, so exactly the bytes given are stored.
    std::vector<BYTE> data(v.data.begin(), v.data.end());
    data.push_back(0xFF);
    // The length is that of v.data, so the added byte is not stored.
    Check(RegSetValueExA(key.get(), szName, 0, v.dwType, data.data(), static_cast<DWORD>(v.data.size())),
          "RegSetValueExA");
}

// A missing key or value is no error here, so a test can call this without looking first.
void DeleteValue(HKEY hRoot, const std::string& strKey, const char* szName, REGSAM samView) {
    unique_hkey key;
    if (RegOpenKeyExA(hRoot, strKey.c_str(), 0, KEY_SET_VALUE | samView, key.put()) != ERROR_SUCCESS)
        return;
    RegDeleteValueA(key.get(), szName);
}

// RegCreateKeyExA opens a key that already exists, so its values and subkeys stay as they are.
void CreateKey(HKEY hRoot, const std::string& strKey, REGSAM samView) {
    unique_hkey key;
    Check(RegCreateKeyExA(hRoot, strKey.c_str(), 0, nullptr, 0, KEY_WRITE | samView, nullptr, key.put(), nullptr),
          "RegCreateKeyExA");
}

// Empties the key through an open handle, then removes the key itself by name. The inner block
// closes the handle before that last step. A key that does not exist counts as deleted at either
// step.
void DeleteTree(HKEY hRoot, const std::string& strKey, REGSAM samView) {
    {
        unique_hkey key;
        LONG l = RegOpenKeyExA(hRoot, strKey.c_str(), 0, KEY_ALL_ACCESS | samView, key.put());
        if (l == ERROR_FILE_NOT_FOUND)
            return;
        Check(l, "RegOpenKeyExA");
        // The key's values and subkeys, in the view the key was opened in.
        Check(RegDeleteTreeA(key.get(), nullptr), "RegDeleteTreeA");
    }
    // RegDeleteKeyExA takes the view as an argument of its own; without samView it would look in
    // the program's default view and not where the key was emptied.
    LONG l = RegDeleteKeyExA(hRoot, strKey.c_str(), samView, 0);
    if (l != ERROR_FILE_NOT_FOUND)
        Check(l, "RegDeleteKeyExA");
}

// Calls itself for the subkeys, with the longer path and the same view. A missing key gives
// bExists false, which makes RestoreSnapshot delete the key and write nothing.
KeySnapshot TakeSnapshot(HKEY hRoot, const std::string& strKey, REGSAM samView) {
    KeySnapshot snap;
    unique_hkey key;
    if (RegOpenKeyExA(hRoot, strKey.c_str(), 0, KEY_READ | samView, key.put()) != ERROR_SUCCESS)
        return snap;
    snap.bExists = true;
    for (DWORD n = 0;; ++n) {
        // A value name has at most 16383 characters, so this holds the longest one and its NUL.
        char szName[16384];
        DWORD cchName = sizeof(szName);
        RegValue v;
        DWORD cb = 0;
        LONG l = RegEnumValueA(key.get(), n, szName, &cchName, nullptr, &v.dwType, nullptr, &cb);
        if (l == ERROR_NO_MORE_ITEMS)
            break;
        Check(l, "RegEnumValueA");
        v.data.resize(cb);
        // The first call replaced cchName with the length of the name, so the full buffer size
        // must be set again before the second.
        cchName = sizeof(szName);
        Check(RegEnumValueA(key.get(), n, szName, &cchName, nullptr, &v.dwType, v.data.data(), &cb), "RegEnumValueA");
        v.data.resize(cb);
        snap.values.emplace_back(std::string(szName, cchName), std::move(v));
    }
    for (DWORD n = 0;; ++n) {
        // A key name has at most 255 characters, and the NUL makes 256.
        char szName[256];
        DWORD cchName = sizeof(szName);
        LONG l = RegEnumKeyExA(key.get(), n, szName, &cchName, nullptr, nullptr, nullptr, nullptr);
        if (l == ERROR_NO_MORE_ITEMS)
            break;
        Check(l, "RegEnumKeyExA");
        std::string strName(szName, cchName);
        snap.subkeys.emplace_back(strName, TakeSnapshot(hRoot, strKey + "\\" + strName, samView));
    }
    return snap;
}

static void WriteSnapshot(HKEY hRoot, const std::string& strKey, const KeySnapshot& snap, REGSAM samView) {
    // Creating the key first brings back a key that had neither values nor subkeys.
    CreateKey(hRoot, strKey, samView);
    // The default value is enumerated with an empty name, which is turned back into null for
    // writing.
    for (const auto& [strName, v] : snap.values)
        WriteValue(hRoot, strKey, strName.empty() ? nullptr : strName.c_str(), v, samView);
    for (const auto& [strName, sub] : snap.subkeys)
        WriteSnapshot(hRoot, strKey + "\\" + strName, sub, samView);
}

void RestoreSnapshot(HKEY hRoot, const std::string& strKey, const KeySnapshot& snap, REGSAM samView) {
    // Deleting first removes values and subkeys added since the snapshot, which writing alone
    // would leave behind.
    DeleteTree(hRoot, strKey, samView);
    if (snap.bExists)
        WriteSnapshot(hRoot, strKey, snap, samView);
}

RegistryState TakeRegistryState() {
    // The order must follow the members of RegistryState. Two pairs of entries have the same path
    // and differ only in the view, so a swap would still compile.
    return {TakeSnapshot(HKEY_LOCAL_MACHINE, kApprovedKey), TakeSnapshot(HKEY_CLASSES_ROOT, kIconHandlerKey),
            TakeSnapshot(HKEY_CLASSES_ROOT, kClassKey), TakeSnapshot(HKEY_LOCAL_MACHINE, kApprovedKey, kOtherView),
            TakeSnapshot(HKEY_CLASSES_ROOT, kClassKey, kOtherView)};
}

void RestoreRegistryState(const RegistryState& state) {
    RestoreSnapshot(HKEY_LOCAL_MACHINE, kApprovedKey, state.approved);
    RestoreSnapshot(HKEY_CLASSES_ROOT, kIconHandlerKey, state.iconHandler);
    RestoreSnapshot(HKEY_CLASSES_ROOT, kClassKey, state.classKey);
    RestoreSnapshot(HKEY_LOCAL_MACHINE, kApprovedKey, state.otherApproved, kOtherView);
    RestoreSnapshot(HKEY_CLASSES_ROOT, kClassKey, state.otherClassKey, kOtherView);
}

DWORD RunProcess(const std::wstring& strCommandLine) {
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    // CreateProcessW may write into the command line it is given, so it gets a copy of its own.
    std::wstring strLine = strCommandLine;
    if (!CreateProcessW(nullptr, &strLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return ~0u;
    // Both handles belong to the caller of CreateProcessW and are closed on return, the thread's
    // too, though nothing waits for it.
    unique_handle process(pi.hProcess), thread(pi.hThread);
    WaitForSingleObject(process.get(), INFINITE);
    DWORD dwExit = ~0u;
    GetExitCodeProcess(process.get(), &dwExit);
    return dwExit;
}

DWORD RunProcess(const std::string& strCommandLine) {
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    std::string strLine = strCommandLine;
    if (!CreateProcessA(nullptr, &strLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return ~0u;
    unique_handle process(pi.hProcess), thread(pi.hThread);
    WaitForSingleObject(process.get(), INFINITE);
    DWORD dwExit = ~0u;
    GetExitCodeProcess(process.get(), &dwExit);
    return dwExit;
}

}  // namespace drovik_test
