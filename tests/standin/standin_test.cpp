// The stand-in previous icon handler, reached the way the product reaches it: registered in
// the prefix's registry and created through CoCreateInstance.
#include "tests/standin/standin.h"

#include <gtest/gtest.h>

#include "win32/raii.h"

#include <string>
#include <thread>

namespace {

using ServerFn = HRESULT(WINAPI*)();

// Looks the export up in the standin.dll already loaded in this process, so registration acts on
// the module instance whose log the tests read. GetModuleHandleW takes no reference, so there is
// nothing to free. A missing export becomes a failed HRESULT, which the callers' comparisons with
// S_OK catch.
HRESULT CallExport(const char* pszName) {
    auto fn =
        reinterpret_cast<ServerFn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"standin.dll"), pszName)));
    return fn ? fn() : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
}

// Returns failures as marker strings, so a failed comparison prints which step went wrong. A null
// pszValue reads the key's default value.
std::string QueryString(const char* pszKey, const char* pszValue) {
    unique_hkey key;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, pszKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return "<no key>";
    // The zeroed buffer is one byte longer than the size passed in cb, so a value stored without
    // its terminator still ends in a NUL.
    char sz[MAX_PATH + 1] = {};
    DWORD cb = MAX_PATH, type = 0;
    if (RegQueryValueExA(key.get(), pszValue, nullptr, &type, reinterpret_cast<BYTE*>(sz), &cb) != ERROR_SUCCESS)
        return "<no value>";
    return type == REG_SZ ? std::string(sz) : "<not REG_SZ>";
}

const char kServerKey[] = "CLSID\\" STANDIN_CLSID_STRING "\\InprocServer32";

class StandInTest : public ::testing::Test {
protected:
    // CoInitialize must give exactly S_OK: S_FALSE would mean that COM was already initialised on
    // this thread. The reset does not clear the live counts, so an object leaked earlier still
    // shows up in TearDown.
    void SetUp() override {
        ASSERT_EQ(S_OK, CoInitialize(nullptr));
        ASSERT_EQ(S_OK, CallExport("DllRegisterServer"));
        StandInReset();
    }
    // Runs after the test body's locals are destroyed, so their com_ptrs have already released.
    // The counts are read while COM is still initialised.
    void TearDown() override {
        EXPECT_EQ(0, StandInLiveObjects());
        EXPECT_EQ(0, StandInOutstandingRefs());
        CoUninitialize();
    }

    // Starts from the defaults, so a test states only what differs; the result replaces the whole
    // configuration, including earlier edits. The plain function pointer accepts only lambdas
    // without captures.
    static void Configure(void (*edit)(StandInConfig&)) {
        StandInConfig config;
        StandInDefaultConfig(&config);
        edit(config);
        StandInConfigure(&config);
    }

    // nOccurrence counts from 0 among calls of this method alone. When there is no such call, the
    // expectation fails without stopping the test and the caller gets a zeroed record.
    static StandInCall Call(StandInMethod method, LONG nOccurrence = 0) {
        StandInCall call{};
        EXPECT_GE(StandInFindCall(method, nOccurrence, &call), 0) << "no call of method " << method;
        return call;
    }
};

TEST_F(StandInTest, RegistersItsOwnPathAndUnregisters) {
    char szPath[MAX_PATH];
    ASSERT_NE(0u, GetModuleFileNameA(GetModuleHandleW(L"standin.dll"), szPath, MAX_PATH));
    EXPECT_EQ(szPath, QueryString(kServerKey, nullptr));
    EXPECT_EQ("Apartment", QueryString(kServerKey, "ThreadingModel"));

    ASSERT_EQ(S_OK, StandInRegisterServerAs("Both"));
    EXPECT_EQ("Both", QueryString(kServerKey, "ThreadingModel"));

    ASSERT_EQ(S_OK, CallExport("DllUnregisterServer"));
    EXPECT_EQ("<no key>", QueryString("CLSID\\" STANDIN_CLSID_STRING, nullptr));
    // With the key gone, COM cannot find the DLL although it is still loaded. The next test's
    // SetUp registers it again.
    com_ptr<IUnknown> unknown;
    EXPECT_EQ(REGDB_E_CLASSNOTREG,
              CoCreateInstance(CLSID_StandIn, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, unknown.put_void()));
    EXPECT_EQ(S_OK, CallExport("DllUnregisterServer"));  // nothing left to remove is no failure
}

