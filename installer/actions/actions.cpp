// The package's custom actions: DrovikActions.dll, built for both bitnesses and carried in the
// package's Binary table (never installed). Windows Installer runs a DLL action in a server
// process of the DLL's own bitness, so the 32-bit copy registers the 32-bit Drovik.dll and the
// 64-bit copy the 64-bit one, each through the DLL's own DllRegisterServer, as regsvr32 would;
// unlike regsvr32 /s they write the result into the installation's log.
//
// Registration is made undoable exactly: before it changes anything, SaveRegistration keeps
// every registry entry that registration and unregistration touch, in both views, byte for
// byte; a failed registration puts them back at once, and the rollback action puts them back
// after whatever else the rollback ran (an older version's re-registration, a DLL that is no
// longer there) when something else failed later, so a failed install, repair, upgrade or
// removal ends as it began.
// The kept state lives under HKLM\SOFTWARE\Drovik\Installer (only administrators write there,
// unlike a file in a temporary folder that any user may have made first), one value per
// product code, and goes when the installation commits or is rolled back.
//
// Each deferred action reads its arguments from CustomActionData, which the package sets:
//   SaveRegistration, RestoreRegistration, ForgetRegistration:  TAG (the product code)
//   RegisterServer:                                             TAG;DLL PATH
//   UnregisterServer:                                           DLL PATH
#include <windows.h>
#include <msi.h>
#include <msiquery.h>
#include <objbase.h>

#include <cstdio>
#include <string>
#include <vector>

#include "com/wide_ascii.h"
#include "handler/guids.h"
#include "handler/icon_handler_key.h"
#include "win32/exact_value.h"
#include "win32/raii.h"

