// The module object of an in-process COM server: its handles, lock count, class table
// and the one critical section that guards the first creation of a class factory.
#pragma once

#include <windows.h>
#include <unknwn.h>

extern "C" IMAGE_DOS_HEADER __ImageBase;

// Creates an object: outer IUnknown (or null), requested interface, result address.
typedef HRESULT(WINAPI _ATL_CREATORFUNC)(void* pv, REFIID riid, LPVOID* ppv);
// Runs the class's registrar script: TRUE registers, FALSE unregisters.
typedef HRESULT(WINAPI _ATL_UPDATEREGISTRYFUNC)(BOOL bRegister);
struct _ATL_CATMAP_ENTRY;
typedef const _ATL_CATMAP_ENTRY*(_ATL_CATMAPFUNC)();

// One class of the server. A table of these ends with an entry whose pclsid is null.
struct _ATL_OBJMAP_ENTRY {
    const CLSID* pclsid;
    _ATL_UPDATEREGISTRYFUNC* pfnUpdateRegistry;
    _ATL_CREATORFUNC* pfnGetClassObject;  // class-factory creator: (instance creator, riid, ppv)
    _ATL_CREATORFUNC* pfnCreateInstance;  // instance creator
    IUnknown* pCF;                        // class-factory cache, one reference of its own
    _ATL_CATMAPFUNC* pfnGetCategoryMap;
};

class CComModule {
public:
    // Built with the DLL's static objects, before the entry point runs: the handles are the
    // image's own load address, the lock count 0, the class-object lock ready.
    CComModule() noexcept : m_hInst(reinterpret_cast<HINSTANCE>(&__ImageBase)), m_hInstResource(m_hInst) {
        InitializeCriticalSection(&m_csObjMap);
    }
    ~CComModule() { DeleteCriticalSection(&m_csObjMap); }
    CComModule(const CComModule&) = delete;
    CComModule& operator=(const CComModule&) = delete;

    // Interlocked; both return the new count.
    LONG Lock() noexcept { return InterlockedIncrement(&m_nLockCnt); }
    LONG Unlock() noexcept { return InterlockedDecrement(&m_nLockCnt); }
    LONG GetLockCount() const noexcept { return m_nLockCnt; }

    HINSTANCE GetResourceInstance() const noexcept { return m_hInstResource; }

    // Records the class table (process attach).
    void Init(_ATL_OBJMAP_ENTRY* pObjMap, HINSTANCE hInst) noexcept;
    // Releases every cached class factory (process detach).
    void Term() noexcept;

    // DllGetClassObject: the cached class factory of a class of the table.
    HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) noexcept;

    // Walk the class table: each entry's registry updater and (empty) category map.
    HRESULT RegisterServer(BOOL bRegTypeLib = FALSE, const CLSID* pCLSID = nullptr) noexcept;
    HRESULT UnregisterServer(BOOL bUnRegTypeLib, const CLSID* pCLSID = nullptr) noexcept;

    // Runs the registrar script held as resource nResID of type "REGISTRY" in this module's
    // file, with the "APPID", "Module" and "Module_Raw" replacements.
    HRESULT UpdateRegistryFromResourceD(UINT nResID, BOOL bRegister) noexcept;

private:
    HINSTANCE m_hInst;
    HINSTANCE m_hInstResource;
    volatile LONG m_nLockCnt = 0;
    _ATL_OBJMAP_ENTRY* m_pObjMap = nullptr;
    CRITICAL_SECTION m_csObjMap;
};

// The server's one module object.
extern CComModule g_Module;
