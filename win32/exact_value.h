// Writing a registry value back exactly as it was read.
#pragma once

#include <windows.h>

#include <cstring>
#include <memory>
#include <new>

// RegSetValueEx stores one character more than it is given for a string whose last character
// is not NUL when the character after the data is NUL (NT's allowance for callers that forgot
// the terminator; Wine does the same), so what lies past a saved value's bytes decided whether
// putting it back made it one character longer. The copy written here is followed by a
// character that is not NUL. Other types are written as they are.
inline LONG SetValueExactly(HKEY hKey, LPCWSTR szName, DWORD dwType, const BYTE* pbData, DWORD cbData) noexcept {
    if (cbData == 0 || (dwType != REG_SZ && dwType != REG_EXPAND_SZ && dwType != REG_MULTI_SZ))
        return RegSetValueExW(hKey, szName, 0, dwType, pbData, cbData);
    std::unique_ptr<BYTE[]> copy(new (std::nothrow) BYTE[cbData + sizeof(WCHAR)]);
    if (!copy)
        return ERROR_OUTOFMEMORY;
    memcpy(copy.get(), pbData, cbData);
    memset(copy.get() + cbData, 0xFF, sizeof(WCHAR));
    return RegSetValueExW(hKey, szName, 0, dwType, copy.get(), cbData);
}