namespace {

void CloseMsi(MSIHANDLE h) noexcept { MsiCloseHandle(h); }
using unique_msihandle = unique_any<MSIHANDLE, &CloseMsi>;

constexpr auto kClassName = WidenAscii(kszClsidTxtIconShlExt);
constexpr auto kApprovedPath = WidenAscii(kszApprovedKey);
constexpr auto kIconHandlerPath = WidenAscii(kszIconHandlerKey);
const wchar_t kStateKey[] = L"SOFTWARE\\Drovik\\Installer";
const wchar_t kProductKey[] = L"SOFTWARE\\Drovik";
const char kStateMagic[8] = {'D', 'R', 'V', 'K', 'R', 'E', 'G', '1'};
// Both views, each as a 64-bit or a 32-bit process names it.
const REGSAM kViews[] = {KEY_WOW64_64KEY, KEY_WOW64_32KEY};

// One line in the installation's log.
void Log(MSIHANDLE hInstall, const std::wstring& text) noexcept {
    unique_msihandle record(MsiCreateRecord(1));
    if (!record)
        return;
    // The text goes in a field of its own: a template would read brackets in a path as properties.
    MsiRecordSetStringW(record.get(), 0, L"Drovik: [1]");
    MsiRecordSetStringW(record.get(), 1, text.c_str());
    MsiProcessMessage(hInstall, INSTALLMESSAGE_INFO, record.get());
}

std::wstring Hex(DWORD dw) {
    wchar_t sz[16];
    std::swprintf(sz, 16, L"0x%08lX", static_cast<unsigned long>(dw));
    return sz;
}

std::wstring ViewName(REGSAM view) { return view == KEY_WOW64_64KEY ? L"64-bit view" : L"32-bit view"; }

bool ActionData(MSIHANDLE hInstall, std::wstring* pData) {
    DWORD cch = 0;
    wchar_t szEmpty[1] = L"";
    if (MsiGetPropertyW(hInstall, L"CustomActionData", szEmpty, &cch) != ERROR_MORE_DATA)
        return false;
    pData->assign(cch + 1, L'\0');
    cch = static_cast<DWORD>(pData->size());
    if (MsiGetPropertyW(hInstall, L"CustomActionData", pData->data(), &cch) != ERROR_SUCCESS)
        return false;
    pData->resize(cch);
    return !pData->empty();
}

// --- the kept state: a byte stream, written and read in one fixed order ----------------------
class Writer {
public:
    void Byte(BYTE b) { m_bytes.push_back(b); }
    void Dword(DWORD dw) {
        for (int n = 0; n < 4; ++n)
            Byte(static_cast<BYTE>(dw >> (8 * n)));
    }
    void Bytes(const BYTE* pb, DWORD cb) {
        Dword(cb);
        m_bytes.insert(m_bytes.end(), pb, pb + cb);
    }
    void Text(const std::wstring& s) {
        Bytes(reinterpret_cast<const BYTE*>(s.data()), static_cast<DWORD>(s.size() * sizeof(wchar_t)));
    }
    void Raw(const void* pv, size_t cb) {
        const BYTE* pb = static_cast<const BYTE*>(pv);
        m_bytes.insert(m_bytes.end(), pb, pb + cb);
    }
    const std::vector<BYTE>& bytes() const { return m_bytes; }

private:
    std::vector<BYTE> m_bytes;
};

class Reader {
public:
    explicit Reader(std::vector<BYTE> bytes) : m_bytes(std::move(bytes)) {}
    bool ok() const { return m_bOk; }
    BYTE Byte() {
        if (m_at >= m_bytes.size()) {
            m_bOk = false;
            return 0;
        }
        return m_bytes[m_at++];
    }
    DWORD Dword() {
        DWORD dw = 0;
        for (int n = 0; n < 4; ++n)
            dw |= static_cast<DWORD>(Byte()) << (8 * n);
        return dw;
    }
    std::vector<BYTE> Bytes() {
        DWORD cb = Dword();
        if (!m_bOk || cb > m_bytes.size() - m_at) {
            m_bOk = false;
            return {};
        }
        std::vector<BYTE> v(m_bytes.begin() + m_at, m_bytes.begin() + m_at + cb);
        m_at += cb;
        return v;
    }
    std::wstring Text() {
        std::vector<BYTE> v = Bytes();
        if (v.size() % sizeof(wchar_t) != 0)
            m_bOk = false;
        return std::wstring(reinterpret_cast<const wchar_t*>(v.data()), v.size() / sizeof(wchar_t));
    }
    bool Magic() {
        for (char c : kStateMagic)
            if (Byte() != static_cast<BYTE>(c))
                m_bOk = false;
        return m_bOk;
    }
    bool AtEnd() const { return m_at == m_bytes.size(); }

private:
    std::vector<BYTE> m_bytes;
    size_t m_at = 0;
    bool m_bOk = true;
};

struct Value {
    std::wstring name;
    DWORD dwType = REG_NONE;
    std::vector<BYTE> data;
};

// Every value of a key, as the UTF-16 functions hand them over (strings unconverted).
LONG ReadValues(HKEY hKey, std::vector<Value>* pValues) {
    DWORD cValues = 0, cchMaxName = 0, cbMaxData = 0;
    LONG l = RegQueryInfoKeyW(hKey, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &cValues, &cchMaxName,
                              &cbMaxData, nullptr, nullptr);
    if (l != ERROR_SUCCESS)
        return l;
    std::vector<wchar_t> name(cchMaxName + 1);
    for (DWORD i = 0; i < cValues; ++i) {
        Value value;
        value.data.resize(cbMaxData);
        DWORD cchName = static_cast<DWORD>(name.size());
        DWORD cbData = cbMaxData;
        l = RegEnumValueW(hKey, i, name.data(), &cchName, nullptr, &value.dwType, value.data.data(), &cbData);
        if (l != ERROR_SUCCESS)
            return l;
        value.name.assign(name.data(), cchName);
        value.data.resize(cbData);
        pValues->push_back(std::move(value));
    }
    return ERROR_SUCCESS;
}

void WriteValues(Writer& w, const std::vector<Value>& values) {
    w.Dword(static_cast<DWORD>(values.size()));
    for (const Value& value : values) {
        w.Text(value.name);
        w.Dword(value.dwType);
        w.Bytes(value.data.data(), static_cast<DWORD>(value.data.size()));
    }
}

std::vector<Value> ReadValueList(Reader& r) {
    std::vector<Value> values;
    DWORD c = r.Dword();
    for (DWORD i = 0; i < c && r.ok(); ++i) {
        Value value;
        value.name = r.Text();
        value.dwType = r.Dword();
        value.data = r.Bytes();
        values.push_back(std::move(value));
    }
    return values;
}

LONG SetValue(HKEY hKey, const Value& value) {
    return SetValueExactly(hKey, value.name.empty() ? nullptr : value.name.c_str(), value.dwType, value.data.data(),
                           static_cast<DWORD>(value.data.size()));
}

// A key with its values and its subkeys, recursively.
LONG SaveTree(Writer& w, HKEY hKey) {
    std::vector<Value> values;
    LONG l = ReadValues(hKey, &values);
    if (l != ERROR_SUCCESS)
        return l;
    WriteValues(w, values);
    DWORD cSubkeys = 0, cchMaxSubkey = 0;
    l = RegQueryInfoKeyW(hKey, nullptr, nullptr, nullptr, &cSubkeys, &cchMaxSubkey, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr);
    if (l != ERROR_SUCCESS)
        return l;
    w.Dword(cSubkeys);
    std::vector<wchar_t> name(cchMaxSubkey + 1);
    for (DWORD i = 0; i < cSubkeys; ++i) {
        DWORD cchName = static_cast<DWORD>(name.size());
        l = RegEnumKeyExW(hKey, i, name.data(), &cchName, nullptr, nullptr, nullptr, nullptr);
        if (l != ERROR_SUCCESS)
            return l;
        std::wstring subkey(name.data(), cchName);
        w.Text(subkey);
        unique_hkey child;
        l = RegOpenKeyExW(hKey, subkey.c_str(), 0, KEY_READ, child.put());
        if (l != ERROR_SUCCESS)
            return l;
        l = SaveTree(w, child.get());
        if (l != ERROR_SUCCESS)
            return l;
    }
    return ERROR_SUCCESS;
}

// Passes over a saved tree that cannot be written, to keep the stream's place.
void SkipTree(Reader& r) {
    ReadValueList(r);
    DWORD cSubkeys = r.Dword();
    for (DWORD i = 0; i < cSubkeys && r.ok(); ++i) {
        r.Text();
        SkipTree(r);
    }
}

LONG RestoreTree(Reader& r, HKEY hKey) {
    LONG lFirst = ERROR_SUCCESS;
    for (const Value& value : ReadValueList(r)) {
        LONG l = SetValue(hKey, value);
        if (lFirst == ERROR_SUCCESS)
            lFirst = l;
    }
    DWORD cSubkeys = r.Dword();
    for (DWORD i = 0; i < cSubkeys && r.ok(); ++i) {
        std::wstring subkey = r.Text();
        unique_hkey child;
        LONG l = RegCreateKeyExW(hKey, subkey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, child.put(), nullptr);
        if (l == ERROR_SUCCESS)
            l = RestoreTree(r, child.get());
        else
            SkipTree(r);
        if (lFirst == ERROR_SUCCESS)
            lFirst = l;
    }
    return lFirst;
}

std::wstring ClassPath() { return std::wstring(L"SOFTWARE\\Classes\\CLSID\\") + kClassName.sz; }
std::wstring IconHandlerPath() { return std::wstring(L"SOFTWARE\\Classes\\") + kIconHandlerPath.sz; }

// What one view holds of the registration, in the stream: the class key with all below it;
// the icon-handler entry's values (the entry and "OldIconHandler"; the key is lnkfile's); the
// approval value. Each begins with a byte: 0 the key is absent, 1 it is there. The approval
// value adds a byte: 0 absent, 1 held.
LONG SaveView(Writer& w, REGSAM view) {
    unique_hkey key;
    LONG l = RegOpenKeyExW(HKEY_LOCAL_MACHINE, ClassPath().c_str(), 0, KEY_READ | view, key.put());
    if (l == ERROR_FILE_NOT_FOUND) {
        w.Byte(0);
    } else if (l != ERROR_SUCCESS) {
        return l;
    } else {
        w.Byte(1);
        if ((l = SaveTree(w, key.get())) != ERROR_SUCCESS)
            return l;
    }
    l = RegOpenKeyExW(HKEY_LOCAL_MACHINE, IconHandlerPath().c_str(), 0, KEY_QUERY_VALUE | view, key.put());
    if (l == ERROR_FILE_NOT_FOUND) {
        w.Byte(0);
    } else if (l != ERROR_SUCCESS) {
        return l;
    } else {
        std::vector<Value> values;
        if ((l = ReadValues(key.get(), &values)) != ERROR_SUCCESS)
            return l;
        w.Byte(1);
        WriteValues(w, values);
    }
    l = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kApprovedPath.sz, 0, KEY_QUERY_VALUE | view, key.put());
    if (l == ERROR_FILE_NOT_FOUND) {
        w.Byte(0);
        return ERROR_SUCCESS;
    }
    if (l != ERROR_SUCCESS)
        return l;
    w.Byte(1);
    DWORD dwType = REG_NONE, cbData = 0;
    l = RegQueryValueExW(key.get(), kClassName.sz, nullptr, &dwType, nullptr, &cbData);
    if (l == ERROR_FILE_NOT_FOUND) {
        w.Byte(0);
        return ERROR_SUCCESS;
    }
    if (l != ERROR_SUCCESS)
        return l;
    std::vector<BYTE> data(cbData);
    if ((l = RegQueryValueExW(key.get(), kClassName.sz, nullptr, &dwType, data.data(), &cbData)) != ERROR_SUCCESS)
        return l;
    w.Byte(1);
    w.Dword(dwType);
    w.Bytes(data.data(), cbData);
    return ERROR_SUCCESS;
}

