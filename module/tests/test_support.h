// Shared pieces of the module tests: the server DLL loaded by path with its four exports,
// and registry reading, writing and snapshots so that every test leaves the prefix as
// it found it.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <optional>
#include <string>
#include <vector>

namespace drovik_test {

inline const CLSID kClsidHandler = {
    0x5A3E7C21, 0x8B4D, 0x4e6f, {0x9E, 0x12, 0xC7, 0xD4, 0xA8, 0xB3, 0x6F, 0x05}};
inline const CLSID kClsidShellLink = {
    0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline const char kClsidText[] = "{5A3E7C21-8B4D-4e6f-9E12-C7D4A8B36F05}";
inline const char kShellLinkText[] = "{00021401-0000-0000-C000-000000000046}";
inline const char kApprovedKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
inline const char kIconHandlerKey[] = "lnkfile\\ShellEx\\IconHandler";
inline const char kClassKey[] = "CLSID\\{5A3E7C21-8B4D-4e6f-9E12-C7D4A8B36F05}";

// The folder of the running test program, with a trailing backslash.
std::string ProgramFolder();
// Drovik.dll beside the test program.
std::string ServerPath();

// The server loaded by path; FreeLibrary when it goes.
class ServerDll {
public:
    explicit ServerDll(const std::string& strPath = ServerPath());
    ~ServerDll();
    ServerDll(const ServerDll&) = delete;
    ServerDll& operator=(const ServerDll&) = delete;

    bool Loaded() const { return m_h != nullptr; }
    std::string Path() const;

    HRESULT(STDAPICALLTYPE* DllGetClassObject)(REFCLSID, REFIID, LPVOID*) = nullptr;
    HRESULT(STDAPICALLTYPE* DllCanUnloadNow)() = nullptr;
    HRESULT(STDAPICALLTYPE* DllRegisterServer)() = nullptr;
    HRESULT(STDAPICALLTYPE* DllUnregisterServer)() = nullptr;

private:
    HMODULE m_h = nullptr;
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
