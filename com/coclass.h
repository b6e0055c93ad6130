// Creatable classes: the instance creator that picks the stand-alone or the aggregated
// form, and the class's ties to its class identifier and its registrar script.
#pragma once

#include <new>

#include "com/object.h"

// Creates one object of T1 (a wrapper) and hands out riid of it. On any answer but S_OK
// the object is destroyed at once, so its module lock and everything it built are given back.
template <class T1>
class CComCreator {
public:
    static HRESULT WINAPI CreateInstance(void* pv, REFIID riid, LPVOID* ppvObject) noexcept {
        if (ppvObject == nullptr)
            return E_POINTER;
        *ppvObject = nullptr;
        T1* p = new (std::nothrow) T1(pv);
        if (p == nullptr)
            return E_OUTOFMEMORY;
        HRESULT hr = p->QueryInterface(riid, ppvObject);
        if (hr != S_OK) {
            *ppvObject = nullptr;
            delete p;
        }
        return hr;
    }
};

// The stand-alone creator without an outer object, the aggregating one with it.
template <class T1, class T2>
class CComCreator2 {
public:
    static HRESULT WINAPI CreateInstance(void* pv, REFIID riid, LPVOID* ppvObject) noexcept {
        return pv == nullptr ? T1::CreateInstance(nullptr, riid, ppvObject) : T2::CreateInstance(pv, riid, ppvObject);
    }
};

template <class T, const CLSID* pclsid>
class CComCoClass {
public:
    // The class table's instance creator.
    typedef CComCreator2<CComCreator<CComObject<T>>, CComCreator<CComAggObject<T>>> _CreatorClass;

    // No component categories are registered for the class.
    static const _ATL_CATMAP_ENTRY* GetCategoryMap() noexcept { return nullptr; }
};

// The class's registry updater: runs the registrar script held as REGISTRY resource x.
#define DECLARE_REGISTRY_RESOURCEID(x)                                                                                 \
    static HRESULT WINAPI UpdateRegistry(BOOL bRegister) noexcept {                                                    \
        return g_Module.UpdateRegistryFromResourceD(x, bRegister);                                                     \
    }
