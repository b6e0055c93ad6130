/*
 * Answers interface queries on a class factory, passes object creation to the creator function
 * stored by SetVoid, and turns LockServer calls into counts on the module's lock.
 */
#include "com/class_factory.h"

HRESULT CComClassFactory::InternalQueryInterface(REFIID riid, void** ppvObject) noexcept {
    if (ppvObject == nullptr)
        return E_POINTER;
    *ppvObject = nullptr;
    if (!InlineIsEqualGUID(riid, IID_IUnknown) && !InlineIsEqualGUID(riid, IID_IClassFactory))
        return E_NOINTERFACE;
    IClassFactory* pThis = this;
    // The virtual AddRef runs the wrapper's version, which takes the module lock when the count
    // reaches 2; InternalAddRef would skip that lock, yet Release would still give it back.
    pThis->AddRef();
    *ppvObject = pThis;
    return S_OK;
}

COM_DECLSPEC_NOTHROW STDMETHODIMP CComClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) {
    if (ppvObject == nullptr)
        return E_POINTER;
    *ppvObject = nullptr;
    // An aggregated object can only be handed to its outer object as its inner IUnknown.
    if (pUnkOuter != nullptr && !InlineIsEqualGUID(riid, IID_IUnknown))
        return CLASS_E_NOAGGREGATION;
    if (m_pfnCreateInstance == nullptr)
        return E_FAIL;
    return m_pfnCreateInstance(pUnkOuter, riid, ppvObject);
}

COM_DECLSPEC_NOTHROW STDMETHODIMP CComClassFactory::LockServer(BOOL fLock) {
    if (fLock)
        g_Module.Lock();
    else
        g_Module.Unlock();
    return S_OK;
}
