// The object layer, exercised with a dummy class of two faces.
#include <gtest/gtest.h>

#include "tests/support/outer_unknown.h"

#include <windows.h>
#include <oleidl.h>

#include <cstdlib>
#include <new>

#include "com/coclass.h"
#include "com/object.h"
#include "win32/raii.h"

CComModule g_Module;

namespace {

// Allocation failure on demand, for the creators' nothrow allocation.
bool g_bFailNextAllocation = false;

// {0D6A58E4-2B51-4C7E-9A3D-6F1E2C4B8A77}
const CLSID CLSID_Dummy = {0x0D6A58E4, 0x2B51, 0x4C7E, {0x9A, 0x3D, 0x6F, 0x1E, 0x2C, 0x4B, 0x8A, 0x77}};

// What the dummy saw of its own life.
struct DummyLog {
    int nConstructed = 0;
    int nDestroyed = 0;
    LONG nLockCountInConstructor = 0;
    LONG nLockCountInDestructor = 0;
    LONG nRefInConstructor = -1;
} g_log;

class CDummy : public CComObjectRootEx<CComSingleThreadModel>,
               public CComCoClass<CDummy, &CLSID_Dummy>,
               public IPersist,
               public IOleWindow {
public:
    CDummy() noexcept {
        ++g_log.nConstructed;
        g_log.nLockCountInConstructor = g_Module.GetLockCount();
        g_log.nRefInConstructor = m_dwRef;
    }
    ~CDummy() {
        ++g_log.nDestroyed;
        g_log.nLockCountInDestructor = g_Module.GetLockCount();
    }

    BEGIN_COM_MAP(CDummy)
    COM_INTERFACE_ENTRY(IPersist)
    COM_INTERFACE_ENTRY(IOleWindow)
    END_COM_MAP()

    STDMETHOD(GetClassID)(CLSID* p) override {
        *p = CLSID_Dummy;
        return S_OK;
    }
    STDMETHOD(GetWindow)(HWND*) override { return E_NOTIMPL; }
    STDMETHOD(ContextSensitiveHelp)(BOOL) override { return E_NOTIMPL; }
};

LONG LockCount() { return g_Module.GetLockCount(); }

class ObjectTest : public testing::Test {
protected:
    void SetUp() override {
        g_log = DummyLog{};
        m_nLockStart = LockCount();
    }
    void TearDown() override { EXPECT_EQ(LockCount(), m_nLockStart); }
    LONG m_nLockStart = 0;
};

using Creator = CDummy::_CreatorClass;

TEST_F(ObjectTest, StandAloneSharesOneCountAndOneIdentityAcrossFaces) {
    com_ptr<IPersist> pPersist;
    ASSERT_EQ(Creator::CreateInstance(nullptr, IID_IPersist, pPersist.put_void()), S_OK);
    ASSERT_NE(pPersist.get(), nullptr);
    EXPECT_EQ(g_log.nRefInConstructor, 0);
    // The module is locked after the class is built, and stays locked while it lives.
    EXPECT_EQ(g_log.nLockCountInConstructor, m_nLockStart);
    EXPECT_EQ(LockCount(), m_nLockStart + 1);

    com_ptr<IOleWindow> pWindow;
    ASSERT_EQ(pPersist->QueryInterface(IID_IOleWindow, pWindow.put_void()), S_OK);
    EXPECT_NE(static_cast<void*>(pWindow.get()), static_cast<void*>(pPersist.get()));

    // Both faces act on the one count: 2 references now.
    EXPECT_EQ(pWindow->AddRef(), 3u);
    EXPECT_EQ(pPersist->Release(), 2u);

    // IID_IUnknown gives the first face from either face.
    com_ptr<IUnknown> pUnk1, pUnk2;
    ASSERT_EQ(pWindow->QueryInterface(IID_IUnknown, pUnk1.put_void()), S_OK);
    ASSERT_EQ(pPersist->QueryInterface(IID_IUnknown, pUnk2.put_void()), S_OK);
    EXPECT_EQ(pUnk1.get(), pUnk2.get());
    EXPECT_EQ(static_cast<void*>(pUnk1.get()), static_cast<void*>(pPersist.get()));

    void* pv = reinterpret_cast<void*>(1);
    EXPECT_EQ(pPersist->QueryInterface(IID_IClassFactory, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(pPersist->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

    pUnk1.reset();
    pUnk2.reset();
    pWindow.reset();
    EXPECT_EQ(g_log.nDestroyed, 0);
    EXPECT_EQ(pPersist.detach()->Release(), 0u);
    EXPECT_EQ(g_log.nDestroyed, 1);
    // The lock was given back before the class's own clean-up ran.
    EXPECT_EQ(g_log.nLockCountInDestructor, m_nLockStart);
}

TEST_F(ObjectTest, DestructionMarksTheCountSoItCannotReachZeroAgain) {
    static LONG nRefSeen;
    struct Spy : CDummy {
        ~Spy() { nRefSeen = m_dwRef; }
    };
    IPersist* p = nullptr;
    ASSERT_EQ(CComCreator<CComObject<Spy>>::CreateInstance(nullptr, IID_IPersist, reinterpret_cast<void**>(&p)), S_OK);
    p->Release();
    EXPECT_EQ(static_cast<ULONG>(nRefSeen), 0xC0000001u);
}

// Every failed creation leaves nothing behind: no object, no lock, a null result.
TEST_F(ObjectTest, FailedCreationLeavesNothing) {
    struct Case {
        const char* name;
        IUnknown* pOuter;
        IID iid;
        bool bFailAllocation;
        HRESULT hr;
        int nConstructed;
    };
    COuterUnknown outer;
    const Case cases[] = {
        {"stand-alone, unknown interface", nullptr, IID_IClassFactory, false, E_NOINTERFACE, 1},
        {"stand-alone, out of memory", nullptr, IID_IPersist, true, E_OUTOFMEMORY, 0},
        {"aggregated, unknown interface", &outer, IID_IClassFactory, false, E_NOINTERFACE, 1},
        {"aggregated, out of memory", &outer, IID_IUnknown, true, E_OUTOFMEMORY, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_log = DummyLog{};
        void* pv = reinterpret_cast<void*>(1);
        g_bFailNextAllocation = c.bFailAllocation;
        EXPECT_EQ(Creator::CreateInstance(c.pOuter, c.iid, &pv), c.hr);
        g_bFailNextAllocation = false;
        EXPECT_EQ(pv, nullptr);
        EXPECT_EQ(g_log.nConstructed, c.nConstructed);
        EXPECT_EQ(g_log.nDestroyed, c.nConstructed);
        EXPECT_EQ(LockCount(), m_nLockStart);
    }
    EXPECT_EQ(outer.nRef, 1u);

    g_log = DummyLog{};
    EXPECT_EQ(Creator::CreateInstance(nullptr, IID_IPersist, nullptr), E_POINTER);
    EXPECT_EQ(Creator::CreateInstance(&outer, IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(g_log.nConstructed, 0);
}

TEST_F(ObjectTest, AggregateAnswersItsOwnUnknownAndDelegatesTheFacesToTheOuter) {
    COuterUnknown outer;
    IUnknown* pInner = nullptr;
    ASSERT_EQ(Creator::CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&pInner)), S_OK);
    ASSERT_NE(pInner, nullptr);
    EXPECT_NE(pInner, static_cast<IUnknown*>(&outer));
    EXPECT_EQ(g_log.nConstructed, 1);
    EXPECT_EQ(LockCount(), m_nLockStart + 1);
    EXPECT_EQ(outer.nRef, 1u);  // the contained class holds no reference on the outer

    // The inner IUnknown keeps the aggregate's own count.
    EXPECT_EQ(pInner->AddRef(), 2u);
    EXPECT_EQ(pInner->Release(), 1u);

    // A face comes from the contained class; its reference goes to the outer object.
    IPersist* pPersist = nullptr;
    ASSERT_EQ(pInner->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&pPersist)), S_OK);
    EXPECT_EQ(outer.nRef, 2u);
    CLSID clsid = {};
    EXPECT_EQ(pPersist->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_Dummy));

    // AddRef/Release/QueryInterface on a face go to the outer object, unchanged.
    EXPECT_EQ(pPersist->AddRef(), 3u);
    EXPECT_EQ(pPersist->Release(), 2u);
    IUnknown* pUnk = nullptr;
    EXPECT_EQ(pPersist->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pUnk)), S_OK);
    EXPECT_EQ(pUnk, static_cast<IUnknown*>(&outer));
    EXPECT_EQ(outer.nQueries, 1);
    EXPECT_TRUE(IsEqualIID(outer.iidLast, IID_IUnknown));
    void* pv = nullptr;
    EXPECT_EQ(pPersist->QueryInterface(IID_IOleWindow, &pv), E_NOINTERFACE);  // the outer's answer
    EXPECT_EQ(outer.nQueries, 2);
    pUnk->Release();
    pPersist->Release();
    EXPECT_EQ(outer.nRef, 1u);

