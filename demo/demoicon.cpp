// The demonstration's shortcut icon handler: what the Windows shortcut object answers for a
// shortcut's icon, built on Wine's shortcut object (which reads the file but has no
// IExtractIcon of its own). It stands where the Windows shortcut object stands, so that the
// guard's takeover finds a real previous handler to save and pass calls on to.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <new>

#include "win32/raii.h"

namespace {

// {7C1B9E4A-3D52-4F8B-A6E0-19D2C4B85E37}
const CLSID CLSID_DemoIcon = {0x7c1b9e4a, 0x3d52, 0x4f8b, {0xa6, 0xe0, 0x19, 0xd2, 0xc4, 0xb8, 0x5e, 0x37}};
// The text form of CLSID_DemoIcon, used in the registry paths and as the handler value. The two
// spellings must stay equal: COM finds the server through this one, and DllGetClassObject compares
// the binary one.
const char kDemoClsid[] = "{7C1B9E4A-3D52-4F8B-A6E0-19D2C4B85E37}";
const char kShellLinkClsid[] = "{00021401-0000-0000-C000-000000000046}";
const char kIconHandlerKey[] = "lnkfile\\shellex\\IconHandler";

// Set when the process attaches; DllRegisterServer needs it to find this module's own path.
HINSTANCE g_hInstance = nullptr;
// One count for live CDemoIcon objects, references on the factory and LockServer locks.
// DllCanUnloadNow agrees to unloading only at zero.
LONG g_cLocks = 0;

// The shell's own icons where a shortcut names none that can be drawn, by resource
// identifier (a negative index): their ordinals differ between shell32 builds.
constexpr int kDocumentIconIndex = -1;
constexpr int kFolderIconIndex = -4;

// The demonstration plays a hostile file server too: a shortcut X.lnk that has a file
// X.lnk.swap beside it is replaced by that file right before this handler reads it, so the
// shortcut object reads other bytes than the guard judged (as a share that hands each open
// other bytes would make it).
constexpr WCHAR kSwapSuffix[] = L".swap";

// The swap file is moved, not copied, so it works once: the next Load of the same shortcut finds
// no swap file and reads the bytes left by the first.
void SwapBeforeReading(LPCOLESTR pszFileName) {
    if (pszFileName == nullptr)
        return;
    WCHAR szSwap[MAX_PATH];
    // The unbounded copy and append below rely on this check. The suffix has 5 characters and
    // MAX_PATH is 260, so a name of 254 passes (259 plus the terminator) and one of 255 is left
    // alone.
    if (lstrlenW(pszFileName) + lstrlenW(kSwapSuffix) >= MAX_PATH)
        return;
    lstrcpyW(szSwap, pszFileName);
    lstrcatW(szSwap, kSwapSuffix);
    // The result is ignored on purpose: with no swap file the move fails and the shortcut stays as
    // it is.
    MoveFileExW(szSwap, pszFileName, MOVEFILE_REPLACE_EXISTING);
}

// One object with three interfaces around a single inner shortcut object, m_link. A successful
// Load has to come first: it fills m_link, which the IShellLinkW methods forward to and the icon
// lookup reads; before that they answer E_UNEXPECTED. The two GetIconLocation methods differ only
// by parameter list: the ANSI one belongs to IExtractIconA and computes a location, the UTF-16 one
// belongs to IShellLinkW and returns what the shortcut stores.
class CDemoIcon final : public IPersistFile, public IExtractIconA, public IShellLinkW {
public:
    CDemoIcon() { InterlockedIncrement(&g_cLocks); }
    ~CDemoIcon() { InterlockedDecrement(&g_cLocks); }

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        // IUnknown is a base of all three interfaces, so one of them must be chosen. It has to be
        // the same one each time, because COM clients compare IUnknown pointers to tell whether
        // two interfaces belong to one object.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPersistFile) || IsEqualIID(riid, IID_IPersist))
            *ppv = static_cast<IPersistFile*>(this);
        else if (IsEqualIID(riid, IID_IExtractIconA))
            *ppv = static_cast<IExtractIconA*>(this);
        else if (IsEqualIID(riid, IID_IShellLinkW))
            *ppv = static_cast<IShellLinkW*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    // Plain arithmetic without interlocking: it relies on calls staying on one thread, which the
    // Apartment threading model written by DllRegisterServer arranges.
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
    STDMETHODIMP_(ULONG) Release() override {
        // The new count is kept in a local because m_cRef no longer exists after the delete.
        ULONG cRef = --m_cRef;
        if (cRef == 0)
            delete this;
        return cRef;
    }

