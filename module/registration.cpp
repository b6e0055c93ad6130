#include "module/registration.h"

#include "win32/exact_value.h"
#include "win32/raii.h"
#include "com/wide_ascii.h"
#include "com/win32_error.h"
#include "handler/guids.h"
#include "handler/icon_handler_key.h"

namespace {

const char kApprovalText[] = "Link file icon extension";
// The names of the approval entry and of the saved handler, for the UTF-16 functions.
constexpr auto kApprovalName = WidenAscii(kszClsidTxtIconShlExt);
constexpr auto kSavedName = WidenAscii(kszOldIconHandler);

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

// Reads one value as it is, into a prior-value record: through the UTF-16 functions, which
// hand strings over unconverted, so that writing the record back gives the same bytes.
void ReadPrior(HKEY hKey, LPCWSTR szName, PriorValue* pPrior) noexcept {
    pPrior->dwType = REG_NONE;
    pPrior->cbData = sizeof(pPrior->abData);
    LONG l = RegQueryValueExW(hKey, szName, nullptr, &pPrior->dwType, pPrior->abData, &pPrior->cbData);
    if (l == ERROR_SUCCESS)
        pPrior->state = PriorValue::State::Held;
    else if (l == ERROR_FILE_NOT_FOUND)
        pPrior->state = PriorValue::State::Absent;
    else
        pPrior->state = PriorValue::State::Unknown;
}

// Puts a value back as a prior-value record has it. One that could not be read stays as it is.
void WritePrior(HKEY hKey, LPCWSTR szName, const PriorValue& prior) noexcept {
    switch (prior.state) {
    case PriorValue::State::Absent: RegDeleteValueW(hKey, szName); break;
    case PriorValue::State::Held: SetValueExactly(hKey, szName, prior.dwType, prior.abData, prior.cbData); break;
    case PriorValue::State::Untouched:
    case PriorValue::State::Unknown: break;
    }
}

// Whether a value read back names the handler's class: a string holding its identifier in
// braces, in any case, as the shell parses the entry.
bool NamesHandlerClass(DWORD dwType, const BYTE* pbData, DWORD cbData) noexcept {
    if (dwType != REG_SZ && dwType != REG_EXPAND_SZ)
        return false;
    const DWORD cchClass = static_cast<DWORD>(lstrlenA(kszClsidTxtIconShlExt));
    if (cbData < cchClass || (cbData > cchClass && pbData[cchClass] != 0))
        return false;
    return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, reinterpret_cast<const char*>(pbData),
                          static_cast<int>(cchClass), kszClsidTxtIconShlExt, static_cast<int>(cchClass)) == CSTR_EQUAL;
}

bool DefaultNamesHandlerClass(HKEY hKey) noexcept {
    BYTE abData[kcbOldIconHandler];
    DWORD dwType = REG_NONE;
    DWORD cbData = sizeof(abData);
    if (RegQueryValueExA(hKey, nullptr, nullptr, &dwType, abData, &cbData) != ERROR_SUCCESS)
        return false;
    return NamesHandlerClass(dwType, abData, cbData);
}

// Whether the handler's class has an in-process server registered in one view of the
// registry (samView: 0 for the caller's own, or KEY_WOW64_32KEY / KEY_WOW64_64KEY). Asked of
// the two stores that HKEY_CLASSES_ROOT merges, machine and user, rather than of the merged
// root: Wine leaks a handle on every open of HKEY_CLASSES_ROOT with a view flag.
bool IsClassRegistered(REGSAM samView) noexcept {
    char szKey[80] = "SOFTWARE\\Classes\\CLSID\\";
    lstrcatA(szKey, kszClsidTxtIconShlExt);
    lstrcatA(szKey, "\\InprocServer32");
    const HKEY roots[] = {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER};
    for (HKEY hRoot : roots) {
        unique_hkey key;
        if (RegOpenKeyExA(hRoot, szKey, 0, KEY_QUERY_VALUE | samView, key.put()) == ERROR_SUCCESS)
            return true;
    }
    return false;
}

