// Many apartments at once on one freshly loaded server: they race the first
// DllGetClassObject, then create, use and release handler objects and lock the server.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/standin_previous.h"
#include "tests/support/win_support.h"
#include "tests/standin/standin.h"

using drovik_test::kClsidHandler;

namespace {

constexpr int kcThreads = 8;
constexpr int kcObjectsPerThread = 150;

// One slot per thread: only its own thread writes it, and the test reads it after the join, so no
// lock is needed. hrLookup starts as E_FAIL, so a thread that gives up early still fails the S_OK
// check.
struct ThreadResult {
    IClassFactory* pFactory = nullptr;  // compared only, after its release
    HRESULT hrLookup = E_FAIL;
    int cCreated = 0;
    int cUsed = 0;
    HRESULT hrFirstFailure = S_OK;
};

void Work(drovik_test::ServerDll& server, std::atomic<bool>& bGo, ThreadResult& result) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        result.hrFirstFailure = E_UNEXPECTED;
        return;
    }
    // Holds the threads back so that their first lookups collide; the acquire load pairs with the
    // test's release store.
    while (!bGo.load(std::memory_order_acquire))
        std::this_thread::yield();
    IClassFactory* pFactory = nullptr;
    result.hrLookup = server.DllGetClassObject(kClsidHandler, IID_IClassFactory, reinterpret_cast<void**>(&pFactory));
    result.pFactory = pFactory;
    if (pFactory != nullptr) {
        for (int n = 0; n < kcObjectsPerThread; ++n) {
            // The lock is taken before each creation and dropped after it on success and failure
            // alike, so one missed or doubled count among the racing threads shows in the final
            // DllCanUnloadNow.
            pFactory->LockServer(TRUE);
            IPersistFile* pFile = nullptr;
            HRESULT hr = pFactory->CreateInstance(nullptr, IID_IPersistFile, reinterpret_cast<void**>(&pFile));
            if (hr == S_OK) {
                ++result.cCreated;
                IExtractIconA* pIcon = nullptr;
                CLSID clsid = CLSID_NULL;
                // GetClassID goes to the previous handler, the stand-in.
                if (pFile->QueryInterface(IID_IExtractIconA, reinterpret_cast<void**>(&pIcon)) == S_OK &&
                    pFile->GetClassID(&clsid) == S_OK && IsEqualCLSID(clsid, CLSID_StandIn))
                    ++result.cUsed;
                // Released outside the condition, because the interface may have been obtained
                // even when the GetClassID check failed.
                if (pIcon != nullptr)
                    pIcon->Release();
                pFile->Release();
            } else if (result.hrFirstFailure == S_OK) {
                result.hrFirstFailure = hr;
            }
            pFactory->LockServer(FALSE);
        }
        pFactory->Release();
    }
    CoUninitialize();
}

TEST(ServerConcurrency, ApartmentsShareOneFactoryAndLeaveTheModuleUnlocked) {
    // Declared before the server, so it is destroyed after it: the previous handler stays in place
    // for as long as the server is loaded.
    drovik_test::StandInAsPreviousHandler standIn;
    ASSERT_EQ(standIn.hrRegister, S_OK);

    drovik_test::ServerDll server;
    ASSERT_TRUE(server.Loaded());
    ASSERT_EQ(server.DllCanUnloadNow(), S_OK);

    std::atomic<bool> bGo{false};
    // Sized in full before any thread starts; growing the vector later would invalidate the
    // references handed to the threads.
    std::vector<ThreadResult> results(kcThreads);
    std::vector<std::thread> threads;
    for (int n = 0; n < kcThreads; ++n)
        threads.emplace_back(Work, std::ref(server), std::ref(bGo), std::ref(results[n]));
    // Only raises the chance of a collision. A thread that arrives late finds bGo already set and
    // does the same work.
    Sleep(50);  // let every thread reach the start line
    bGo.store(true, std::memory_order_release);
    for (auto& t : threads)
        t.join();

    for (const ThreadResult& r : results) {
        EXPECT_EQ(r.hrLookup, S_OK);
        EXPECT_EQ(r.pFactory, results[0].pFactory);
        EXPECT_EQ(r.hrFirstFailure, S_OK);
        EXPECT_EQ(r.cCreated, kcObjectsPerThread);
        EXPECT_EQ(r.cUsed, kcObjectsPerThread);
    }
    // The comparisons with results[0] would also hold if every lookup had returned null.
    EXPECT_NE(results[0].pFactory, nullptr);
    EXPECT_EQ(server.DllCanUnloadNow(), S_OK);
    EXPECT_EQ(StandInObjectsCreated(), kcThreads * kcObjectsPerThread);
    EXPECT_EQ(StandInLiveObjects(), 0);
    EXPECT_EQ(StandInOutstandingRefs(), 0);

    // The factory that won the race is still the cached one.
    IClassFactory* pFactory = nullptr;
    ASSERT_EQ(server.DllGetClassObject(kClsidHandler, IID_IClassFactory, reinterpret_cast<void**>(&pFactory)), S_OK);
    EXPECT_EQ(pFactory, results[0].pFactory);
    pFactory->Release();
    EXPECT_EQ(server.DllCanUnloadNow(), S_OK);
}

}  // namespace