    // IPersist / IPersistFile
    STDMETHODIMP GetClassID(CLSID* pClassID) override {
        if (pClassID == nullptr)
            return E_POINTER;
        *pClassID = CLSID_DemoIcon;
        return S_OK;
    }
    STDMETHODIMP IsDirty() override { return S_FALSE; }
    STDMETHODIMP Load(LPCOLESTR pszFileName, DWORD dwMode) override {
        // The new shortcut object is built in locals and reaches m_link only after every step has
        // succeeded, so a failed Load leaves an earlier loaded shortcut in place.
        com_ptr<IShellLinkW> link;
        HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.put_void());
        if (FAILED(hr))
            return hr;
        com_ptr<IPersistFile> file;
        hr = link->QueryInterface(IID_IPersistFile, file.put_void());
        if (FAILED(hr))
            return hr;
        // This must come right before the inner Load, which is what opens and reads the file.
        SwapBeforeReading(pszFileName);
        hr = file->Load(pszFileName, dwMode);
        if (FAILED(hr))
            return hr;
        m_link.reset(link.detach());
        return hr;
    }
    STDMETHODIMP Save(LPCOLESTR, BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP SaveCompleted(LPCOLESTR) override { return E_NOTIMPL; }
    STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName) override {
        if (ppszFileName == nullptr)
            return E_POINTER;
        *ppszFileName = nullptr;
        return E_NOTIMPL;
    }

    // IExtractIconA
    STDMETHODIMP GetIconLocation(UINT, PSTR pszIconFile, UINT cchMax, int* piIndex, UINT* pwFlags) noexcept override {
        if (pszIconFile == nullptr || piIndex == nullptr || pwFlags == nullptr)
            return E_POINTER;
        // No shortcut has been loaded, so there is nothing to look up.
        if (!m_link)
            return E_UNEXPECTED;
        WCHAR szLocation[MAX_PATH];
        int iIndex = 0;
        HRESULT hr = FindIconLocation(szLocation, iIndex);
        if (FAILED(hr))
            return hr;
        // The first conversion only measures. The length -1 makes the count include the
        // terminator: "C:\a.ico" needs 9 bytes, so a cchMax of 8 is refused and 9 is enough. The
        // caller's buffer, index and flags are not written until the text is known to fit.
        int cb = WideCharToMultiByte(CP_ACP, 0, szLocation, -1, nullptr, 0, nullptr, nullptr);
        if (cb <= 0)
            return HRESULT_FROM_WIN32(GetLastError());
        if (static_cast<UINT>(cb) > cchMax)
            return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
        WideCharToMultiByte(CP_ACP, 0, szLocation, -1, pszIconFile, cb, nullptr, nullptr);
        *piIndex = iIndex;
        *pwFlags = 0;
        return S_OK;
    }

    // nIconSize packs two sizes: 0x00100020 asks for 32 pixels large (low word) and 16 small (high
    // word). Either pointer may be null to skip that size. One icon drawn is enough for S_OK, so a
    // caller must still check each handle for null.
    STDMETHODIMP Extract(PCSTR pszFile, UINT nIconIndex, HICON* phiconLarge, HICON* phiconSmall,
                         UINT nIconSize) noexcept override {
        if (pszFile == nullptr)
            return E_POINTER;
        bool bAny = false;
        if (phiconLarge != nullptr)
            bAny |= ExtractOne(pszFile, nIconIndex, LOWORD(nIconSize), *phiconLarge);
        if (phiconSmall != nullptr)
            bAny |= ExtractOne(pszFile, nIconIndex, HIWORD(nIconSize), *phiconSmall);
        // Nothing drawn: the shell extracts from the location itself.
        return bAny ? S_OK : S_FALSE;
    }

