// Object roots, thread models and the interface map of the COM object layer.
// A class derives from CComObjectRootEx<ThreadModel> and its interfaces, lists its faces
// between BEGIN_COM_MAP and END_COM_MAP, and is brought to life by one of the wrappers
// (CComObject, CComAggObject, CComContainedObject), which supply IUnknown.
#pragma once

#include <windows.h>
#include <unknwn.h>
#include <climits>

#include "com/module.h"

// Reference counts of objects that live in one apartment: plain arithmetic.
class CComSingleThreadModel {
public:
    static ULONG WINAPI Increment(LONG* p) noexcept { return static_cast<ULONG>(++*p); }
    static ULONG WINAPI Decrement(LONG* p) noexcept { return static_cast<ULONG>(--*p); }
};

// Reference counts of objects that any thread may call: interlocked, full barrier.
class CComMultiThreadModel {
public:
    static ULONG WINAPI Increment(LONG* p) noexcept { return static_cast<ULONG>(InterlockedIncrement(p)); }
    static ULONG WINAPI Decrement(LONG* p) noexcept { return static_cast<ULONG>(InterlockedDecrement(p)); }
};

// One face of a class: its interface identifier and the face's offset in the object.
// A map ends with an entry whose piid is null; the first entry also answers IID_IUnknown.
struct _ATL_INTMAP_ENTRY {
    const IID* piid;
    DWORD_PTR dw;
};

// The count a dying object is given, so that a stray AddRef/Release during destruction
// can never bring it back to 0 and destroy it twice.
constexpr LONG kDestroyedRefCount = -(LONG_MAX / 2);  // 0xC0000001

class CComObjectRootBase {
public:
    CComObjectRootBase() noexcept : m_dwRef(0) {}

    // Looks riid up in the map of pThis. The pointer handed out is AddRef'ed through its own face.
    static HRESULT WINAPI InternalQueryInterface(void* pThis, const _ATL_INTMAP_ENTRY* pEntries, REFIID riid,
                                                 void** ppvObject) noexcept {
        if (ppvObject == nullptr)
            return E_POINTER;
        *ppvObject = nullptr;
        const _ATL_INTMAP_ENTRY* pFound = nullptr;
        if (IsEqualIID(riid, IID_IUnknown)) {
            pFound = pEntries;
        } else {
            for (const _ATL_INTMAP_ENTRY* p = pEntries; p->piid != nullptr; ++p) {
                if (IsEqualIID(*p->piid, riid)) {
                    pFound = p;
                    break;
                }
            }
        }
        if (pFound == nullptr || pFound->piid == nullptr)
            return E_NOINTERFACE;
        IUnknown* pUnk = reinterpret_cast<IUnknown*>(reinterpret_cast<DWORD_PTR>(pThis) + pFound->dw);
        pUnk->AddRef();
        *ppvObject = pUnk;
        return S_OK;
    }

    // A contained object hands its IUnknown calls to the outer object.
    ULONG OuterAddRef() noexcept { return m_pOuterUnknown->AddRef(); }
    ULONG OuterRelease() noexcept { return m_pOuterUnknown->Release(); }
    HRESULT OuterQueryInterface(REFIID riid, void** ppvObject) noexcept {
        return m_pOuterUnknown->QueryInterface(riid, ppvObject);
    }

    // An object keeps a count of its own, or (contained in an aggregate) in its place
    // the outer object's IUnknown, without a reference on it.
    union {
        LONG m_dwRef;
        IUnknown* m_pOuterUnknown;
    };
};

template <class ThreadModel>
class CComObjectRootEx : public CComObjectRootBase {
public:
    typedef ThreadModel _ThreadModel;
    ULONG InternalAddRef() noexcept { return _ThreadModel::Increment(&m_dwRef); }
    ULONG InternalRelease() noexcept { return _ThreadModel::Decrement(&m_dwRef); }
};

// Offset of the face `base` inside an object of class `derived` (8: any non-null address).
#define offsetofclass(base, derived)                                                                                   \
    (reinterpret_cast<DWORD_PTR>(static_cast<base*>(reinterpret_cast<derived*>(8))) - 8)

