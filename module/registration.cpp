#include "module/registration.h"

#include "com/raii.h"

namespace {

const char kApprovedKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
const char kIconHandlerKey[] = "lnkfile\\ShellEx\\IconHandler";
const char kOldIconHandler[] = "OldIconHandler";
const char kClsidText[] = "{5A3E7C21-8B4D-4e6f-9E12-C7D4A8B36F05}";
const char kApprovalText[] = "Link file icon extension";
// The saved previous handler is copied in buffers of this size, both ways.
constexpr DWORD kcbSaved = 520;

HRESULT HResultFromError(LONG lError) noexcept {
    return lError == 0 ? E_FAIL : HRESULT_FROM_WIN32(static_cast<DWORD>(lError));
}

// The Windows 95 family has no approval list.
bool IsWin9x() noexcept { return (GetVersion() & 0x80000000u) != 0; }

LONG SetString(HKEY hKey, LPCSTR szName, LPCSTR szText) noexcept {
    return RegSetValueExA(hKey, szName, 0, REG_SZ, reinterpret_cast<const BYTE*>(szText),
                          static_cast<DWORD>(lstrlenA(szText) + 1));
}

// A saved previous handler counts as present when it reads back as a properly ended
// string (or is empty); anything else is taken for junk and saved over.
bool IsSavedValuePresent(HKEY hKey) noexcept {
    BYTE abData[kcbSaved];
    DWORD dwType = REG_NONE;
    DWORD cbData = sizeof(abData);
    if (RegQueryValueExA(hKey, kOldIconHandler, nullptr, &dwType, abData, &cbData) != ERROR_SUCCESS)
        return false;
    if (cbData == 0)
        return true;
    bool bLastNul = abData[cbData - 1] == 0;
    switch (dwType) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        return bLastNul;
    case REG_MULTI_SZ:
        return bLastNul && (cbData == 1 || abData[cbData - 2] == 0);
    default:
        return false;
    }
}

// Copies one value to another under the same key: type, bytes and byte count.
LONG CopyValue(HKEY hKey, LPCSTR szFrom, LPCSTR szTo) noexcept {
    BYTE abData[kcbSaved];
    DWORD dwType = REG_NONE;
    DWORD cbData = sizeof(abData);
    LONG l = RegQueryValueExA(hKey, szFrom, nullptr, &dwType, abData, &cbData);
    if (l != ERROR_SUCCESS)
        return l;
    return RegSetValueExA(hKey, szTo, 0, dwType, abData, cbData);
}

}  // namespace

HRESULT ApproveHandler() noexcept {
    if (IsWin9x())
        return S_OK;
    UniqueHKey key;
    LONG l = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kApprovedKey, 0, KEY_SET_VALUE, key.Put());
    if (l != ERROR_SUCCESS)
        return HResultFromError(l);
    l = SetString(key.Get(), kClsidText, kApprovalText);
    if (l != ERROR_SUCCESS)
        return HResultFromError(l);
    return S_OK;
}

void RemoveApproval() noexcept {
    if (IsWin9x())
        return;
    UniqueHKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kApprovedKey, 0, KEY_SET_VALUE, key.Put()) != ERROR_SUCCESS)
        return;
    RegDeleteValueA(key.Get(), kClsidText);
}

void TakeOverIconHandler() noexcept {
    UniqueHKey key;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, kIconHandlerKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                      key.Put()) != ERROR_SUCCESS)
        return;
    if (!IsSavedValuePresent(key.Get()))
        CopyValue(key.Get(), nullptr, kOldIconHandler);
    SetString(key.Get(), nullptr, kClsidText);
}

void RestoreIconHandler() noexcept {
    UniqueHKey key;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, kIconHandlerKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                      key.Put()) != ERROR_SUCCESS)
        return;
    BYTE abData[kcbSaved];
    DWORD dwType = REG_NONE;
    DWORD cbData = sizeof(abData);
    if (RegQueryValueExA(key.Get(), kOldIconHandler, nullptr, &dwType, abData, &cbData) != ERROR_SUCCESS)
        return;
    RegSetValueExA(key.Get(), nullptr, 0, dwType, abData, cbData);
    RegDeleteValueA(key.Get(), kOldIconHandler);
}
