// The outer object of the aggregation tests: counts its own references and records the
// queries it is handed; answers nothing but IUnknown.
#pragma once

#include <windows.h>
#include <unknwn.h>

class COuterUnknown : public IUnknown {
public:
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
        ++nQueries;
        iidLast = riid;
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown))
            return E_NOINTERFACE;
        *ppv = this;
        AddRef();
        return S_OK;
    }
    // Lives on the test's stack: the counts are only watched, never act.
    STDMETHOD_(ULONG, AddRef)() override { return ++nRef; }
    STDMETHOD_(ULONG, Release)() override { return --nRef; }

    ULONG nRef = 1;
    int nQueries = 0;
    IID iidLast = {};
};
