// Shared pieces of the module tests: the server DLL loaded by path with its four exports,
// and registry reading, writing and snapshots so that every test leaves the prefix as
// it found it.
#pragma once

#include <windows.h>
#include <objbase.h>

#include "win32/raii.h"
#include "handler/guids.h"
#include "handler/icon_handler_key.h"

#include <optional>
#include <string>
#include <vector>

namespace drovik_test {

// The server's own names, from their one home; short names for the tests.
inline const CLSID& kClsidHandler = CLSID_TxtIconShlExt;
inline constexpr const char* kClsidText = kszClsidTxtIconShlExt;
inline constexpr const char* kIconHandlerKey = kszIconHandlerKey;
inline const std::string kClassKey = std::string("CLSID\\") + kszClsidTxtIconShlExt;
// The shell's shortcut object, as the default lnkfile icon handler names it.
inline const char kShellLinkText[] = "{00021401-0000-0000-C000-000000000046}";
inline const char kApprovedKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";

// The folder of the running test program, with a trailing backslash.
std::string ProgramFolder();
std::wstring ProgramFolderW();
// Drovik.dll beside the test program.
std::string ServerPath();
std::wstring ServerPathW();

// The server loaded by path; freed when it goes.
class ServerDll {
public:
    explicit ServerDll(const std::string& strPath = ServerPath());
    explicit ServerDll(const std::wstring& strPath);
    ServerDll(const ServerDll&) = delete;
    ServerDll& operator=(const ServerDll&) = delete;

    bool Loaded() const { return static_cast<bool>(m_module); }
    std::string Path() const;
    std::wstring PathW() const;

    HRESULT(STDAPICALLTYPE* DllGetClassObject)(REFCLSID, REFIID, LPVOID*) = nullptr;
    HRESULT(STDAPICALLTYPE* DllCanUnloadNow)() = nullptr;
    HRESULT(STDAPICALLTYPE* DllRegisterServer)() = nullptr;
    HRESULT(STDAPICALLTYPE* DllUnregisterServer)() = nullptr;

private:
    void FindExports();
    unique_hmodule m_module;
};

struct RegValue {
    DWORD dwType = REG_NONE;
    std::vector<BYTE> data;
    bool operator==(const RegValue& o) const { return dwType == o.dwType && data == o.data; }
};
// A REG_SZ as the server writes it: the text and one NUL.
RegValue Sz(const std::string& str);
RegValue Raw(DWORD dwType, const std::string& bytes);

// samView: 0 for the test program's own view of the registry, KEY_WOW64_32KEY or
// KEY_WOW64_64KEY for one of the two views of 64-bit Windows.
bool KeyExists(HKEY hRoot, const std::string& strKey, REGSAM samView = 0);
// nullopt when the key or the value is missing. szName null: the default value.
std::optional<RegValue> ReadValue(HKEY hRoot, const std::string& strKey, const char* szName, REGSAM samView = 0);
// A REG_SZ value read through the UTF-16 functions, without its final NUL; nullopt when the
// key or the value is missing or the value is of another type.
std::optional<std::wstring> ReadWideString(HKEY hRoot, const std::string& strKey, const char* szName,
                                           REGSAM samView = 0);
void WriteValue(HKEY hRoot, const std::string& strKey, const char* szName, const RegValue& v, REGSAM samView = 0);
void DeleteValue(HKEY hRoot, const std::string& strKey, const char* szName, REGSAM samView = 0);
void CreateKey(HKEY hRoot, const std::string& strKey, REGSAM samView = 0);
void DeleteTree(HKEY hRoot, const std::string& strKey, REGSAM samView = 0);

// A key with everything beneath it, taken and put back exactly.
struct KeySnapshot {
    bool bExists = false;
    std::vector<std::pair<std::string, RegValue>> values;
    std::vector<std::pair<std::string, KeySnapshot>> subkeys;
    bool operator==(const KeySnapshot& o) const {
        return bExists == o.bExists && values == o.values && subkeys == o.subkeys;
    }
};
KeySnapshot TakeSnapshot(HKEY hRoot, const std::string& strKey, REGSAM samView = 0);
void RestoreSnapshot(HKEY hRoot, const std::string& strKey, const KeySnapshot& snap, REGSAM samView = 0);

// The other of the two registry views of 64-bit Windows, as seen from the test program: the
// 32-bit view from a 64-bit program, the 64-bit view from a 32-bit one.
#ifdef _WIN64
inline constexpr REGSAM kOtherView = KEY_WOW64_32KEY;
#else
inline constexpr REGSAM kOtherView = KEY_WOW64_64KEY;
#endif

// Every entry that registration touches, in both views: the approval list and the class
// registration have one copy per view, the icon-handler entry is shared.
struct RegistryState {
    KeySnapshot approved, iconHandler, classKey;
    KeySnapshot otherApproved, otherClassKey;
    bool operator==(const RegistryState& o) const {
        return approved == o.approved && iconHandler == o.iconHandler && classKey == o.classKey &&
               otherApproved == o.otherApproved && otherClassKey == o.otherClassKey;
    }
};
RegistryState TakeRegistryState();
void RestoreRegistryState(const RegistryState& state);

// Runs a command line and waits; the exit code, or ~0u if it could not be started.
DWORD RunProcess(const std::string& strCommandLine);
DWORD RunProcess(const std::wstring& strCommandLine);

}  // namespace drovik_test