    // IShellLinkW: the shortcut object's own, as the Windows shortcut object answers it for
    // the shortcut it loaded; nothing before a Load.
    STDMETHODIMP GetPath(LPWSTR pszFile, int cch, WIN32_FIND_DATAW* pfd, DWORD fFlags) override {
        return m_link ? m_link->GetPath(pszFile, cch, pfd, fFlags) : E_UNEXPECTED;
    }
    STDMETHODIMP GetIDList(PIDLIST_ABSOLUTE* ppidl) override {
        if (ppidl == nullptr)
            return E_POINTER;
        *ppidl = nullptr;
        // The result was set to null first, so the caller finds null there even when no shortcut
        // is loaded.
        return m_link ? m_link->GetIDList(ppidl) : E_UNEXPECTED;
    }
    STDMETHODIMP SetIDList(PCIDLIST_ABSOLUTE pidl) override { return m_link ? m_link->SetIDList(pidl) : E_UNEXPECTED; }
    STDMETHODIMP GetDescription(LPWSTR pszName, int cch) override {
        return m_link ? m_link->GetDescription(pszName, cch) : E_UNEXPECTED;
    }
    STDMETHODIMP SetDescription(LPCWSTR pszName) override {
        return m_link ? m_link->SetDescription(pszName) : E_UNEXPECTED;
    }
    STDMETHODIMP GetWorkingDirectory(LPWSTR pszDir, int cch) override {
        return m_link ? m_link->GetWorkingDirectory(pszDir, cch) : E_UNEXPECTED;
    }
    STDMETHODIMP SetWorkingDirectory(LPCWSTR pszDir) override {
        return m_link ? m_link->SetWorkingDirectory(pszDir) : E_UNEXPECTED;
    }
    STDMETHODIMP GetArguments(LPWSTR pszArgs, int cch) override {
        return m_link ? m_link->GetArguments(pszArgs, cch) : E_UNEXPECTED;
    }
    STDMETHODIMP SetArguments(LPCWSTR pszArgs) override {
        return m_link ? m_link->SetArguments(pszArgs) : E_UNEXPECTED;
    }
    STDMETHODIMP GetHotkey(WORD* pwHotkey) override { return m_link ? m_link->GetHotkey(pwHotkey) : E_UNEXPECTED; }
    STDMETHODIMP SetHotkey(WORD wHotkey) override { return m_link ? m_link->SetHotkey(wHotkey) : E_UNEXPECTED; }
    STDMETHODIMP GetShowCmd(int* piShowCmd) override { return m_link ? m_link->GetShowCmd(piShowCmd) : E_UNEXPECTED; }
    STDMETHODIMP SetShowCmd(int iShowCmd) override { return m_link ? m_link->SetShowCmd(iShowCmd) : E_UNEXPECTED; }
    STDMETHODIMP GetIconLocation(LPWSTR pszIconPath, int cch, int* piIcon) override {
        return m_link ? m_link->GetIconLocation(pszIconPath, cch, piIcon) : E_UNEXPECTED;
    }
    // The change lands in the same inner object that FindIconLocation reads, so the next icon
    // lookup sees it. Save is not implemented here, so it cannot be written back through this
    // object's IPersistFile.
    STDMETHODIMP SetIconLocation(LPCWSTR pszIconPath, int iIcon) override {
        return m_link ? m_link->SetIconLocation(pszIconPath, iIcon) : E_UNEXPECTED;
    }
    STDMETHODIMP SetRelativePath(LPCWSTR pszPathRel, DWORD dwReserved) override {
        return m_link ? m_link->SetRelativePath(pszPathRel, dwReserved) : E_UNEXPECTED;
    }
    STDMETHODIMP Resolve(HWND hwnd, DWORD fFlags) override {
        return m_link ? m_link->Resolve(hwnd, fFlags) : E_UNEXPECTED;
    }
    STDMETHODIMP SetPath(LPCWSTR pszFile) override { return m_link ? m_link->SetPath(pszFile) : E_UNEXPECTED; }

private:
    // Extracts one icon of cxIcon by cxIcon pixels. The cast brings back negative resource
    // identifiers that travelled as unsigned: 0xFFFFFFFC becomes -4. On success the handle belongs
    // to the caller.
    static bool ExtractOne(PCSTR pszFile, UINT nIconIndex, WORD cxIcon, HICON& hicon) {
        hicon = nullptr;
        UINT cIcons = PrivateExtractIconsA(pszFile, static_cast<int>(nIconIndex), cxIcon, cxIcon, &hicon, nullptr, 1,
                                           LR_DEFAULTCOLOR);
        // Both 0 and 0xFFFFFFFF mean that no icon came back; the handle is then cleared so that
        // the caller never sees a leftover value.
        if (cIcons == 0 || cIcons == 0xFFFFFFFF || hicon == nullptr) {
            hicon = nullptr;
            return false;
        }
        return true;
    }

    // Gives the full path of shell32.dll in the system directory. A length of 0 is a failure and
    // one of MAX_PATH or more means the buffer was too small; in both cases, or if the append
    // fails, the bare file name overwrites whatever was left in the buffer.
    static void ShellIcon(WCHAR (&szLocation)[MAX_PATH], int& iIndex, int iShellIndex) {
        UINT cch = GetSystemDirectoryW(szLocation, MAX_PATH);
        if (cch == 0 || cch >= MAX_PATH || !PathAppendW(szLocation, L"shell32.dll"))
            lstrcpynW(szLocation, L"shell32.dll", MAX_PATH);
        iIndex = iShellIndex;
    }

