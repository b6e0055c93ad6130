// The class factory that every class of the server hands out: one shared object per
// class, cached by the module, whose reference count is interlocked because every thread
// of the process uses the same factory.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <new>

#include "com/module.h"

class CComClassFactory : public IClassFactory {
public:
    // IUnknown is left to the wrapper (CComObjectCached), which owns the count.
    STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override;
    STDMETHOD(LockServer)(BOOL fLock) override;

    void SetVoid(void* pv) noexcept { m_pfnCreateInstance = reinterpret_cast<_ATL_CREATORFUNC*>(pv); }

protected:
    CComClassFactory() noexcept = default;
    virtual ~CComClassFactory() = default;

    HRESULT InternalQueryInterface(REFIID riid, void** ppvObject) noexcept;
    LONG InternalAddRef() noexcept { return InterlockedIncrement(&m_dwRef); }
    LONG InternalRelease() noexcept { return InterlockedDecrement(&m_dwRef); }

    volatile LONG m_dwRef = 0;
    _ATL_CREATORFUNC* m_pfnCreateInstance = nullptr;
};

// An object that lives in the module's class-factory cache. The cache's own reference
// holds no module lock; the first reference beyond it takes one, and the last one beyond
// it gives it back, so a cached but unused factory never keeps the DLL loaded.
template <class Base>
class CComObjectCached final : public Base {
public:
    STDMETHOD_(ULONG, AddRef)() override {
        LONG l = this->InternalAddRef();
        if (l == 2)
            g_Module.Lock();
        return static_cast<ULONG>(l);
    }
    STDMETHOD_(ULONG, Release)() override {
        LONG l = this->InternalRelease();
        if (l == 0)
            delete this;
        else if (l == 1)
            g_Module.Unlock();
        return static_cast<ULONG>(l);
    }
    STDMETHOD(QueryInterface)(REFIID riid, void** ppvObject) override {
        return this->InternalQueryInterface(riid, ppvObject);
    }

    // Class-factory creator of a class entry: pv is the class's instance creator. The
    // new object's first reference lands in *ppv (the module's cache).
    static HRESULT WINAPI CreateInstance(void* pv, REFIID riid, LPVOID* ppv) noexcept {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        auto* p = new (std::nothrow) CComObjectCached<Base>();
        if (p == nullptr)
            return E_OUTOFMEMORY;
        p->SetVoid(pv);
        // A successful query takes the count from 0 to 1: that first reference is the
        // cache's. A failed one took none, so the object is simply deleted.
        HRESULT hr = p->QueryInterface(riid, ppv);
        if (FAILED(hr))
            delete p;
        return hr;
    }

private:
    ~CComObjectCached() override = default;
};

using CComClassFactoryCreator = CComObjectCached<CComClassFactory>;
