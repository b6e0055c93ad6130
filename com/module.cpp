#include "com/module.h"

#include <string>

#include "com/registrar.h"
#include "com/win32_error.h"

namespace {

bool ClassMatches(const _ATL_OBJMAP_ENTRY& entry, const CLSID* pCLSID) noexcept {
    return pCLSID == nullptr || InlineIsEqualGUID(*entry.pclsid, *pCLSID);
}

// The server registers no component categories; a class that declared some would be
// registered only in part, so it is refused rather than half-installed.
HRESULT CheckNoCategories(const _ATL_OBJMAP_ENTRY& entry) noexcept {
    if (entry.pfnGetCategoryMap != nullptr && entry.pfnGetCategoryMap() != nullptr)
        return E_NOTIMPL;
    return S_OK;
}

}  // namespace

void CComModule::Init(_ATL_OBJMAP_ENTRY* pObjMap, HINSTANCE hInst) noexcept {
    m_pObjMap = pObjMap;
    if (hInst != nullptr) {
        m_hInst = hInst;
        m_hInstResource = hInst;
    }
}

void CComModule::Term() noexcept {
    if (m_pObjMap == nullptr)
        return;
    for (_ATL_OBJMAP_ENTRY* pEntry = m_pObjMap; pEntry->pclsid != nullptr; ++pEntry) {
        if (pEntry->pCF != nullptr) {
            IUnknown* pCF = pEntry->pCF;
            pEntry->pCF = nullptr;
            pCF->Release();
        }
    }
}

HRESULT CComModule::GetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) noexcept {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (m_pObjMap == nullptr)
        return CLASS_E_CLASSNOTAVAILABLE;
    for (_ATL_OBJMAP_ENTRY* pEntry = m_pObjMap; pEntry->pclsid != nullptr; ++pEntry) {
        if (pEntry->pfnGetClassObject == nullptr || !InlineIsEqualGUID(rclsid, *pEntry->pclsid))
            continue;
        HRESULT hr = S_OK;
        // Read without the lock first: once the factory exists every caller takes the
        // fast path, and the lock only decides who creates it.
        if (*static_cast<IUnknown* volatile*>(&pEntry->pCF) == nullptr) {
            EnterCriticalSection(&m_csObjMap);
            if (pEntry->pCF == nullptr) {
                IUnknown* pCF = nullptr;
                hr = pEntry->pfnGetClassObject(reinterpret_cast<void*>(pEntry->pfnCreateInstance), IID_IUnknown,
                                               reinterpret_cast<void**>(&pCF));
                if (SUCCEEDED(hr))
                    InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&pEntry->pCF), pCF);
            }
            LeaveCriticalSection(&m_csObjMap);
        }
        if (pEntry->pCF != nullptr)
            return pEntry->pCF->QueryInterface(riid, ppv);
        return FAILED(hr) ? hr : E_UNEXPECTED;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CComModule::RegisterServer(BOOL bRegTypeLib, const CLSID* pCLSID) noexcept {
    if (bRegTypeLib)
        return E_NOTIMPL;  // the server carries no type library
    if (m_pObjMap == nullptr)
        return S_OK;
    for (_ATL_OBJMAP_ENTRY* pEntry = m_pObjMap; pEntry->pclsid != nullptr; ++pEntry) {
        if (!ClassMatches(*pEntry, pCLSID))
            continue;
        HRESULT hr = pEntry->pfnUpdateRegistry(TRUE);
        if (FAILED(hr))
            return hr;
        hr = CheckNoCategories(*pEntry);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT CComModule::UnregisterServer(BOOL bUnRegTypeLib, const CLSID* pCLSID) noexcept {
    if (bUnRegTypeLib)
        return E_NOTIMPL;
    if (m_pObjMap == nullptr)
        return S_OK;
    for (_ATL_OBJMAP_ENTRY* pEntry = m_pObjMap; pEntry->pclsid != nullptr; ++pEntry) {
        if (!ClassMatches(*pEntry, pCLSID))
            continue;
        HRESULT hr = CheckNoCategories(*pEntry);
        if (FAILED(hr))
            return hr;
        hr = pEntry->pfnUpdateRegistry(FALSE);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT CComModule::UpdateRegistryFromResourceD(UINT nResID, BOOL bRegister) noexcept {
    try {
        CRegObject ro;
        HRESULT hr = ro.AddReplacement(L"APPID", L"");
        if (FAILED(hr))
            return hr;

        // The path in its UTF-16 form from here to the registry: a folder whose name the ANSI
        // code page cannot spell registers like any other.
        wchar_t szModule[MAX_PATH];
        DWORD cchModule = GetModuleFileNameW(m_hInst, szModule, MAX_PATH);
        if (cchModule == 0)
            return HResultFromError(GetLastError());
        if (cchModule == MAX_PATH)
            return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);

        // The script puts the path inside single quotes, where a doubled quote stands for one.
        std::wstring strModule;
        for (wchar_t ch : std::wstring(szModule, cchModule)) {
            strModule += ch;
            if (ch == L'\'')
                strModule += L'\'';
        }
        hr = ro.AddReplacement(L"Module", strModule.c_str());
        if (FAILED(hr))
            return hr;
        // On purpose Module_Raw gets the quote-doubled text as well, not ATL's raw path: the
        // server has always offered these two, and its script uses only %MODULE%.
        hr = ro.AddReplacement(L"Module_Raw", strModule.c_str());
        if (FAILED(hr))
            return hr;

        return bRegister ? ro.ResourceRegister(szModule, nResID, L"REGISTRY")
                         : ro.ResourceUnregister(szModule, nResID, L"REGISTRY");
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}