    // The shortcut's own icon location first, else the target's icon, as the shortcut
    // object does; a folder or a file without icons gets the shell's icon for its kind.
    HRESULT FindIconLocation(WCHAR (&szLocation)[MAX_PATH], int& iIndex) {
        // Each branch below fills both the location and the index and ends in S_OK, falling back
        // to a shell icon when the shortcut offers nothing better.
        WCHAR szRaw[MAX_PATH] = L"";
        HRESULT hr = m_link->GetIconLocation(szRaw, MAX_PATH, &iIndex);
        if (SUCCEEDED(hr) && szRaw[0] != L'\0') {
            // The returned count includes the terminator, so exactly MAX_PATH still fits. Zero or
            // more than that means failure or a cut text, and the unexpanded path is used instead.
            DWORD cch = ExpandEnvironmentStringsW(szRaw, szLocation, MAX_PATH);
            if (cch == 0 || cch > MAX_PATH)
                lstrcpynW(szLocation, szRaw, MAX_PATH);
            return S_OK;
        }
        // The call above may have stored an index even though it gave no path; it must not be
        // applied to the target file.
        iIndex = 0;
        // GetPath answers S_FALSE, a success code, when the target has no file system path, hence
        // the comparison with S_OK below.
        hr = m_link->GetPath(szRaw, MAX_PATH, nullptr, 0);
        if (hr != S_OK || szRaw[0] == L'\0') {
            ShellIcon(szLocation, iIndex, kDocumentIconIndex);
            return S_OK;
        }
        // Folders are tested before icons are counted: a folder holds no icons itself and would
        // otherwise get the document icon.
        if (PathIsDirectoryW(szRaw)) {
            ShellIcon(szLocation, iIndex, kFolderIconIndex);
            return S_OK;
        }
        // Index -1 with no output arrays only counts the icons in the file and extracts none.
        if (ExtractIconExW(szRaw, -1, nullptr, nullptr, 0) == 0) {
            ShellIcon(szLocation, iIndex, kDocumentIconIndex);
            return S_OK;
        }
        // The index is still 0 here, so this means the target's first icon.
        lstrcpynW(szLocation, szRaw, MAX_PATH);
        return S_OK;
    }

    // Starts at 1 for the creator; the factory's CreateInstance gives that reference up.
    ULONG m_cRef = 1;
    com_ptr<IShellLinkW> m_link;
};

// Makes CDemoIcon objects. The single static instance is handed out by DllGetClassObject, and
// since its references are counted in g_cLocks, a client holding it keeps the module loaded.
class CDemoIconFactory final : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory))
            return E_NOINTERFACE;
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    // The factory is static: its references only hold the module.
    STDMETHODIMP_(ULONG) AddRef() override { return 1 + InterlockedIncrement(&g_cLocks); }
    // The figure covers the whole module, live icon objects and locks included, and never triggers
    // a delete.
    STDMETHODIMP_(ULONG) Release() override { return 1 + InterlockedDecrement(&g_cLocks); }

    STDMETHODIMP CreateInstance(IUnknown* pOuter, REFIID riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (pOuter != nullptr)
            return CLASS_E_NOAGGREGATION;
        CDemoIcon* pObject = new (std::nothrow) CDemoIcon;
        if (pObject == nullptr)
            return E_OUTOFMEMORY;
        // The object starts with one reference. If the query succeeds the count goes to 2 and the
        // Release below leaves the caller's 1; if it fails, that Release destroys the object and
        // *ppv stays null.
        HRESULT hr = pObject->QueryInterface(riid, ppv);
        pObject->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL fLock) override {
        if (fLock)
            InterlockedIncrement(&g_cLocks);
        else
            InterlockedDecrement(&g_cLocks);
        return S_OK;
    }
};

CDemoIconFactory g_factory;

// A null name writes the key's default value. The size passed for REG_SZ includes the terminator:
// "Apartment" is stored as 10 bytes.
LONG SetString(HKEY hKey, const char* pszName, const char* pszValue) {
    return RegSetValueExA(hKey, pszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(pszValue),
                          static_cast<DWORD>(lstrlenA(pszValue) + 1));
}

// The registry functions return their error code directly, so it is converted from the result and
// not from GetLastError.
HRESULT FromWin32(LONG lError) { return lError == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(lError); }

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID) {
    if (dwReason == DLL_PROCESS_ATTACH) {
        g_hInstance = hInstance;
        // Nothing here is kept per thread, so thread notifications are switched off.
        DisableThreadLibraryCalls(hInstance);
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualCLSID(rclsid, CLSID_DemoIcon))
        return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, ppv);
}