// The product's road: create for IUnknown, query both faces, pass calls on, release.
TEST_F(StandInTest, RecordsEveryCallWithItsArgumentsAndAnswersAsConfigured) {
    Configure([](StandInConfig& c) {
        c.hrLoad = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        c.hrGetIconLocation = S_FALSE;
        lstrcpynA(c.szIconFile, "C:\\icons\\shortcut.ico", MAX_PATH);
        c.iIconIndex = -3;
        c.uGilFlags = GIL_PERCLASS | GIL_DONTCACHE;
        c.hrExtract = E_FAIL;
        // An interface ID serves as the class ID here: both are GUIDs, and this one cannot be
        // confused with the default CLSID_StandIn.
        c.clsidClassID = IID_IExtractIconA;
    });
    {
        com_ptr<IUnknown> unknown;
        ASSERT_EQ(S_OK,
                  CoCreateInstance(CLSID_StandIn, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, unknown.put_void()));
        EXPECT_EQ(1, StandInLiveObjects());
        // Creation must leave only the caller's reference; the two queries below raise the sum to
        // 3.
        EXPECT_EQ(1, StandInOutstandingRefs());
        com_ptr<IPersistFile> persist;
        com_ptr<IExtractIconA> extract;
        ASSERT_EQ(S_OK, unknown->QueryInterface(IID_IPersistFile, persist.put_void()));
        ASSERT_EQ(S_OK, unknown->QueryInterface(IID_IExtractIconA, extract.put_void()));
        EXPECT_EQ(3, StandInOutstandingRefs());

        StandInCall create = Call(StandIn_CreateInstance);
        EXPECT_EQ(nullptr, create.pOuter);
        EXPECT_TRUE(IsEqualIID(IID_IUnknown, create.riid));
        EXPECT_EQ(1, create.nObject);
        // Occurrence 1 is the second query, the one for IExtractIconA. This also requires that
        // creation logged no query of its own.
        StandInCall query = Call(StandIn_QueryInterface, 1);
        EXPECT_TRUE(IsEqualIID(IID_IExtractIconA, query.riid));
        EXPECT_EQ(unknown.get(), query.pThis);

        const wchar_t szLink[] = L"C:\\links\\one.lnk";
        EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), persist->Load(szLink, STGM_READ | STGM_SHARE_DENY_NONE));
        StandInCall load = Call(StandIn_Load);
        // The address is compared as well as the text: the call must arrive directly, with the
        // caller's own pointer.
        EXPECT_EQ(szLink, load.pszFileName);
        EXPECT_STREQ(szLink, load.szFileName);
        EXPECT_EQ(DWORD(STGM_READ | STGM_SHARE_DENY_NONE), load.dwMode);
        EXPECT_EQ(persist.get(), load.pThis);

        CLSID clsid = CLSID_NULL;
        EXPECT_EQ(S_OK, persist->GetClassID(&clsid));
        EXPECT_TRUE(IsEqualCLSID(IID_IExtractIconA, clsid));
        EXPECT_EQ(S_FALSE, persist->IsDirty());
        // The caller owns the returned string; this wrapper frees it with the COM task allocator.
        unique_cotaskmem_ptr<OLECHAR> pszCur;
        EXPECT_EQ(S_OK, persist->GetCurFile(pszCur.put()));
        ASSERT_NE(nullptr, pszCur.get());
        EXPECT_STREQ(L"C:\\standin\\current.lnk", pszCur.get());
        EXPECT_EQ(pszCur.get(), Call(StandIn_GetCurFile).pszCurFileWritten);

        char szIcon[8] = "keep";
        int iIndex = 0;
        UINT wFlags = 0;
        // The results are written although the answer is S_FALSE, because bWriteLocation decides
        // that, not the HRESULT. Eight bytes hold seven characters and the NUL, so
        // "C:\icons\shortcut.ico" becomes "C:\icon".
        EXPECT_EQ(S_FALSE, extract->GetIconLocation(GIL_FORSHELL, szIcon, sizeof szIcon, &iIndex, &wFlags));
        EXPECT_STREQ("C:\\icon", szIcon);  // cut to the caller's room
        EXPECT_EQ(-3, iIndex);
        EXPECT_EQ(UINT(GIL_PERCLASS | GIL_DONTCACHE), wFlags);
        StandInCall location = Call(StandIn_GetIconLocation);
        EXPECT_EQ(UINT(GIL_FORSHELL), location.uFlags);
        EXPECT_EQ(szIcon, location.pszIconFile);
        EXPECT_EQ(sizeof szIcon, location.cchMax);
        EXPECT_EQ(&iIndex, location.piIndex);
        EXPECT_EQ(&wFlags, location.pwFlags);
        EXPECT_EQ(extract.get(), location.pThis);

        HICON hLarge = nullptr, hSmall = nullptr;
        const char szFile[] = "C:\\icons\\shortcut.ico";
        // The default bWriteIcons still applies, so both handles are filled in despite E_FAIL.
        // MAKELONG(32, 16) puts the large size in the low word and the small size in the high
        // word.
        EXPECT_EQ(E_FAIL, extract->Extract(szFile, 5, &hLarge, &hSmall, MAKELONG(32, 16)));
        StandInCall ex = Call(StandIn_Extract);
        EXPECT_EQ(szFile, ex.pszFile);
        EXPECT_STREQ(szFile, ex.szFile);
        EXPECT_EQ(5u, ex.nIconIndex);
        EXPECT_EQ(&hLarge, ex.phiconLarge);
        EXPECT_EQ(&hSmall, ex.phiconSmall);
        EXPECT_EQ(UINT(MAKELONG(32, 16)), ex.nIconSize);
        EXPECT_EQ(hLarge, ex.hiconLargeWritten);
        EXPECT_EQ(hSmall, ex.hiconSmallWritten);
        // Each handle belongs to the test and is destroyed at the end of its pass. GetIconInfo
        // creates new bitmaps, which need owners as well.
        for (auto [hIcon, cx] : {std::pair{hLarge, 32L}, std::pair{hSmall, 16L}}) {
            unique_hicon icon(hIcon);
            ICONINFO info{};
            ASSERT_TRUE(GetIconInfo(icon.get(), &info));
            unique_hbitmap colour(info.hbmColor), mask(info.hbmMask);
            BITMAP bm{};
            GetObjectW(colour.get(), sizeof bm, &bm);
            EXPECT_EQ(cx, bm.bmWidth);
        }
        EXPECT_EQ(E_FAIL, extract->Extract(szFile, 0, nullptr, nullptr, 0));  // null results skipped

        EXPECT_EQ(S_OK, persist->Save(nullptr, TRUE));
        EXPECT_EQ(nullptr, Call(StandIn_Save).pszFileName);
        EXPECT_TRUE(Call(StandIn_Save).fRemember);
        EXPECT_EQ(S_OK, persist->SaveCompleted(szLink));
        EXPECT_EQ(szLink, Call(StandIn_SaveCompleted).pszFileName);
    }
    // Every reference given out came back, and nothing more was released.
    EXPECT_EQ(0, StandInLiveObjects());
    EXPECT_EQ(0, StandInOutstandingRefs());
    // S_OK, not S_FALSE, says that the DLL counts nothing that would keep it loaded.
    EXPECT_EQ(S_OK, CallExport("DllCanUnloadNow"));
}