// The interface map. The first entry is the object's identity (IID_IUnknown answers it).
// The class's own IUnknown stays abstract: the wrapper in which it lives provides it.
#define BEGIN_COM_MAP(x)                                                                                               \
public:                                                                                                                \
    typedef x _ComMapClass;                                                                                            \
    IUnknown* _GetRawUnknown() noexcept {                                                                              \
        return reinterpret_cast<IUnknown*>(reinterpret_cast<DWORD_PTR>(this) + _GetEntries()->dw);                     \
    }                                                                                                                  \
    HRESULT _InternalQueryInterface(REFIID riid, void** ppvObject) noexcept {                                          \
        return InternalQueryInterface(this, _GetEntries(), riid, ppvObject);                                           \
    }                                                                                                                  \
    static const _ATL_INTMAP_ENTRY* WINAPI _GetEntries() noexcept {                                                    \
        static const _ATL_INTMAP_ENTRY _entries[] = {
#define COM_INTERFACE_ENTRY_IID(iid, x) {&(iid), offsetofclass(x, _ComMapClass)},
#define COM_INTERFACE_ENTRY(x) COM_INTERFACE_ENTRY_IID(IID_##x, x)

#define END_COM_MAP()                                                                                                  \
    { nullptr, 0 }                                                                                                     \
    }                                                                                                                  \
    ;                                                                                                                  \
    return _entries;                                                                                                   \
    }                                                                                                                  \
    STDMETHOD(QueryInterface)(REFIID riid, void** ppvObject) = 0;                                                      \
    STDMETHOD_(ULONG, AddRef)() = 0;                                                                                   \
    STDMETHOD_(ULONG, Release)() = 0;

// The stand-alone form: the class with a count of its own, shared by all its faces.
// It holds one module lock from construction to destruction.
template <class Base>
class CComObject : public Base {
public:
    typedef Base _BaseClass;
    explicit CComObject(void* = nullptr) noexcept { g_Module.Lock(); }
    // The class's own clean-up (its destructor) runs after the module lock is given back.
    virtual ~CComObject() {
        this->m_dwRef = kDestroyedRefCount;
        g_Module.Unlock();
    }
    CComObject(const CComObject&) = delete;
    CComObject& operator=(const CComObject&) = delete;

    STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
    STDMETHOD_(ULONG, Release)() override {
        ULONG l = this->InternalRelease();
        if (l == 0)
            delete this;
        return l;
    }
    STDMETHOD(QueryInterface)(REFIID riid, void** ppvObject) override {
        return this->_InternalQueryInterface(riid, ppvObject);
    }
};

// The class inside an aggregate: every IUnknown call on any of its faces goes to the outer
// object. It keeps no count; the outer IUnknown sits in its place, unreferenced.
template <class Base>
class CComContainedObject : public Base {
public:
    typedef Base _BaseClass;
    explicit CComContainedObject(void* pv) noexcept { this->m_pOuterUnknown = static_cast<IUnknown*>(pv); }
    CComContainedObject(const CComContainedObject&) = delete;
    CComContainedObject& operator=(const CComContainedObject&) = delete;

    STDMETHOD_(ULONG, AddRef)() override { return this->OuterAddRef(); }
    STDMETHOD_(ULONG, Release)() override { return this->OuterRelease(); }
    STDMETHOD(QueryInterface)(REFIID riid, void** ppvObject) override {
        return this->OuterQueryInterface(riid, ppvObject);
    }
};

// The aggregated form: an IUnknown of its own (the inner, non-delegating one) with its own
// count, holding the class as a contained object. It holds one module lock while it lives.
template <class contained>
class CComAggObject : public IUnknown, public CComObjectRootEx<typename contained::_ThreadModel> {
public:
    typedef contained _BaseClass;
    explicit CComAggObject(void* pv) noexcept : m_contained(pv) { g_Module.Lock(); }
    // The contained class's clean-up (a member's destructor) runs after the unlock.
    virtual ~CComAggObject() {
        this->m_dwRef = kDestroyedRefCount;
        g_Module.Unlock();
    }
    CComAggObject(const CComAggObject&) = delete;
    CComAggObject& operator=(const CComAggObject&) = delete;

    STDMETHOD(QueryInterface)(REFIID riid, void** ppvObject) override {
        if (ppvObject == nullptr)
            return E_POINTER;
        *ppvObject = nullptr;
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppvObject = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return m_contained._InternalQueryInterface(riid, ppvObject);
    }
    STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
    STDMETHOD_(ULONG, Release)() override {
        ULONG l = this->InternalRelease();
        if (l == 0)
            delete this;
        return l;
    }

    CComContainedObject<contained> m_contained;
};
