// The class object and the module lock count, seen through the real exports of a freshly
// loaded Drovik.dll.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include "tests/support/outer_unknown.h"

#include <memory>

#include "tests/support/win_support.h"

using drovik_test::kClsidHandler;
using drovik_test::ServerDll;

namespace {

// Each test gets the DLL loaded afresh, in an apartment of its own, so the factory
// cache starts empty and the lock count at 0.
class ClassObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        m_server = std::make_unique<ServerDll>();
        ASSERT_TRUE(m_server->Loaded()) << drovik_test::ServerPath();
    }
    void TearDown() override {
        if (m_server)
            EXPECT_EQ(m_server->DllCanUnloadNow(), S_OK) << "a test left the module locked";
        m_server.reset();
        CoUninitialize();
    }
    com_ptr<IClassFactory> Factory() {
        IClassFactory* p = nullptr;
        EXPECT_EQ(m_server->DllGetClassObject(kClsidHandler, IID_IClassFactory, reinterpret_cast<void**>(&p)), S_OK);
        return com_ptr<IClassFactory>(p);
    }
    HRESULT CanUnload() { return m_server->DllCanUnloadNow(); }

    std::unique_ptr<ServerDll> m_server;
};

TEST_F(ClassObjectTest, LookupArgumentErrors) {
    EXPECT_EQ(CanUnload(), S_OK);
    EXPECT_EQ(m_server->DllGetClassObject(kClsidHandler, IID_IClassFactory, nullptr), E_POINTER);

    void* pv = reinterpret_cast<void*>(1);
    EXPECT_EQ(m_server->DllGetClassObject(CLSID_ShellLink, IID_IClassFactory, &pv), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(CanUnload(), S_OK);

    pv = reinterpret_cast<void*>(1);
    EXPECT_EQ(m_server->DllGetClassObject(kClsidHandler, IID_IPersistFile, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(CanUnload(), S_OK);
}

TEST_F(ClassObjectTest, OneFactoryLocksTheModuleWhileHandedOut) {
    com_ptr<IClassFactory> pFirst = Factory();
    ASSERT_TRUE(pFirst);
    EXPECT_EQ(CanUnload(), S_FALSE);
    com_ptr<IClassFactory> pSecond = Factory();
    EXPECT_EQ(pFirst.get(), pSecond.get());

    IUnknown* pUnk = nullptr;
    ASSERT_EQ(m_server->DllGetClassObject(kClsidHandler, IID_IUnknown, reinterpret_cast<void**>(&pUnk)), S_OK);
    com_ptr<IUnknown> unk(pUnk);
    EXPECT_EQ(static_cast<IUnknown*>(pFirst.get()), pUnk);

    pFirst.reset();
    unk.reset();
    EXPECT_EQ(CanUnload(), S_FALSE);
    pSecond.reset();
    EXPECT_EQ(CanUnload(), S_OK);

    // Still cached: the next lookup hands out the same object again.
    IClassFactory* pRaw = nullptr;
    {
        com_ptr<IClassFactory> pTemp = Factory();
        pRaw = pTemp.get();
    }
    EXPECT_EQ(CanUnload(), S_OK);
    com_ptr<IClassFactory> pAgain = Factory();
    EXPECT_EQ(pAgain.get(), pRaw);
}

TEST_F(ClassObjectTest, FactoryAnswersOnlyItsTwoInterfaces) {
    com_ptr<IClassFactory> pFactory = Factory();
    ASSERT_TRUE(pFactory);
    EXPECT_EQ(pFactory->QueryInterface(IID_IClassFactory, nullptr), E_POINTER);
    void* pv = reinterpret_cast<void*>(1);
    EXPECT_EQ(pFactory->QueryInterface(IID_IPersistFile, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);
    IUnknown* pUnk = nullptr;
    ASSERT_EQ(pFactory->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pUnk)), S_OK);
    EXPECT_EQ(pUnk, static_cast<IUnknown*>(pFactory.get()));
    pUnk->Release();
}

TEST_F(ClassObjectTest, HandlerObjectsHoldTheModule) {
    com_ptr<IClassFactory> pFactory = Factory();
    ASSERT_TRUE(pFactory);
    IExtractIconA* pIcon = nullptr;
    ASSERT_EQ(pFactory->CreateInstance(nullptr, IID_IExtractIconA, reinterpret_cast<void**>(&pIcon)), S_OK);
    com_ptr<IExtractIconA> icon(pIcon);
    pFactory.reset();
    EXPECT_EQ(CanUnload(), S_FALSE);
    icon.reset();
    EXPECT_EQ(CanUnload(), S_OK);
}

TEST_F(ClassObjectTest, CreateInstanceErrorsLeaveNothingBehind) {
    com_ptr<IClassFactory> pFactory = Factory();
    ASSERT_TRUE(pFactory);
    EXPECT_EQ(pFactory->CreateInstance(nullptr, IID_IExtractIconA, nullptr), E_POINTER);

    COuterUnknown outer;
    void* pv = reinterpret_cast<void*>(1);
    EXPECT_EQ(pFactory->CreateInstance(&outer, IID_IPersistFile, &pv), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(outer.nRef, 1u);

    pv = reinterpret_cast<void*>(1);
    EXPECT_EQ(pFactory->CreateInstance(nullptr, IID_IPersist, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);
    pFactory.reset();
    EXPECT_EQ(CanUnload(), S_OK);
}

TEST_F(ClassObjectTest, AggregatedHandlerThroughTheFactory) {
    com_ptr<IClassFactory> pFactory = Factory();
    ASSERT_TRUE(pFactory);
    COuterUnknown outer;
    IUnknown* pInner = nullptr;
    ASSERT_EQ(pFactory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&pInner)), S_OK);
    pFactory.reset();
    EXPECT_EQ(CanUnload(), S_FALSE);

    // A face of the inner object counts on the outer object.
    IPersistFile* pFile = nullptr;
    ASSERT_EQ(pInner->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&pFile)), S_OK);
    EXPECT_EQ(outer.nRef, 2u);
    pFile->Release();
    EXPECT_EQ(outer.nRef, 1u);

    EXPECT_EQ(pInner->Release(), 0u);
    EXPECT_EQ(CanUnload(), S_OK);
}