struct InterfaceCase {
    BOOL bPersistFile, bExtractIcon;
};

TEST_F(StandInTest, AnswersOnlyTheConfiguredInterfaces) {
    const InterfaceCase cases[] = {{TRUE, TRUE}, {TRUE, FALSE}, {FALSE, TRUE}, {FALSE, FALSE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "persist " << c.bPersistFile << " extract " << c.bExtractIcon);
        StandInConfig config;
        StandInDefaultConfig(&config);
        config.bPersistFile = c.bPersistFile;
        config.bExtractIcon = c.bExtractIcon;
        StandInConfigure(&config);

        // These pointers release at the end of each pass, so the reference count below starts
        // afresh for every case.
        com_ptr<IUnknown> unknown;
        ASSERT_EQ(S_OK,
                  CoCreateInstance(CLSID_StandIn, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, unknown.put_void()));
        com_ptr<IPersistFile> persist;
        com_ptr<IExtractIconA> extract;
        EXPECT_EQ(c.bPersistFile ? S_OK : E_NOINTERFACE, unknown->QueryInterface(IID_IPersistFile, persist.put_void()));
        EXPECT_EQ(c.bExtractIcon ? S_OK : E_NOINTERFACE,
                  unknown->QueryInterface(IID_IExtractIconA, extract.put_void()));
        EXPECT_EQ(c.bPersistFile != FALSE, persist.get() != nullptr);
        EXPECT_EQ(c.bExtractIcon != FALSE, extract.get() != nullptr);
        // A refused query must add no reference: {TRUE, FALSE} gives 1 + 1 + 0 = 2, and {FALSE,
        // FALSE} leaves 1.
        EXPECT_EQ(1 + (c.bPersistFile ? 1 : 0) + (c.bExtractIcon ? 1 : 0), StandInOutstandingRefs());
    }
    // Configuring does not restart this count, so it covers all four passes.
    EXPECT_EQ(4, StandInObjectsCreated());
}