// Puts one view back as the stream has it. Keeps going past a failure, so that as much as can
// be is put back, and reports the first.
LONG RestoreView(Reader& r, REGSAM view) {
    LONG lFirst = ERROR_SUCCESS;
    auto note = [&lFirst](LONG l) {
        if (lFirst == ERROR_SUCCESS && l != ERROR_SUCCESS && l != ERROR_FILE_NOT_FOUND)
            lFirst = l;
    };
    // The class: whatever is there now goes, and the saved tree comes back.
    {
        unique_hkey key;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, ClassPath().c_str(), 0, KEY_ALL_ACCESS | view, key.put()) ==
            ERROR_SUCCESS) {
            note(RegDeleteTreeW(key.get(), nullptr));
            key.reset();
            note(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, ClassPath().c_str(), view, 0));
        }
        if (r.Byte() == 1) {
            LONG l = RegCreateKeyExW(HKEY_LOCAL_MACHINE, ClassPath().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view,
                                     nullptr, key.put(), nullptr);
            note(l);
            if (l == ERROR_SUCCESS)
                note(RestoreTree(r, key.get()));
            else
                SkipTree(r);
        }
    }
    // The icon-handler entry: exactly the saved values, the key itself left alone.
    if (r.Byte() == 1) {
        std::vector<Value> saved = ReadValueList(r);
        unique_hkey key;
        LONG l = RegOpenKeyExW(HKEY_LOCAL_MACHINE, IconHandlerPath().c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE | view,
                               key.put());
        note(l);
        if (l == ERROR_SUCCESS) {
            std::vector<Value> now;
            note(ReadValues(key.get(), &now));
            for (const Value& value : now) {
                bool bSaved = false;
                for (const Value& old : saved)
                    bSaved = bSaved ||
                             CompareStringOrdinal(old.name.c_str(), -1, value.name.c_str(), -1, TRUE) == CSTR_EQUAL;
                if (!bSaved)
                    note(RegDeleteValueW(key.get(), value.name.empty() ? nullptr : value.name.c_str()));
            }
            for (const Value& value : saved)
                note(SetValue(key.get(), value));
        }
    }
    // The approval value; the list's key is the shell's and is never made or removed here.
    if (r.Byte() == 1) {
        bool bHeld = r.Byte() == 1;
        Value value;
        value.name = kClassName.sz;
        if (bHeld) {
            value.dwType = r.Dword();
            value.data = r.Bytes();
        }
        unique_hkey key;
        LONG l = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kApprovedPath.sz, 0, KEY_SET_VALUE | view, key.put());
        note(l);
        if (l == ERROR_SUCCESS)
            note(bHeld ? SetValue(key.get(), value) : RegDeleteValueW(key.get(), kClassName.sz));
    } else {
        unique_hkey key;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kApprovedPath.sz, 0, KEY_SET_VALUE | view, key.put()) == ERROR_SUCCESS)
            note(RegDeleteValueW(key.get(), kClassName.sz));
    }
    return r.ok() ? lFirst : ERROR_INVALID_DATA;
}