TEST_F(ClassObjectTest, LockServerCountsExactly) {
    com_ptr<IClassFactory> pFactory = Factory();
    ASSERT_TRUE(pFactory);
    EXPECT_EQ(pFactory->LockServer(TRUE), S_OK);
    EXPECT_EQ(pFactory->LockServer(TRUE), S_OK);
    pFactory.reset();
    EXPECT_EQ(CanUnload(), S_FALSE);

    pFactory = Factory();
    EXPECT_EQ(pFactory->LockServer(FALSE), S_OK);
    pFactory.reset();
    EXPECT_EQ(CanUnload(), S_FALSE);

    pFactory = Factory();
    EXPECT_EQ(pFactory->LockServer(FALSE), S_OK);
    pFactory.reset();
    EXPECT_EQ(CanUnload(), S_OK);

    // An unmatched unlock takes the count below zero, which is not "unloadable" either.
    pFactory = Factory();
    EXPECT_EQ(pFactory->LockServer(FALSE), S_OK);
    pFactory.reset();
    EXPECT_EQ(CanUnload(), S_FALSE);
    pFactory = Factory();
    EXPECT_EQ(pFactory->LockServer(TRUE), S_OK);
    pFactory.reset();
    EXPECT_EQ(CanUnload(), S_OK);
}

// The loader unloads the DLL however many references on its factory are out. Process
// detach gives up the cache's reference only; the client's pointer then points into an
// unloaded image and is never used again (a client that asked DllCanUnloadNow first was
// told S_FALSE). A fresh load starts from scratch.
TEST(ServerLifetime, UnloadWhileAClientHoldsTheFactory) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    {
        ServerDll server;
        ASSERT_TRUE(server.Loaded());
        IClassFactory* pHeld = nullptr;
        ASSERT_EQ(server.DllGetClassObject(kClsidHandler, IID_IClassFactory, reinterpret_cast<void**>(&pHeld)), S_OK);
        EXPECT_EQ(server.DllCanUnloadNow(), S_FALSE);
        // The same DLL loaded a second time is the same module: no detach yet.
        {
            ServerDll again;
            ASSERT_TRUE(again.Loaded());
            EXPECT_EQ(again.DllCanUnloadNow(), S_FALSE);
        }
        IUnknown* pObject = nullptr;
        ASSERT_EQ(pHeld->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&pObject)), S_OK);
        pObject->Release();
        EXPECT_EQ(server.DllCanUnloadNow(), S_FALSE);
    }  // FreeLibrary: process detach with the factory still held
    ServerDll fresh;
    ASSERT_TRUE(fresh.Loaded());
    EXPECT_EQ(fresh.DllCanUnloadNow(), S_OK);
    IClassFactory* pFactory = nullptr;
    ASSERT_EQ(fresh.DllGetClassObject(kClsidHandler, IID_IClassFactory, reinterpret_cast<void**>(&pFactory)), S_OK);
    EXPECT_EQ(fresh.DllCanUnloadNow(), S_FALSE);
    pFactory->Release();
    EXPECT_EQ(fresh.DllCanUnloadNow(), S_OK);
    CoUninitialize();
}

}  // namespace
