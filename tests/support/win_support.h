// Shared pieces of the module tests: the server DLL loaded by path with its four exports,
// and registry reading, writing and snapshots so that every test leaves the prefix as
// it found it.
#pragma once

#include <windows.h>
#include <objbase.h>

#include "com/raii.h"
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
// Drovik.dll beside the test program.
std::string ServerPath();

// The server loaded by path; freed when it goes.
class ServerDll {
public:
    explicit ServerDll(const std::string& strPath = ServerPath());
    ServerDll(const ServerDll&) = delete;
    ServerDll& operator=(const ServerDll&) = delete;

    bool Loaded() const { return static_cast<bool>(m_module); }
    std::string Path() const;

    HRESULT(STDAPICALLTYPE* DllGetClassObject)(REFCLSID, REFIID, LPVOID*) = nullptr;
    HRESULT(STDAPICALLTYPE* DllCanUnloadNow)() = nullptr;
    HRESULT(STDAPICALLTYPE* DllRegisterServer)() = nullptr;
    HRESULT(STDAPICALLTYPE* DllUnregisterServer)() = nullptr;

private:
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

bool KeyExists(HKEY hRoot, const std::string& strKey);
// nullopt when the key or the value is missing. szName null: the default value.
std::optional<RegValue> ReadValue(HKEY hRoot, const std::string& strKey, const char* szName);
void WriteValue(HKEY hRoot, const std::string& strKey, const char* szName, const RegValue& v);
void DeleteValue(HKEY hRoot, const std::string& strKey, const char* szName);
void CreateKey(HKEY hRoot, const std::string& strKey);
void DeleteTree(HKEY hRoot, const std::string& strKey);

// A key with everything beneath it, taken and put back exactly.
struct KeySnapshot {
    bool bExists = false;
    std::vector<std::pair<std::string, RegValue>> values;
    std::vector<std::pair<std::string, KeySnapshot>> subkeys;
    bool operator==(const KeySnapshot& o) const {
        return bExists == o.bExists && values == o.values && subkeys == o.subkeys;
    }
};
KeySnapshot TakeSnapshot(HKEY hRoot, const std::string& strKey);
void RestoreSnapshot(HKEY hRoot, const std::string& strKey, const KeySnapshot& snap);

// Every entry that registration touches.
struct RegistryState {
    KeySnapshot approved, iconHandler, classKey;
    bool operator==(const RegistryState& o) const {
        return approved == o.approved && iconHandler == o.iconHandler && classKey == o.classKey;
    }
};
RegistryState TakeRegistryState();
void RestoreRegistryState(const RegistryState& state);

// Runs a command line and waits; the exit code, or ~0u if it could not be started.
DWORD RunProcess(const std::string& strCommandLine);

}  // namespace drovik_test