TEST_F(StandInTest, RefusedCreationLeavesNoObject) {
    Configure([](StandInConfig& c) { c.hrCreateInstance = E_OUTOFMEMORY; });
    com_ptr<IUnknown> unknown;
    EXPECT_EQ(E_OUTOFMEMORY,
              CoCreateInstance(CLSID_StandIn, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, unknown.put_void()));
    EXPECT_EQ(nullptr, unknown.get());
    EXPECT_EQ(0, StandInObjectsCreated());
    // A refused creation is still logged, with the failure it answered.
    EXPECT_EQ(E_OUTOFMEMORY, Call(StandIn_CreateInstance).hr);

    // Restores a successful hrCreateInstance, so the next refusal can come only from the outer
    // object. IID_IUnknown is what COM demands when aggregating, so the interface asked for is not
    // the cause either.
    StandInReset();
    IUnknown* pOuter = reinterpret_cast<IUnknown*>(&unknown);  // never called: aggregation is refused first
    EXPECT_EQ(CLASS_E_NOAGGREGATION,
              CoCreateInstance(CLSID_StandIn, pOuter, CLSCTX_INPROC_SERVER, IID_IUnknown, unknown.put_void()));
    EXPECT_EQ(0, StandInObjectsCreated());
}

// Registered as "Both", a multithreaded apartment gets the object itself, not a proxy.
TEST_F(StandInTest, RegisteredAsBothIsCreatedDirectlyInAMultithreadedApartment) {
    ASSERT_EQ(S_OK, StandInRegisterServerAs("Both"));
    // Starting from E_FAIL makes a step that was never reached count as failed.
    HRESULT hrInit = E_FAIL, hrCreate = E_FAIL, hrCall = E_FAIL;
    const void* pDirect = nullptr;
    // A new thread is needed because SetUp put this one in a single-threaded apartment. Joining at
    // once keeps the captured locals alive and makes the results readable afterwards.
    std::thread([&] {
        hrInit = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        {
            com_ptr<IExtractIconA> extract;
            hrCreate =
                CoCreateInstance(CLSID_StandIn, nullptr, CLSCTX_INPROC_SERVER, IID_IExtractIconA, extract.put_void());
            if (extract.get()) {
                pDirect = extract.get();
                int iIndex = 0;
                UINT wFlags = 0;
                hrCall = extract->GetIconLocation(0, nullptr, 0, &iIndex, &wFlags);
            }
        }
        // The inner scope has released the object by now, which must happen before COM is shut
        // down on this thread.
        if (SUCCEEDED(hrInit))
            CoUninitialize();
    }).join();
    // Puts the "Apartment" registration back before a failed assertion below can end the test.
    EXPECT_EQ(S_OK, CallExport("DllRegisterServer"));
    ASSERT_EQ(S_OK, hrInit);
    ASSERT_EQ(S_OK, hrCreate);
    EXPECT_EQ(S_OK, hrCall);
    EXPECT_EQ(pDirect, Call(StandIn_GetIconLocation).pThis);
}

}  // namespace