// The kept state's key, in the 64-bit view from either bitness.
LONG OpenStateKey(REGSAM access, bool bCreate, unique_hkey* pKey) {
    if (bCreate)
        return RegCreateKeyExW(HKEY_LOCAL_MACHINE, kStateKey, 0, nullptr, 0, access | KEY_WOW64_64KEY, nullptr,
                               pKey->put(), nullptr);
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, kStateKey, 0, access | KEY_WOW64_64KEY, pKey->put());
}

// A key of ours goes only when nothing is left in it: HKLM\SOFTWARE\Drovik may hold more.
void DeleteIfEmpty(const wchar_t* szPath) {
    unique_hkey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, szPath, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.put()) != ERROR_SUCCESS)
        return;
    DWORD cSubkeys = 1, cValues = 1;
    if (RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &cSubkeys, nullptr, nullptr, &cValues, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS ||
        cSubkeys != 0 || cValues != 0)
        return;
    key.reset();
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, szPath, KEY_WOW64_64KEY, 0);
}

void ForgetState(const std::wstring& tag) {
    unique_hkey key;
    if (OpenStateKey(KEY_SET_VALUE, false, &key) == ERROR_SUCCESS)
        RegDeleteValueW(key.get(), tag.c_str());
    key.reset();
    DeleteIfEmpty(kStateKey);
    DeleteIfEmpty(kProductKey);
}

