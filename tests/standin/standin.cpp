// The stand-in previous icon handler. It stands for a component outside the product, so it
// has its own few COM helpers and nothing of the product's com/ layer, on purpose: a fault in
// the product's object wrappers or owners must not hide itself by being on both sides of a test.
#include "tests/standin/standin.h"

#include <new>
#include <vector>

// The linker places this symbol at the module's load address, so its address serves as this DLL's
// own instance handle in MakeIcon and in the registration.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

// ---- process-wide state, guarded by g_lock ------------------------------------------

SRWLOCK g_lock = SRWLOCK_INIT;

// Holds g_lock for the length of a scope. Slim reader/writer locks are not recursive: code that
// holds a Guard must not call CurrentConfig, Record or anything else that takes one, or the thread
// deadlocks.
class Guard {
public:
    Guard() { AcquireSRWLockExclusive(&g_lock); }
    ~Guard() { ReleaseSRWLockExclusive(&g_lock); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
};

// The braces zero the whole structure first, so a setting not assigned below is off or empty: no
// file is swapped in, no other list file is read, and bNullIDList is false.
StandInConfig MakeDefaultConfig() {
    StandInConfig config{};
    config.bPersistFile = TRUE;
    config.bExtractIcon = TRUE;
    config.hrCreateInstance = S_OK;
    config.hrGetClassID = S_OK;
    config.clsidClassID = CLSID_StandIn;
    // S_FALSE is how IsDirty says "unchanged"; S_OK would mean there is something to save.
    config.hrIsDirty = S_FALSE;
    config.hrLoad = S_OK;
    config.hrSave = S_OK;
    config.hrSaveCompleted = S_OK;
    config.hrGetCurFile = S_OK;
    lstrcpynW(config.szCurFile, L"C:\\standin\\current.lnk", MAX_PATH);
    config.hrGetIconLocation = S_OK;
    config.bWriteLocation = TRUE;
    lstrcpynA(config.szIconFile, "C:\\standin\\icons.dll", MAX_PATH);
    config.iIconIndex = 7;
    config.uGilFlags = GIL_PERINSTANCE;
    config.hrExtract = S_OK;
    config.bWriteIcons = TRUE;
    config.bShellLinkW = TRUE;
    config.bShellLinkA = TRUE;
    config.hrGetIDList = S_OK;
    return config;
}

StandInConfig g_config = MakeDefaultConfig();
std::vector<StandInCall>* g_pLog = nullptr;  // made on first use: no static constructor order to mind
// Object numbers start again at 1 after StandInReset, so an object that outlives a reset can share
// its number with a newer one.
LONG g_nLastObject = 0;
LONG g_cObjectsCreated = 0;
// This counter and the two after it change by interlocked operations, without g_lock. StandInReset
// leaves them alone, so an object created before a reset and released after it still balances.
volatile LONG g_cLiveObjects = 0;
volatile LONG g_cOutstandingRefs = 0;
volatile LONG g_cServerLocks = 0;

// Hands out a copy, so a method works from one consistent set of answers even if another thread
// reconfigures meanwhile, and the lock is free again by the time the method calls Record.
StandInConfig CurrentConfig() {
    Guard guard;
    return g_config;
}

// Called when a method has its result, so the log is in order of completion, not of entry. The
// catch keeps an allocation failure from crossing the COM boundary into the caller.
void Record(const StandInCall& call) {
    Guard guard;
    try {
        if (!g_pLog)
            g_pLog = new std::vector<StandInCall>();
        g_pLog->push_back(call);
    } catch (...) {
        // A call that cannot be recorded shows up as missing from the log.
    }
}

// Keeps the text itself in the log, since the caller's pointer may be stale when the log is read.
// The destination must hold STANDIN_MAX_TEXT characters; a null source gives an empty text.
template <class Char>
void CopyText(Char* pDest, const Char* pSrc) {
    if (!pSrc) {
        pDest[0] = 0;
        return;
    }
    size_t n = 0;
    // Testing n + 1 keeps the last place for the terminator, so longer text is cut to
    // STANDIN_MAX_TEXT - 1 characters.
    for (; n + 1 < STANDIN_MAX_TEXT && pSrc[n]; ++n)
        pDest[n] = pSrc[n];
    pDest[n] = 0;
}

// A solid blue icon of 16 or 32 pixels, so a caller can tell the stand-in's icons from anyone else's.
HICON MakeIcon(int cx) {
    // Both buffers are sized for 32 pixels; a larger cx would run past their ends.
    BYTE colour[32 * 32 * 4];
    BYTE mask[32 * 32 / 8] = {};  // rows of 16-bit words; 0: opaque
    // Four bytes per pixel: 4096 bytes for 32 pixels, 1024 for 16.
    const size_t cb = static_cast<size_t>(cx) * cx * 4;
    for (size_t i = 0; i < cb; i += 4) {
        colour[i + 0] = 0xC0;  // B
        colour[i + 1] = 0x40;  // G
        colour[i + 2] = 0x10;  // R
        colour[i + 3] = 0xFF;  // A
    }
    // The caller owns the icon and must destroy it; the result is null when creation fails.
    return CreateIcon(reinterpret_cast<HINSTANCE>(&__ImageBase), cx, cx, 1, 32, mask, colour);
}

// The item-identifier list of a shortcut file, as a shortcut object reads it: the size at
// offset 76 announces the list at offset 78 when byte 20 bit 0 is set. False when there is
// none, or when the file holds fewer bytes than announced. Like a list the shortcut object
// hands out, the copy holds the whole items that lie within the list, then a size of 0.
bool ReadIdList(const WCHAR* pszFile, std::vector<BYTE>& list) {
    // Emptied first, so a file that cannot be read does not leave the list of an earlier load
    // behind.
    list.clear();
    HANDLE hFile =
        CreateFileW(pszFile, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return false;
    // Room for the 78 bytes before the list and the longest list a 16-bit size can announce, 65535
    // bytes. Anything beyond that in the file is not read.
    std::vector<BYTE> data(78 + 0xFFFF);
    DWORD cbTotal = 0;
    // ReadFile may return less than asked, so reading goes on until it delivers 0 bytes or the
    // buffer is full. cbRead starts at 1 only to enter the loop.
    for (DWORD cbRead = 1; cbRead != 0 && cbTotal < data.size(); cbTotal += cbRead) {
        if (!ReadFile(hFile, data.data() + cbTotal, static_cast<DWORD>(data.size()) - cbTotal, &cbRead, nullptr))
            break;
    }
    CloseHandle(hFile);
    // The length is tested first, so bytes 20, 76 and 77 are known to come from the file, and the
    // subtraction of 78 below cannot wrap.
    if (cbTotal < 78 || (data[20] & 0x01) == 0)
        return false;
    // Little-endian: bytes 0x34 0x12 give 0x1234, which is 4660.
    const DWORD cbList = data[76] | (data[77] << 8);
    // A file of 100 bytes has 22 left for the list; an announced size of 30 is refused.
    if (cbList > cbTotal - 78)
        return false;
    const BYTE* const pbList = data.data() + 78;
    DWORD ib = 0;
    // Each item begins with a 16-bit size that includes those two bytes. Take a 22-byte list with
    // an item of 20 and then a size of 0: ib moves to 20, the 0 ends the walk, and 20 bytes are
    // kept.
    while (ib + 2 <= cbList) {
        const DWORD cbItem = pbList[ib] | (pbList[ib + 1] << 8);
        // A size below 2 cannot cover its own field, and 0 would keep the loop in place for good.
        // An item reaching past the list is dropped along with whatever follows it.
        if (cbItem < 2 || ib + cbItem > cbList)
            break;
        ib += cbItem;
    }
    list.assign(pbList, pbList + ib);
    // The end marker is written here rather than copied, so a list returned with true is at least
    // two bytes long and properly ended even if the file's own marker was absent.
    list.push_back(0);
    list.push_back(0);
    return true;
}

// ---- the object -----------------------------------------------------------------------

// IShellLinkW or IShellLinkA of the object: its IUnknown is the object's, GetIDList the
// object's, and the rest refuses.
template <class Owner, class Link, class Char, class FindData>
class CLinkFace final : public Link {
public:
    // Only binds the reference: the owner passes itself while still under construction, so nothing
    // may be called on it here. The face is a member of its owner, so it needs no count of its own
    // to keep the owner alive.
    explicit CLinkFace(Owner& owner) : m_owner(owner) {}
    CLinkFace(const CLinkFace&) = delete;
    CLinkFace& operator=(const CLinkFace&) = delete;

    // Forwarding to the owner keeps COM's identity rule: asking either link face for IUnknown
    // gives the same pointer as asking the object itself.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return m_owner.QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return m_owner.AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return m_owner.Release(); }

    // Passes its own address along, so the log shows whether the wide or the narrow face was
    // called.
    STDMETHODIMP GetIDList(PIDLIST_ABSOLUTE* ppidl) override { return m_owner.GetIDList(this, ppidl); }
    STDMETHODIMP GetPath(Char*, int, FindData*, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP SetIDList(PCIDLIST_ABSOLUTE) override { return E_NOTIMPL; }
    STDMETHODIMP GetDescription(Char*, int) override { return E_NOTIMPL; }
    STDMETHODIMP SetDescription(const Char*) override { return E_NOTIMPL; }
    STDMETHODIMP GetWorkingDirectory(Char*, int) override { return E_NOTIMPL; }
    STDMETHODIMP SetWorkingDirectory(const Char*) override { return E_NOTIMPL; }
    STDMETHODIMP GetArguments(Char*, int) override { return E_NOTIMPL; }
    STDMETHODIMP SetArguments(const Char*) override { return E_NOTIMPL; }
    STDMETHODIMP GetHotkey(WORD*) override { return E_NOTIMPL; }
    STDMETHODIMP SetHotkey(WORD) override { return E_NOTIMPL; }
    STDMETHODIMP GetShowCmd(int*) override { return E_NOTIMPL; }
    STDMETHODIMP SetShowCmd(int) override { return E_NOTIMPL; }
    STDMETHODIMP GetIconLocation(Char*, int, int*) override { return E_NOTIMPL; }
    STDMETHODIMP SetIconLocation(const Char*, int) override { return E_NOTIMPL; }
    STDMETHODIMP SetRelativePath(const Char*, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Resolve(HWND, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP SetPath(const Char*) override { return E_NOTIMPL; }

private:
    Owner& m_owner;
};

// One previous-handler object. The logged methods share a pattern: Begin fills in a record, the
// current configuration supplies the answer, and Record stores both. The two link interfaces are
// members, not bases: as bases, their identically declared GetIDList would share one override that
// could not tell which face was called.
class CStandIn final : public IPersistFile, public IExtractIconA {
public:
    // The reference count starts at 0, so the creator must call AddRef before anything can release
    // the object.
    explicit CStandIn(LONG nObject) : m_linkW(*this), m_linkA(*this), m_nObject(nObject) {
        InterlockedIncrement(&g_cLiveObjects);
    }
    ~CStandIn() { InterlockedDecrement(&g_cLiveObjects); }
    CStandIn(const CStandIn&) = delete;
    CStandIn& operator=(const CStandIn&) = delete;

    // IUnknown (one count for both faces; the IPersistFile face is the identity)
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        StandInCall call = Begin(StandIn_QueryInterface, this);
        call.riid = riid;
        call.ppvObject = ppv;
        call.hr = DoQueryInterface(riid, ppv);
        Record(call);
        return call.hr;
    }
    STDMETHODIMP_(ULONG) AddRef() override {
        // Reference calls are not logged, only totalled across all objects, so a test can check
        // that the total returns to 0.
        InterlockedIncrement(&g_cOutstandingRefs);
        return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
    }
    STDMETHODIMP_(ULONG) Release() override {
        InterlockedDecrement(&g_cOutstandingRefs);
        // The new count is kept in a local because the object's members are gone after the delete.
        LONG cRef = InterlockedDecrement(&m_cRef);
        if (cRef == 0)
            delete this;
        return static_cast<ULONG>(cRef);
    }

    // IPersist / IPersistFile
    STDMETHODIMP GetClassID(CLSID* pClassID) override {
        StandInCall call = Begin(StandIn_GetClassID, static_cast<IPersistFile*>(this));
        call.pClassID = pClassID;
        StandInConfig config = CurrentConfig();
        call.hr = config.hrGetClassID;
        // A null pointer is tolerated: the configured result is still returned, and nothing is
        // written.
        if (SUCCEEDED(call.hr) && pClassID)
            *pClassID = config.clsidClassID;
        Record(call);
        return call.hr;
    }
    STDMETHODIMP IsDirty() override {
        StandInCall call = Begin(StandIn_IsDirty, static_cast<IPersistFile*>(this));
        call.hr = CurrentConfig().hrIsDirty;
        Record(call);
        return call.hr;
    }
    STDMETHODIMP Load(LPCOLESTR pszFileName, DWORD dwMode) override {
        StandInCall call = Begin(StandIn_Load, static_cast<IPersistFile*>(this));
        call.pszFileName = pszFileName;
        CopyText(call.szFileName, pszFileName);
        call.dwMode = dwMode;
        StandInConfig config = CurrentConfig();
        // Replaces the file being loaded before its list is read below, so the list comes from the
        // new content while a caller that read the path earlier saw the old one. The setting is
        // cleared after one attempt, whether or not the move succeeded; bSwapped records which.
        if (config.szSwapInFile[0] && pszFileName) {
            call.bSwapped = MoveFileExW(config.szSwapInFile, pszFileName, MOVEFILE_REPLACE_EXISTING);
            ClearSwapInFile();
        }
        // A configured list file takes precedence over the name passed in. The list is read even
        // when hrLoad is a failure, and an unreadable file does not change what Load returns; it
        // shows only in GetIDList.
        m_bList = ReadIdList(config.szListFile[0] ? config.szListFile : pszFileName ? pszFileName : L"", m_list);
        call.hr = config.hrLoad;
        Record(call);
        return call.hr;
    }
    STDMETHODIMP Save(LPCOLESTR pszFileName, BOOL fRemember) override {
        StandInCall call = Begin(StandIn_Save, static_cast<IPersistFile*>(this));
        call.pszFileName = pszFileName;
        CopyText(call.szFileName, pszFileName);
        call.fRemember = fRemember;
        call.hr = CurrentConfig().hrSave;
        Record(call);
        return call.hr;
    }
    STDMETHODIMP SaveCompleted(LPCOLESTR pszFileName) override {
        StandInCall call = Begin(StandIn_SaveCompleted, static_cast<IPersistFile*>(this));
        call.pszFileName = pszFileName;
        CopyText(call.szFileName, pszFileName);
        call.hr = CurrentConfig().hrSaveCompleted;
        Record(call);
        return call.hr;
    }
    STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName) override {
        StandInCall call = Begin(StandIn_GetCurFile, static_cast<IPersistFile*>(this));
        call.ppszFileName = ppszFileName;
        StandInConfig config = CurrentConfig();
        call.hr = config.hrGetCurFile;
        if (SUCCEEDED(call.hr) && ppszFileName) {
            // Counts the terminator: the default path has 22 characters, so 23 times 2 gives 46
            // bytes. The caller frees the block with CoTaskMemFree.
            size_t cb = (static_cast<size_t>(lstrlenW(config.szCurFile)) + 1) * sizeof(WCHAR);
            auto psz = static_cast<LPOLESTR>(CoTaskMemAlloc(cb));
            if (psz) {
                CopyMemory(psz, config.szCurFile, cb);
            } else {
                // Running out of memory overrides the configured success, and the caller gets a
                // null pointer.
                call.hr = E_OUTOFMEMORY;
            }
            *ppszFileName = psz;
            call.pszCurFileWritten = psz;
        }
        Record(call);
        return call.hr;
    }

    // IExtractIconA
    STDMETHODIMP GetIconLocation(UINT uFlags, PSTR pszIconFile, UINT cchMax, int* piIndex,
                                 UINT* pwFlags) noexcept override {
        StandInCall call = Begin(StandIn_GetIconLocation, static_cast<IExtractIconA*>(this));
        call.uFlags = uFlags;
        call.pszIconFile = pszIconFile;
        call.cchMax = cchMax;
        call.piIndex = piIndex;
        call.pwFlags = pwFlags;
        StandInConfig config = CurrentConfig();
        call.hr = config.hrGetIconLocation;
        // Writing depends on bWriteLocation, not on the result, so a test can have a failing call
        // that fills the outputs or a successful one that leaves them untouched.
        if (config.bWriteLocation) {
            // The copy is cut to fit and terminated: with cchMax 10, the default path arrives as
            // its first 9 characters.
            if (pszIconFile && cchMax > 0)
                lstrcpynA(pszIconFile, config.szIconFile, static_cast<int>(cchMax));
            if (piIndex)
                *piIndex = config.iIconIndex;
            if (pwFlags)
                *pwFlags = config.uGilFlags;
        }
        Record(call);
        return call.hr;
    }
    STDMETHODIMP Extract(PCSTR pszFile, UINT nIconIndex, HICON* phiconLarge, HICON* phiconSmall,
                         UINT nIconSize) noexcept override {
        StandInCall call = Begin(StandIn_Extract, static_cast<IExtractIconA*>(this));
        call.pszFile = pszFile;
        CopyText(call.szFile, pszFile);
        call.nIconIndex = nIconIndex;
        call.phiconLarge = phiconLarge;
        call.phiconSmall = phiconSmall;
        call.nIconSize = nIconSize;
        StandInConfig config = CurrentConfig();
        call.hr = config.hrExtract;
        // Also independent of the result. The sizes are fixed at 32 and 16 whatever nIconSize asks
        // for, and either pointer may be null on its own.
        if (config.bWriteIcons) {
            if (phiconLarge)
                call.hiconLargeWritten = *phiconLarge = MakeIcon(32);
            if (phiconSmall)
                call.hiconSmallWritten = *phiconSmall = MakeIcon(16);
        }
        Record(call);
        return call.hr;
    }

    // IShellLinkW / IShellLinkA
    HRESULT GetIDList(const void* pThis, PIDLIST_ABSOLUTE* ppidl) {
        // Here pThis is the link face that was called, not the object.
        StandInCall call = Begin(StandIn_GetIDList, pThis);
        if (!ppidl) {
            call.hr = E_POINTER;
            Record(call);
            return call.hr;
        }
        *ppidl = nullptr;
        StandInConfig config = CurrentConfig();
        call.hr = config.hrGetIDList;
        // With bNullIDList set, the configured success is returned with a null list.
        if (SUCCEEDED(call.hr) && !config.bNullIDList) {
            if (!m_bList) {
                // No list was found by the last Load, or there was no Load yet: S_FALSE replaces
                // the configured success, and the pointer stays null.
                call.hr = S_FALSE;
            } else if (void* pv = CoTaskMemAlloc(m_list.size())) {
                // The caller gets its own block, to be freed with CoTaskMemFree, so a later Load
                // that replaces m_list does not affect it.
                CopyMemory(pv, m_list.data(), m_list.size());
                *ppidl = static_cast<PIDLIST_ABSOLUTE>(pv);
                call.pidlWritten = pv;
            } else {
                call.hr = E_OUTOFMEMORY;
            }
        }
        Record(call);
        return call.hr;
    }

    // The factory's own query for the creator's interface: not a call of the caller's.
    HRESULT QueryUnlogged(REFIID riid, void** ppv) { return DoQueryInterface(riid, ppv); }

private:
    // The record starts zeroed, so fields that do not belong to the method read as 0 or null in
    // the log.
    StandInCall Begin(StandInMethod method, const void* pThis) const {
        StandInCall call{};
        call.method = method;
        call.nObject = m_nObject;
        call.pThis = pThis;
        return call;
    }

    // Reads the configuration at each query, so an interface can be switched off while objects
    // exist. IUnknown has no switch. The casts matter: each interface has its own table of
    // methods, and the pointer stored must be the one for the interface asked for.
    HRESULT DoQueryInterface(REFIID riid, void** ppv) {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        StandInConfig config = CurrentConfig();
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = static_cast<IPersistFile*>(this);
        } else if (config.bPersistFile && (IsEqualIID(riid, IID_IPersistFile) || IsEqualIID(riid, IID_IPersist))) {
            *ppv = static_cast<IPersistFile*>(this);
        } else if (config.bExtractIcon && IsEqualIID(riid, IID_IExtractIconA)) {
            *ppv = static_cast<IExtractIconA*>(this);
        } else if (config.bShellLinkW && IsEqualIID(riid, IID_IShellLinkW)) {
            *ppv = static_cast<IShellLinkW*>(&m_linkW);
        } else if (config.bShellLinkA && IsEqualIID(riid, IID_IShellLinkA)) {
            *ppv = static_cast<IShellLinkA*>(&m_linkA);
        } else {
            // Leaves the output null and the count unchanged.
            return E_NOINTERFACE;
        }
        // One call serves whichever face was chosen, because they share the object's count.
        AddRef();
        return S_OK;
    }

    // Changes the shared configuration, not the copy Load is holding. It takes g_lock itself, so
    // the caller must not hold it.
    static void ClearSwapInFile() {
        Guard guard;
        g_config.szSwapInFile[0] = 0;
    }

    CLinkFace<CStandIn, IShellLinkW, WCHAR, WIN32_FIND_DATAW> m_linkW;
    CLinkFace<CStandIn, IShellLinkA, CHAR, WIN32_FIND_DATAA> m_linkA;
    std::vector<BYTE> m_list;  // what the last Load read
    bool m_bList = false;
    volatile LONG m_cRef = 0;
    const LONG m_nObject;
};

// ---- the class factory: one static object, its references do not keep the DLL ----------

class CStandInFactory final : public IClassFactory {
public:
    // Adds no reference, since the factory is a static object that is not freed by its count.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory))
            return E_NOINTERFACE;
        *ppv = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    // Fixed answers: AddRef and Release change nothing, and Release does not report 0, so no
    // caller is told that the factory is gone.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP CreateInstance(IUnknown* pOuter, REFIID riid, void** ppv) override {
        StandInCall call{};
        call.method = StandIn_CreateInstance;
        call.pThis = static_cast<IClassFactory*>(this);
        call.pOuter = pOuter;
        call.riid = riid;
        call.ppvObject = ppv;
        // Refused calls are logged as well; their object number stays 0, as it is filled in only
        // once an object exists.
        call.hr = DoCreateInstance(pOuter, riid, ppv, &call.nObject);
        Record(call);
        return call.hr;
    }
    // Not logged; the lock count matters only to DllCanUnloadNow.
    STDMETHODIMP LockServer(BOOL fLock) override {
        if (fLock) {
            InterlockedIncrement(&g_cServerLocks);
        } else {
            InterlockedDecrement(&g_cServerLocks);
        }
        return S_OK;
    }

private:
    static HRESULT DoCreateInstance(IUnknown* pOuter, REFIID riid, void** ppv, LONG* pnObject) {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (pOuter)
            return CLASS_E_NOAGGREGATION;
        // A configured failure returns before a number is used up. A success code other than S_OK
        // is kept and returned at the end if the query succeeds.
        HRESULT hr = CurrentConfig().hrCreateInstance;
        if (FAILED(hr))
            return hr;
        LONG nObject;
        {
            // This inner scope frees the lock before the query below, which takes it again through
            // CurrentConfig.
            Guard guard;
            nObject = ++g_nLastObject;
            ++g_cObjectsCreated;
        }
        auto pObject = new (std::nothrow) CStandIn(nObject);
        if (!pObject)
            return E_OUTOFMEMORY;
        *pnObject = nObject;
        // A temporary reference around the query. On success the count goes 1, 2, 1 and the caller
        // holds the remaining one; on failure it goes 1, 0 and Release deletes the object.
        pObject->AddRef();
        HRESULT hrQuery = pObject->QueryUnlogged(riid, ppv);
        pObject->Release();
        return FAILED(hrQuery) ? hrQuery : hr;
    }
};

CStandInFactory g_factory;

// ---- registration ----------------------------------------------------------------------

class Key {
public:
    Key() = default;
    ~Key() {
        if (m_hKey)
            RegCloseKey(m_hKey);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // For one opening call per Key: a second would overwrite the first handle, which would then
    // stay open.
    HKEY* Out() { return &m_hKey; }
    HKEY Get() const { return m_hKey; }

private:
    HKEY m_hKey = nullptr;
};

const char kClassKey[] = "CLSID\\" STANDIN_CLSID_STRING;

// A null name sets the key's default value. The size includes the terminator, as REG_SZ data
// should: "Apartment" is stored as 10 bytes.
LONG SetString(HKEY hKey, const char* pszName, const char* pszValue) {
    return RegSetValueExA(hKey, pszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(pszValue),
                          static_cast<DWORD>(lstrlenA(pszValue) + 1));
}

// Registry functions return plain Win32 codes; access denied, 5, becomes 0x80070005.
HRESULT FromWin32(LONG e) { return HRESULT_FROM_WIN32(static_cast<unsigned long>(e)); }

}  // namespace

// ---- exports ---------------------------------------------------------------------------

STANDIN_API void WINAPI StandInDefaultConfig(StandInConfig* pConfig) {
    // Touches no shared state, so it needs no lock; the active configuration stays as it is.
    if (pConfig)
        *pConfig = MakeDefaultConfig();
}

// Restores the default answers, empties the log and restarts the numbering in one locked step.
// Objects still alive stay valid and answer from the defaults from then on.
STANDIN_API void WINAPI StandInReset() {
    Guard guard;
    g_config = MakeDefaultConfig();
    if (g_pLog)
        g_pLog->clear();
    g_nLastObject = 0;
    g_cObjectsCreated = 0;
}

// Replaces the whole configuration, so a caller that wants to change one answer should start from
// StandInDefaultConfig. The log is kept.
STANDIN_API void WINAPI StandInConfigure(const StandInConfig* pConfig) {
    if (!pConfig)
        return;
    Guard guard;
    g_config = *pConfig;
}

STANDIN_API LONG WINAPI StandInCallCount() {
    Guard guard;
    return g_pLog ? static_cast<LONG>(g_pLog->size()) : 0;
}

STANDIN_API BOOL WINAPI StandInGetCall(LONG nIndex, StandInCall* pCall) {
    Guard guard;
    // Outside the log's range the result is FALSE and the caller's record is left unchanged.
    if (!pCall || !g_pLog || nIndex < 0 || static_cast<size_t>(nIndex) >= g_pLog->size())
        return FALSE;
    *pCall = (*g_pLog)[static_cast<size_t>(nIndex)];
    return TRUE;
}

// Returns the log index of the given occurrence, counted from 0, or -1. With Load, Save, Load in
// the log, occurrence 1 of Load is at index 2 and occurrence 2 gives -1. The copy is optional, so
// a caller may ask only for the position.
STANDIN_API LONG WINAPI StandInFindCall(StandInMethod method, LONG nOccurrence, StandInCall* pCall) {
    Guard guard;
    if (!g_pLog)
        return -1;
    for (size_t i = 0; i < g_pLog->size(); ++i) {
        if ((*g_pLog)[i].method != method)
            continue;
        // Each match before the wanted one uses up one count; the match that finds the count at 0
        // is the answer.
        if (nOccurrence-- > 0)
            continue;
        if (pCall)
            *pCall = (*g_pLog)[i];
        return static_cast<LONG>(i);
    }
    return -1;
}

STANDIN_API LONG WINAPI StandInLiveObjects() { return g_cLiveObjects; }
STANDIN_API LONG WINAPI StandInOutstandingRefs() { return g_cOutstandingRefs; }
STANDIN_API LONG WINAPI StandInObjectsCreated() {
    Guard guard;
    return g_cObjectsCreated;
}

STANDIN_API HRESULT WINAPI StandInRegisterServerAs(const char* pszThreadingModel) {
    if (!pszThreadingModel)
        return E_POINTER;
    char szPath[MAX_PATH];
    DWORD cch = GetModuleFileNameA(reinterpret_cast<HMODULE>(&__ImageBase), szPath, MAX_PATH);
    // A path too long for the buffer is cut and reported as MAX_PATH, so that length is refused
    // rather than registering a truncated path.
    if (cch == 0 || cch >= MAX_PATH)
        return E_FAIL;

    Key classKey;
    LONG e = RegCreateKeyExA(HKEY_CLASSES_ROOT, kClassKey, 0, nullptr, 0, KEY_WRITE, nullptr, classKey.Out(), nullptr);
    if (e != ERROR_SUCCESS)
        return FromWin32(e);
    e = SetString(classKey.Get(), nullptr, "Stand-in previous icon handler");
    if (e != ERROR_SUCCESS)
        return FromWin32(e);

    // Created beneath classKey, which must therefore still be open here.
    Key serverKey;
    e = RegCreateKeyExA(classKey.Get(), "InprocServer32", 0, nullptr, 0, KEY_WRITE, nullptr, serverKey.Out(), nullptr);
    if (e != ERROR_SUCCESS)
        return FromWin32(e);
    // The default value of InprocServer32 is the path COM loads the server from.
    e = SetString(serverKey.Get(), nullptr, szPath);
    if (e != ERROR_SUCCESS)
        return FromWin32(e);
    e = SetString(serverKey.Get(), "ThreadingModel", pszThreadingModel);
    return e == ERROR_SUCCESS ? S_OK : FromWin32(e);
}

STDAPI DllRegisterServer() { return StandInRegisterServerAs("Apartment"); }

STDAPI DllUnregisterServer() {
    LONG e = RegDeleteTreeA(HKEY_CLASSES_ROOT, kClassKey);
    // A key that is already absent counts as success, so unregistering twice does no harm.
    return (e == ERROR_SUCCESS || e == ERROR_FILE_NOT_FOUND) ? S_OK : FromWin32(e);
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualCLSID(rclsid, CLSID_StandIn))
        return CLASS_E_CLASSNOTAVAILABLE;
    // The pointer handed out refers to the static factory, so it is valid only while this DLL
    // stays loaded.
    return g_factory.QueryInterface(riid, ppv);
}

// A held factory pointer does not count here: only living objects and LockServer calls keep the
// DLL in memory.
STDAPI DllCanUnloadNow() { return (g_cLiveObjects == 0 && g_cServerLocks == 0) ? S_OK : S_FALSE; }