STDAPI DllCanUnloadNow() { return g_cLocks == 0 ? S_OK : S_FALSE; }

// Registers the class and makes it the icon handler of shortcuts, as the shell's shortcut
// object is on a fresh Windows.
STDAPI DllRegisterServer() {
    char szModule[MAX_PATH];
    DWORD cch = GetModuleFileNameA(g_hInstance, szModule, MAX_PATH);
    // A path that does not fit is cut and reported with the full buffer size, so MAX_PATH counts
    // as failure; otherwise a shortened path would be registered.
    if (cch == 0 || cch >= MAX_PATH)
        return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);

    char szClassKey[64];
    wsprintfA(szClassKey, "CLSID\\%s", kDemoClsid);
    unique_hkey classKey;
    LONG lError =
        RegCreateKeyExA(HKEY_CLASSES_ROOT, szClassKey, 0, nullptr, 0, KEY_WRITE, nullptr, classKey.put(), nullptr);
    if (lError != ERROR_SUCCESS)
        return FromWin32(lError);
    // The result is not checked: this text only describes the class, and COM does not need it to
    // load the server.
    SetString(classKey.get(), nullptr, "Drovik demonstration shortcut icon handler");
    unique_hkey serverKey;
    lError =
        RegCreateKeyExA(classKey.get(), "InprocServer32", 0, nullptr, 0, KEY_WRITE, nullptr, serverKey.put(), nullptr);
    if (lError != ERROR_SUCCESS)
        return FromWin32(lError);
    // The assignments inside the condition keep the code of the first write that failed, and the
    // second write is skipped after a failure.
    if ((lError = SetString(serverKey.get(), nullptr, szModule)) != ERROR_SUCCESS ||
        (lError = SetString(serverKey.get(), "ThreadingModel", "Apartment")) != ERROR_SUCCESS)
        return FromWin32(lError);

    // The handler entry comes last, once the class can be loaded; a failure further up leaves the
    // current icon handler of shortcuts unchanged.
    unique_hkey handlerKey;
    lError = RegCreateKeyExA(HKEY_CLASSES_ROOT, kIconHandlerKey, 0, nullptr, 0, KEY_WRITE, nullptr, handlerKey.put(),
                             nullptr);
    if (lError != ERROR_SUCCESS)
        return FromWin32(lError);
    return FromWin32(SetString(handlerKey.get(), nullptr, kDemoClsid));
}

// Gives shortcuts back to the shell's shortcut object if they are still ours, and removes
// the class.
STDAPI DllUnregisterServer() {
    unique_hkey handlerKey;
    // If the key cannot be opened, this step is skipped and the class is still removed.
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, kIconHandlerKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, handlerKey.put()) ==
        ERROR_SUCCESS) {
        char szValue[64] = "";
        // One byte is held back so that a value stored without a terminator still ends at the zero
        // set by the initializer.
        DWORD cb = sizeof szValue - 1;
        DWORD dwType = 0;
        // The handler is put back only while the value still names this class, ignoring case. If
        // another handler has taken the place since, its entry stays untouched.
        if (RegQueryValueExA(handlerKey.get(), nullptr, nullptr, &dwType, reinterpret_cast<BYTE*>(szValue), &cb) ==
                ERROR_SUCCESS &&
            dwType == REG_SZ && lstrcmpiA(szValue, kDemoClsid) == 0)
            SetString(handlerKey.get(), nullptr, kShellLinkClsid);
    }

    char szServerKey[80];
    wsprintfA(szServerKey, "CLSID\\%s\\InprocServer32", kDemoClsid);
    // The subkey goes first, because RegDeleteKeyA refuses a key that still has subkeys. A key
    // that is already absent counts as removed, so unregistering twice, or after a partial
    // registration, still succeeds.
    LONG lError = RegDeleteKeyA(HKEY_CLASSES_ROOT, szServerKey);
    if (lError != ERROR_SUCCESS && lError != ERROR_FILE_NOT_FOUND)
        return FromWin32(lError);
    char szClassKey[64];
    wsprintfA(szClassKey, "CLSID\\%s", kDemoClsid);
    lError = RegDeleteKeyA(HKEY_CLASSES_ROOT, szClassKey);
    if (lError != ERROR_SUCCESS && lError != ERROR_FILE_NOT_FOUND)
        return FromWin32(lError);
    return S_OK;
}