// Puts both views back as SaveRegistration found them. Without a kept state nothing changes.
LONG RestoreState(MSIHANDLE hInstall, const std::wstring& tag) {
    unique_hkey key;
    LONG l = OpenStateKey(KEY_QUERY_VALUE, false, &key);
    DWORD dwType = REG_NONE, cb = 0;
    if (l == ERROR_SUCCESS)
        l = RegQueryValueExW(key.get(), tag.c_str(), nullptr, &dwType, nullptr, &cb);
    if (l == ERROR_FILE_NOT_FOUND) {
        Log(hInstall, L"no registration kept for " + tag + L": nothing to put back");
        return ERROR_SUCCESS;
    }
    std::vector<BYTE> bytes(cb);
    if (l == ERROR_SUCCESS)
        l = RegQueryValueExW(key.get(), tag.c_str(), nullptr, &dwType, bytes.data(), &cb);
    if (l != ERROR_SUCCESS || dwType != REG_BINARY) {
        Log(hInstall, L"the kept registration could not be read: " + Hex(static_cast<DWORD>(l)));
        return l != ERROR_SUCCESS ? l : ERROR_INVALID_DATA;
    }
    bytes.resize(cb);
    Reader r(std::move(bytes));
    if (!r.Magic()) {
        Log(hInstall, L"the kept registration is damaged");
        return ERROR_INVALID_DATA;
    }
    LONG lFirst = ERROR_SUCCESS;
    for (REGSAM view : kViews) {
        l = RestoreView(r, view);
        Log(hInstall,
            L"registration in the " + ViewName(view) + L" put back as it was found: " + Hex(static_cast<DWORD>(l)));
        if (lFirst == ERROR_SUCCESS)
            lFirst = l;
        if (!r.ok())
            break;
    }
    return lFirst;
}