    // The aggregate's own count decides its life, whatever the outer count is.
    EXPECT_EQ(g_log.nDestroyed, 0);
    EXPECT_EQ(pInner->Release(), 0u);
    EXPECT_EQ(g_log.nDestroyed, 1);
    EXPECT_EQ(g_log.nLockCountInDestructor, m_nLockStart);
    EXPECT_EQ(outer.nRef, 1u);
}

TEST_F(ObjectTest, AggregateCountIsMarkedAtDestruction) {
    static IUnknown* pAggregate;
    static LONG nRefSeen;
    struct Spy : CDummy {
        // The aggregate's base part outlives its contained member's destruction.
        ~Spy() { nRefSeen = static_cast<CComAggObject<Spy>*>(pAggregate)->m_dwRef; }
    };
    COuterUnknown outer;
    ASSERT_EQ(
        CComCreator<CComAggObject<Spy>>::CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&pAggregate)),
        S_OK);
    pAggregate->Release();
    EXPECT_EQ(static_cast<ULONG>(nRefSeen), 0xC0000001u);
}

TEST(ComPtrTest, ReleasesWhatItHoldsWhenOverwrittenAndWhenItGoes) {
    g_log = DummyLog{};
    {
        com_ptr<IPersist> p;
        ASSERT_EQ(CDummy::_CreatorClass::CreateInstance(nullptr, IID_IPersist, p.put_void()), S_OK);
        // Taking the address for a new answer lets the old object go first.
        ASSERT_EQ(CDummy::_CreatorClass::CreateInstance(nullptr, IID_IPersist, p.put_void()), S_OK);
        EXPECT_EQ(g_log.nDestroyed, 1);
        com_ptr<IPersist> q(std::move(p));
        EXPECT_EQ(p.get(), nullptr);
        EXPECT_EQ(g_log.nDestroyed, 1);
        // Moving onto a holder lets its old object go and leaves the source empty.
        com_ptr<IPersist> r;
        ASSERT_EQ(CDummy::_CreatorClass::CreateInstance(nullptr, IID_IPersist, r.put_void()), S_OK);
        r = std::move(q);
        EXPECT_EQ(q.get(), nullptr);
        EXPECT_EQ(g_log.nDestroyed, 2);
    }
    EXPECT_EQ(g_log.nDestroyed, 3);
}

}  // namespace

// The creators allocate with nothrow new; a test can make the next one fail.
void* operator new(size_t cb, const std::nothrow_t&) noexcept {
    if (g_bFailNextAllocation) {
        g_bFailNextAllocation = false;
        return nullptr;
    }
    return malloc(cb != 0 ? cb : 1);
}