// The other view's class registration, which exists on 64-bit Windows only: the 32-bit view
// from a 64-bit process, the 64-bit one from a 32-bit process under WOW64. On 32-bit Windows
// the view flags are ignored and would find this process's own registration.
bool IsClassRegisteredInOtherView() noexcept {
#ifdef _WIN64
    return IsClassRegistered(KEY_WOW64_32KEY);
#else
    BOOL bWow64 = FALSE;
    if (!IsWow64Process(GetCurrentProcess(), &bWow64) || !bWow64)
        return false;
    return IsClassRegistered(KEY_WOW64_64KEY);
#endif
}

unique_hkey OpenIconHandlerKey() noexcept {
    unique_hkey key;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, kszIconHandlerKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, key.put()) !=
        ERROR_SUCCESS)
        key.reset();
    return key;
}

}  // namespace

HRESULT ApproveHandler(PriorValue* pPrior) noexcept {
    pPrior->state = PriorValue::State::Untouched;
    if (IsWin9x())
        return S_OK;
    unique_hkey key;
    LONG l = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kszApprovedKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, key.put());
    if (l != ERROR_SUCCESS)
        return HResultFromError(l);
    ReadPrior(key.get(), kApprovalName.sz, pPrior);
    l = SetString(key.get(), kszClsidTxtIconShlExt, kApprovalText);
    if (l != ERROR_SUCCESS) {
        pPrior->state = PriorValue::State::Untouched;
        return HResultFromError(l);
    }
    return S_OK;
}

void RemoveApproval() noexcept {
    if (IsWin9x())
        return;
    unique_hkey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kszApprovedKey, 0, KEY_SET_VALUE, key.put()) != ERROR_SUCCESS)
        return;
    RegDeleteValueA(key.get(), kszClsidTxtIconShlExt);
}

void TakeOverIconHandler(RegistrationChanges* pChanges) noexcept {
    pChanges->iconHandler.state = PriorValue::State::Untouched;
    pChanges->savedHandler.state = PriorValue::State::Untouched;
    unique_hkey key = OpenIconHandlerKey();
    if (!key)
        return;
    // An entry that names the handler's class already was taken over by an earlier
    // registration, not by this one.
    if (!DefaultNamesHandlerClass(key.get()))
        ReadPrior(key.get(), nullptr, &pChanges->iconHandler);
    if (!IsSavedValuePresent(key.get())) {
        ReadPrior(key.get(), kSavedName.sz, &pChanges->savedHandler);
        CopyValue(key.get(), nullptr, kszOldIconHandler);
    }
    SetString(key.get(), nullptr, kszClsidTxtIconShlExt);
}

void RestoreIconHandler() noexcept {
    if (IsClassRegisteredInOtherView())
        return;
    unique_hkey key = OpenIconHandlerKey();
    if (!key)
        return;
    if (!DefaultNamesHandlerClass(key.get())) {
        RegDeleteValueA(key.get(), kszOldIconHandler);
        return;
    }
    BYTE abData[kcbOldIconHandler];
    DWORD dwType = REG_NONE;
    DWORD cbData = sizeof(abData);
    if (RegQueryValueExA(key.get(), kszOldIconHandler, nullptr, &dwType, abData, &cbData) != ERROR_SUCCESS)
        return;
    RegSetValueExA(key.get(), nullptr, 0, dwType, abData, cbData);
    RegDeleteValueA(key.get(), kszOldIconHandler);
}

void UndoRegistration(const RegistrationChanges& changes) noexcept {
    if (unique_hkey key = OpenIconHandlerKey()) {
        WritePrior(key.get(), kSavedName.sz, changes.savedHandler);
        WritePrior(key.get(), nullptr, changes.iconHandler);
        const bool bNamesHandler = DefaultNamesHandlerClass(key.get());
        key.reset();
        if (bNamesHandler && !IsClassRegistered(0))
            RestoreIconHandler();
    }
    if (changes.approval.state != PriorValue::State::Untouched) {
        unique_hkey key;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kszApprovedKey, 0, KEY_SET_VALUE, key.put()) == ERROR_SUCCESS)
            WritePrior(key.get(), kApprovalName.sz, changes.approval);
    }
}
