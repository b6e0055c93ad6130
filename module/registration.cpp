#include "module/registration.h"

#include "com/raii.h"
#include "com/win32_error.h"
#include "handler/guids.h"
#include "handler/icon_handler_key.h"

namespace {

const char kApprovedKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
const char kApprovalText[] = "Link file icon extension";

// The Windows 95 family has no approval list. Kept on purpose although a 64-bit DLL never runs
// there: the approval step has always been skipped exactly when bit 31 is set.
bool IsWin9x() noexcept { return (GetVersion() & 0x80000000u) != 0; }

LONG SetString(HKEY hKey, LPCSTR szName, LPCSTR szText) noexcept {
    return RegSetValueExA(hKey, szName, 0, REG_SZ, reinterpret_cast<const BYTE*>(szText),
                          static_cast<DWORD>(lstrlenA(szText) + 1));
}

// A saved previous handler counts as present when it reads back as a properly ended
// string (or is empty); anything else is taken for junk and saved over.
bool IsSavedValuePresent(HKEY hKey) noexcept {
    BYTE abData[kcbOldIconHandler];
    DWORD dwType = REG_NONE;
    DWORD cbData = sizeof(abData);
    if (RegQueryValueExA(hKey, kszOldIconHandler, nullptr, &dwType, abData, &cbData) != ERROR_SUCCESS)
        return false;
    if (cbData == 0)
        return true;
    bool bLastNul = abData[cbData - 1] == 0;
    switch (dwType) {
    case REG_SZ:
    case REG_EXPAND_SZ: return bLastNul;
    case REG_MULTI_SZ: return bLastNul && (cbData == 1 || abData[cbData - 2] == 0);
    default: return false;
    }
}

// Copies one value to another under the same key: type, bytes and byte count.
LONG CopyValue(HKEY hKey, LPCSTR szFrom, LPCSTR szTo) noexcept {
    BYTE abData[kcbOldIconHandler];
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
    unique_hkey key;
    LONG l = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kApprovedKey, 0, KEY_SET_VALUE, key.put());
    if (l != ERROR_SUCCESS)
        return HResultFromError(l);
    l = SetString(key.get(), kszClsidTxtIconShlExt, kApprovalText);
    if (l != ERROR_SUCCESS)
        return HResultFromError(l);
    return S_OK;
}

void RemoveApproval() noexcept {
    if (IsWin9x())
        return;
    unique_hkey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kApprovedKey, 0, KEY_SET_VALUE, key.put()) != ERROR_SUCCESS)
        return;
    RegDeleteValueA(key.get(), kszClsidTxtIconShlExt);
}

void TakeOverIconHandler() noexcept {
    unique_hkey key;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, kszIconHandlerKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, key.put()) !=
        ERROR_SUCCESS)
        return;
    if (!IsSavedValuePresent(key.get()))
        CopyValue(key.get(), nullptr, kszOldIconHandler);
    SetString(key.get(), nullptr, kszClsidTxtIconShlExt);
}

void RestoreIconHandler() noexcept {
    unique_hkey key;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, kszIconHandlerKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, key.put()) !=
        ERROR_SUCCESS)
        return;
    BYTE abData[kcbOldIconHandler];
    DWORD dwType = REG_NONE;
    DWORD cbData = sizeof(abData);
    if (RegQueryValueExA(key.get(), kszOldIconHandler, nullptr, &dwType, abData, &cbData) != ERROR_SUCCESS)
        return;
    RegSetValueExA(key.get(), nullptr, 0, dwType, abData, cbData);
    RegDeleteValueA(key.get(), kszOldIconHandler);
}