// DllRegisterServer or DllUnregisterServer of a DLL, loaded as regsvr32 loads it.
HRESULT CallServer(const std::wstring& path, const char* szExport) {
    unique_hmodule module(LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!module)
        return HRESULT_FROM_WIN32(GetLastError());
    using Entry = HRESULT(STDAPICALLTYPE*)();
    auto entry = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module.get(), szExport)));
    if (!entry)
        return HRESULT_FROM_WIN32(GetLastError());
    HRESULT hrInit = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    HRESULT hr = entry();
    if (SUCCEEDED(hrInit))
        CoUninitialize();
    return hr;
}

}  // namespace

extern "C" UINT __stdcall SaveRegistration(MSIHANDLE hInstall) {
    std::wstring tag;
    if (!ActionData(hInstall, &tag))
        return ERROR_INSTALL_FAILURE;
    Writer w;
    w.Raw(kStateMagic, sizeof(kStateMagic));
    for (REGSAM view : kViews) {
        LONG l = SaveView(w, view);
        if (l != ERROR_SUCCESS) {
            Log(hInstall,
                L"the registration in the " + ViewName(view) + L" could not be read: " + Hex(static_cast<DWORD>(l)));
            return ERROR_INSTALL_FAILURE;
        }
    }
    unique_hkey key;
    LONG l = OpenStateKey(KEY_SET_VALUE, true, &key);
    if (l == ERROR_SUCCESS)
        l = RegSetValueExW(key.get(), tag.c_str(), 0, REG_BINARY, w.bytes().data(),
                           static_cast<DWORD>(w.bytes().size()));
    if (l != ERROR_SUCCESS) {
        Log(hInstall, L"the registration could not be kept for a rollback: " + Hex(static_cast<DWORD>(l)));
        return ERROR_INSTALL_FAILURE;
    }
    Log(hInstall, L"registration in both views kept for a rollback");
    return ERROR_SUCCESS;
}

extern "C" UINT __stdcall RestoreRegistration(MSIHANDLE hInstall) {
    std::wstring tag;
    if (!ActionData(hInstall, &tag))
        return ERROR_SUCCESS;
    RestoreState(hInstall, tag);
    ForgetState(tag);
    return ERROR_SUCCESS;
}

extern "C" UINT __stdcall ForgetRegistration(MSIHANDLE hInstall) {
    std::wstring tag;
    if (ActionData(hInstall, &tag))
        ForgetState(tag);
    return ERROR_SUCCESS;
}

extern "C" UINT __stdcall RegisterServer(MSIHANDLE hInstall) {
    std::wstring data;
    if (!ActionData(hInstall, &data))
        return ERROR_INSTALL_FAILURE;
    size_t at = data.find(L';');
    if (at == std::wstring::npos)
        return ERROR_INSTALL_FAILURE;
    const std::wstring tag = data.substr(0, at), path = data.substr(at + 1);
    HRESULT hr = CallServer(path, "DllRegisterServer");
    if (SUCCEEDED(hr)) {
        Log(hInstall, L"DllRegisterServer of " + path + L" succeeded: " + Hex(static_cast<DWORD>(hr)));
        return ERROR_SUCCESS;
    }
    Log(hInstall, L"DllRegisterServer of " + path + L" failed: " + Hex(static_cast<DWORD>(hr)) +
                      L" (0x80070002: the shell's list of approved extensions is missing; 0x80070005: no right to "
                      L"write it). The registration found is put back.");
    // Put back and dropped here, not left to the rollback: Wine runs no rollback for a failed
    // repair, and with rollback disabled by policy Windows runs none at all.
    RestoreState(hInstall, tag);
    ForgetState(tag);
    return ERROR_INSTALL_FAILURE;
}

extern "C" UINT __stdcall UnregisterServer(MSIHANDLE hInstall) {
    std::wstring path;
    if (!ActionData(hInstall, &path))
        return ERROR_SUCCESS;
    HRESULT hr = CallServer(path, "DllUnregisterServer");
    Log(hInstall, L"DllUnregisterServer of " + path + L": " + Hex(static_cast<DWORD>(hr)));
    return ERROR_SUCCESS;
}
