// The shortcut icon handler in a real COM runtime under a throwaway registry: its creation,
// the previous handler it finds and wraps, Load's verdicts and the blocked icon.
#include <gtest/gtest.h>

#include "tests/support/outer_unknown.h"

#include <windows.h>
#include <shlobj.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "win32/raii.h"
#include "handler/event_throttle.h"
#include "handler/guids.h"
#include "handler/icon_handler_key.h"
#include "tests/support/link_files.h"
#include "shortcuts/windows_shortcuts.h"
#include "handler/txt_icon_shl_ext.h"
#include "tests/standin/standin.h"

// The program is the module: its resources hold the blocked icons.
CComModule g_Module;

// The handler's state as its tests see it (the class makes this its one friend): the previous
// handler's two pointers, which no interface shows, and the two flags the faces act on. Outside the anonymous namespace: the friend is ::CTxtIconShlExtState.
struct CTxtIconShlExtState {
    explicit CTxtIconShlExtState(IPersistFile* p)
        : m_pOldExtractIcon(static_cast<CTxtIconShlExt*>(p)->m_pOldExtractIcon),
          m_pOldPersistFile(static_cast<CTxtIconShlExt*>(p)->m_pOldPersistFile),
          m_bNoOldHandler(static_cast<CTxtIconShlExt*>(p)->m_bNoOldHandler),
          m_bBlocked(static_cast<CTxtIconShlExt*>(p)->m_bBlocked) {}
    const CTxtIconShlExtState* operator->() const { return this; }

    const com_ptr<IExtractIconA>& m_pOldExtractIcon;
    const com_ptr<IPersistFile>& m_pOldPersistFile;
    const BOOL& m_bNoOldHandler;
    const BOOL& m_bBlocked;
};

namespace {

constexpr char kszShellLinkString[] = "{00021401-0000-0000-C000-000000000046}";

// ---- registry of the prefix -------------------------------------------------------------

LONG SetOldIconHandler(DWORD dwType, const void* pv, DWORD cb) {
    unique_hkey key;
    LONG e = RegCreateKeyExA(HKEY_CLASSES_ROOT, kszIconHandlerKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(),
                             nullptr);
    if (e != ERROR_SUCCESS)
        return e;
    return RegSetValueExA(key.get(), kszOldIconHandler, 0, dwType, static_cast<const BYTE*>(pv), cb);
}

LONG SetOldIconHandler(const std::string& text) {
    return SetOldIconHandler(REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

void DeleteOldIconHandler() {
    unique_hkey key;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, kszIconHandlerKey, 0, KEY_SET_VALUE, key.put()) == ERROR_SUCCESS)
        RegDeleteValueA(key.get(), kszOldIconHandler);
}

// The icon-handler key as a fresh prefix has it: the shell's shortcut object, nothing saved.
void RestoreIconHandlerKey() {
    unique_hkey key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, kszIconHandlerKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(),
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(kszShellLinkString),
                   sizeof kszShellLinkString);
    RegDeleteValueA(key.get(), kszOldIconHandler);
}

HRESULT RegisterStandIn(const char* pszThreadingModel = "Apartment") {
    return StandInRegisterServerAs(pszThreadingModel);
}

void ConfigureStandIn(void (*edit)(StandInConfig&)) {
    StandInConfig config;
    StandInDefaultConfig(&config);
    edit(config);
    StandInConfigure(&config);
}

int CallsOf(StandInMethod method) {
    int n = 0;
    while (StandInFindCall(method, n, nullptr) >= 0)
        ++n;
    return n;
}

bool QueriedFor(REFIID riid) {
    StandInCall call;
    for (LONG n = 0; StandInFindCall(StandIn_QueryInterface, n, &call) >= 0; ++n)
        if (IsEqualIID(call.riid, riid))
            return true;
    return false;
}

// ---- the handler -------------------------------------------------------------------------

CTxtIconShlExtState Handler(IPersistFile* p) { return CTxtIconShlExtState(p); }
CTxtIconShlExtState Handler(const com_ptr<IPersistFile>& p) { return CTxtIconShlExtState(p.get()); }

// Whether the object answers as a blocked one, seen as the shell sees it: GetIconLocation
// gives the blocked icon (index 0, GIL_NOTFILENAME | GIL_DONTCACHE) without asking the
// previous handler. Only for objects expected blocked: on any other the call is passed on
// and logged.
bool AnswersAsBlocked(IPersistFile* p) {
    com_ptr<IExtractIconA> pExtract;
    if (FAILED(p->QueryInterface(IID_IExtractIconA, pExtract.put_void())))
        return false;
    const int cBefore = CallsOf(StandIn_GetIconLocation);
    int iIndex = -1;
    UINT uFlags = 0;
    return pExtract->GetIconLocation(0, nullptr, 0, &iIndex, &uFlags) == S_OK && iIndex == 0 && uFlags == 0x18u &&
           CallsOf(StandIn_GetIconLocation) == cBefore;
}
bool AnswersAsBlocked(const com_ptr<IPersistFile>& p) { return AnswersAsBlocked(p.get()); }

// Whether the object has no previous handler, seen as the shell sees it: an operation that
// would be passed on answers E_NOTIMPL, and no previous handler is asked.
bool AnswersWithoutPreviousHandler(IPersistFile* p) {
    const int cBefore = CallsOf(StandIn_GetClassID);
    CLSID clsid = CLSID_NULL;
    return p->GetClassID(&clsid) == E_NOTIMPL && CallsOf(StandIn_GetClassID) == cBefore;
}
bool AnswersWithoutPreviousHandler(const com_ptr<IPersistFile>& p) { return AnswersWithoutPreviousHandler(p.get()); }

HRESULT CreateHandler(com_ptr<IPersistFile>& p) {
    return CTxtIconShlExt::_CreatorClass::CreateInstance(nullptr, IID_IPersistFile, p.put_void());
}

com_ptr<IExtractIconA> ExtractFace(IPersistFile* p) {
    com_ptr<IExtractIconA> pExtract;
    p->QueryInterface(IID_IExtractIconA, pExtract.put_void());
    return pExtract;
}
com_ptr<IExtractIconA> ExtractFace(const com_ptr<IPersistFile>& p) { return ExtractFace(p.get()); }

// ---- icons -------------------------------------------------------------------------------

struct Pixel {
    BYTE b, g, r, a;
};

// The colour image of an icon, top row first.
struct IconImage {
    int cx = 0, cy = 0;
    std::vector<Pixel> pixels;
    Pixel At(int x, int y) const { return pixels[static_cast<size_t>(y) * cx + x]; }
};

IconImage ReadIcon(HICON hicon) {
    IconImage image;
    ICONINFO info = {};
    if (!GetIconInfo(hicon, &info))
        return image;
    unique_hbitmap colour(info.hbmColor), mask(info.hbmMask);
    BITMAP bm = {};
    GetObject(colour.get(), sizeof bm, &bm);
    image.cx = bm.bmWidth;
    image.cy = bm.bmHeight;
    image.pixels.resize(static_cast<size_t>(image.cx) * image.cy);
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = image.cx;
    bi.bmiHeader.biHeight = -image.cy;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    unique_screen_dc dc(GetDC(nullptr));
    if (GetDIBits(dc.get(), colour.get(), 0, image.cy, image.pixels.data(), &bi, DIB_RGB_COLORS) != image.cy)
        image.pixels.clear();
    return image;
}

// The blocked icon at its size: the red sign above the middle (the sign's white bar runs
// through the middle itself) and a see-through corner. The corner tells the two
// resources apart: transparent black in the large image, white at alpha 1 in the small one.
enum class Source { Large209, Small206 };

void ExpectBlockedIcon(HICON hicon, int cxExpected, Source source) {
    ASSERT_NE(hicon, nullptr);
    const IconImage image = ReadIcon(hicon);
    ASSERT_EQ(image.cx, cxExpected);
    ASSERT_EQ(image.cy, cxExpected);
    ASSERT_FALSE(image.pixels.empty());
    const Pixel red = image.At(cxExpected * 48 / 100, cxExpected * 40 / 100);
    EXPECT_GT(red.r, 180);
    EXPECT_LT(red.g, 60);
    EXPECT_LT(red.b, 80);
    EXPECT_EQ(red.a, 255);
    const Pixel corner = image.At(0, 0);
    if (source == Source::Large209) {
        EXPECT_EQ(corner.a, 0);
        EXPECT_EQ(corner.r + corner.g + corner.b, 0);
    } else {
        EXPECT_EQ(corner.a, 1);
        EXPECT_EQ(corner.r, 255);
    }
}

// ---- fixture -----------------------------------------------------------------------------

// Each test: COM on this thread, the stand-in registered and named as the previous handler,
// a clean call log. Afterwards every object is gone: none of the stand-in's, no reference
// on it, and the module lock count back where it started.
class HandlerTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        ASSERT_EQ(RegisterStandIn(), S_OK);
        ASSERT_EQ(SetOldIconHandler(STANDIN_CLSID_STRING), ERROR_SUCCESS);
        StandInReset();
        m_nLockStart = g_Module.GetLockCount();
    }
    void TearDown() override {
        RestoreIconHandlerKey();
        EXPECT_EQ(StandInLiveObjects(), 0);
        EXPECT_EQ(StandInOutstandingRefs(), 0);
        EXPECT_EQ(g_Module.GetLockCount(), m_nLockStart);
        CoUninitialize();
    }

    // A forwarding handler over a fresh stand-in.
    com_ptr<IPersistFile> Forwarding() {
        com_ptr<IPersistFile> p;
        EXPECT_EQ(CreateHandler(p), S_OK);
        EXPECT_NE(p.get(), nullptr);
        if (p != nullptr)
            EXPECT_FALSE(Handler(p)->m_bNoOldHandler);
        return p;
    }

    LONG m_nLockStart = 0;
    TempFolder m_folder;
};

// ---- creation, identity, counts ----------------------------------------------------------

TEST_F(HandlerTest, StandAloneCreationWrapsOnePreviousHandlerAndAnswersExactlyTwoFaces) {
    com_ptr<IPersistFile> pPersist;
    ASSERT_EQ(CreateHandler(pPersist), S_OK);
    EXPECT_EQ(g_Module.GetLockCount(), m_nLockStart + 1);

    // The previous handler: created once with IID_IUnknown and no outer object, asked for
    // IExtractIconA before IPersistFile, its creation reference let go.
    const CTxtIconShlExtState pHandler = Handler(pPersist);
    EXPECT_FALSE(pHandler->m_bNoOldHandler);
    EXPECT_FALSE(pHandler->m_bBlocked);
    EXPECT_EQ(StandInObjectsCreated(), 1);
    EXPECT_EQ(StandInLiveObjects(), 1);
    EXPECT_EQ(StandInOutstandingRefs(), 2);
    StandInCall create;
    ASSERT_GE(StandInFindCall(StandIn_CreateInstance, 0, &create), 0);
    EXPECT_EQ(create.pOuter, nullptr);
    EXPECT_TRUE(IsEqualIID(create.riid, IID_IUnknown));
    StandInCall qi0, qi1;
    const LONG nQi0 = StandInFindCall(StandIn_QueryInterface, 0, &qi0);
    const LONG nQi1 = StandInFindCall(StandIn_QueryInterface, 1, &qi1);
    ASSERT_GE(nQi0, 0);
    ASSERT_GT(nQi1, nQi0);
    EXPECT_TRUE(IsEqualIID(qi0.riid, IID_IExtractIconA));
    EXPECT_TRUE(IsEqualIID(qi1.riid, IID_IPersistFile));

    // Faces and identity.
    com_ptr<IExtractIconA> pExtract = ExtractFace(pPersist);
    ASSERT_NE(pExtract.get(), nullptr);
    com_ptr<IUnknown> pUnkA, pUnkB;
    ASSERT_EQ(pExtract->QueryInterface(IID_IUnknown, pUnkA.put_void()), S_OK);
    ASSERT_EQ(pPersist->QueryInterface(IID_IUnknown, pUnkB.put_void()), S_OK);
    EXPECT_EQ(pUnkA.get(), pUnkB.get());
    EXPECT_EQ(static_cast<void*>(pUnkA.get()), static_cast<void*>(pPersist.get()));
    com_ptr<IPersistFile> pPersist2;
    ASSERT_EQ(pExtract->QueryInterface(IID_IPersistFile, pPersist2.put_void()), S_OK);
    EXPECT_EQ(pPersist2.get(), pPersist.get());
    for (const IID* piid : {&IID_IPersist, &IID_IExtractIconW, &IID_IClassFactory}) {
        void* pv = reinterpret_cast<void*>(1);
        EXPECT_EQ(pPersist->QueryInterface(*piid, &pv), E_NOINTERFACE);
        EXPECT_EQ(pv, nullptr);
    }
    EXPECT_EQ(pPersist->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

    // One count for both faces: pPersist, pUnkA, pUnkB, pPersist2, pExtract.
    EXPECT_EQ(pExtract->AddRef(), 6u);
    EXPECT_EQ(pPersist->Release(), 5u);
    pUnkA.reset();
    pUnkB.reset();
    pPersist2.reset();
    pExtract.reset();
    EXPECT_EQ(StandInLiveObjects(), 1);
    EXPECT_EQ(pPersist.detach()->Release(), 0u);

    // Gone: the previous handler with it, and the module lock.
    EXPECT_EQ(StandInLiveObjects(), 0);
    EXPECT_EQ(StandInOutstandingRefs(), 0);
    EXPECT_EQ(g_Module.GetLockCount(), m_nLockStart);
}

TEST_F(HandlerTest, AggregatedCreationCountsOnTheOuterObjectFromTheFaces) {
    COuterUnknown outer;
    IUnknown* pInner = nullptr;
    ASSERT_EQ(CTxtIconShlExt::_CreatorClass::CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&pInner)),
              S_OK);
    ASSERT_NE(pInner, nullptr);
    EXPECT_EQ(g_Module.GetLockCount(), m_nLockStart + 1);
    EXPECT_EQ(StandInLiveObjects(), 1);
    EXPECT_EQ(outer.nRef, 1u);

    IPersistFile* pPersist = nullptr;
    ASSERT_EQ(pInner->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&pPersist)), S_OK);
    EXPECT_EQ(outer.nRef, 2u);
    EXPECT_FALSE(Handler(pPersist)->m_bNoOldHandler);
    IExtractIconA* pExtract = nullptr;
    ASSERT_EQ(pPersist->QueryInterface(IID_IExtractIconA, reinterpret_cast<void**>(&pExtract)), E_NOINTERFACE)
        << "a face's query goes to the outer object, which answers only IUnknown";
    IUnknown* pUnk = nullptr;
    ASSERT_EQ(pPersist->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pUnk)), S_OK);
    EXPECT_EQ(pUnk, static_cast<IUnknown*>(&outer));
    EXPECT_EQ(outer.nRef, 3u);
    pUnk->Release();
    EXPECT_EQ(pPersist->AddRef(), 3u);
    EXPECT_EQ(pPersist->Release(), 2u);
    EXPECT_EQ(pPersist->Release(), 1u);

    // The aggregate's own count is untouched by the faces and alone ends its life.
    EXPECT_EQ(pInner->AddRef(), 2u);
    EXPECT_EQ(pInner->Release(), 1u);
    EXPECT_EQ(StandInLiveObjects(), 1);
    EXPECT_EQ(pInner->Release(), 0u);
    EXPECT_EQ(StandInLiveObjects(), 0);
    EXPECT_EQ(outer.nRef, 1u);
}

TEST_F(HandlerTest, FailedCreationGivesEverythingBack) {
    void* pv = reinterpret_cast<void*>(1);
    EXPECT_EQ(CTxtIconShlExt::_CreatorClass::CreateInstance(nullptr, IID_IPersist, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);
    // The previous handler was made during construction and let go with the object.
    EXPECT_EQ(StandInObjectsCreated(), 1);
    EXPECT_EQ(StandInLiveObjects(), 0);
    EXPECT_EQ(g_Module.GetLockCount(), m_nLockStart);

    COuterUnknown outer;
    pv = reinterpret_cast<void*>(1);
    EXPECT_EQ(CTxtIconShlExt::_CreatorClass::CreateInstance(&outer, IID_IClassFactory, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(StandInObjectsCreated(), 2);
    EXPECT_EQ(StandInLiveObjects(), 0);
    EXPECT_EQ(outer.nRef, 1u);

    // No result address: nothing is built at all.
    EXPECT_EQ(CTxtIconShlExt::_CreatorClass::CreateInstance(nullptr, IID_IPersistFile, nullptr), E_POINTER);
    EXPECT_EQ(CTxtIconShlExt::_CreatorClass::CreateInstance(&outer, IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(StandInObjectsCreated(), 2);
}

// A previous handler that cannot be made or lacks a face leaves the object without one, and
// the object holds exactly the references it took.
TEST_F(HandlerTest, UnusablePreviousHandlerLeavesTheObjectWithoutOne) {
    struct Case {
        const char* name;
        void (*configure)(StandInConfig&);
        bool bQueriedPersistFile;
        LONG nRefsWhileAlive;  // on the stand-in, after construction
    };
    const Case cases[] = {
        {"creation refused", [](StandInConfig& c) { c.hrCreateInstance = E_OUTOFMEMORY; }, false, 0},
        {"neither face", [](StandInConfig& c) { c.bExtractIcon = c.bPersistFile = FALSE; }, false, 0},
        {"IPersistFile only", [](StandInConfig& c) { c.bExtractIcon = FALSE; }, false, 0},
        {"IExtractIconA only", [](StandInConfig& c) { c.bPersistFile = FALSE; }, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandInReset();
        ConfigureStandIn(c.configure);
        com_ptr<IPersistFile> p;
        ASSERT_EQ(CreateHandler(p), S_OK);
        const CTxtIconShlExtState pHandler = Handler(p);
        EXPECT_TRUE(AnswersWithoutPreviousHandler(p));
        EXPECT_EQ(QueriedFor(IID_IPersistFile), c.bQueriedPersistFile);
        EXPECT_EQ(StandInOutstandingRefs(), c.nRefsWhileAlive);
        EXPECT_EQ(pHandler->m_pOldExtractIcon != nullptr, c.nRefsWhileAlive == 1);
        EXPECT_EQ(pHandler->m_pOldPersistFile.get(), nullptr);
        p.reset();
        EXPECT_EQ(StandInLiveObjects(), 0);
        EXPECT_EQ(StandInOutstandingRefs(), 0);
    }
}

// Without a previous handler every operation but IUnknown's refuses, touching nothing.
// Wine's own shortcut object answers no IExtractIconA, so with the default class the
// object is in that state too.
TEST_F(HandlerTest, WithoutPreviousHandlerEveryOperationIsNotImplemented) {
    struct Case {
        const char* name;
        void (*setup)();
    };
    const Case cases[] = {
        {"stand-in without faces",
         [] { ConfigureStandIn([](StandInConfig& c) { c.bExtractIcon = c.bPersistFile = FALSE; }); }},
        {"Wine's CLSID_ShellLink", [] { DeleteOldIconHandler(); }},
    };
    const std::wstring path = m_folder.Write(L"blocked.lnk", LinkKind::Blocked);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandInReset();
        c.setup();
        com_ptr<IPersistFile> p;
        ASSERT_EQ(CreateHandler(p), S_OK);
        const CTxtIconShlExtState pHandler = Handler(p);
        ASSERT_TRUE(AnswersWithoutPreviousHandler(p));
        com_ptr<IExtractIconA> pExtract = ExtractFace(p);
        ASSERT_NE(pExtract.get(), nullptr);
        const LONG nCallsBefore = StandInCallCount();

        CLSID clsid = CLSID_NULL;
        LPOLESTR psz = nullptr;
        EXPECT_EQ(p->GetClassID(&clsid), E_NOTIMPL);
        EXPECT_EQ(p->IsDirty(), E_NOTIMPL);
        EXPECT_EQ(p->Load(path.c_str(), STGM_READ), E_NOTIMPL);
        EXPECT_EQ(p->Save(path.c_str(), TRUE), E_NOTIMPL);
        EXPECT_EQ(p->SaveCompleted(path.c_str()), E_NOTIMPL);
        EXPECT_EQ(p->GetCurFile(&psz), E_NOTIMPL);
        char szIcon[16] = "keep";
        int iIndex = 42;
        UINT uFlags = 42;
        EXPECT_EQ(pExtract->GetIconLocation(0, szIcon, sizeof szIcon, &iIndex, &uFlags), E_NOTIMPL);
        HICON hLarge = reinterpret_cast<HICON>(1), hSmall = reinterpret_cast<HICON>(1);
        EXPECT_EQ(pExtract->Extract(szIcon, 0, &hLarge, &hSmall, MAKELONG(32, 16)), E_NOTIMPL);

        EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_NULL));
        EXPECT_EQ(psz, nullptr);
        EXPECT_STREQ(szIcon, "keep");
        EXPECT_EQ(iIndex, 42);
        EXPECT_EQ(uFlags, 42u);
        EXPECT_EQ(hLarge, reinterpret_cast<HICON>(1));
        EXPECT_EQ(hSmall, reinterpret_cast<HICON>(1));
        EXPECT_FALSE(pHandler->m_bBlocked);
        EXPECT_EQ(StandInCallCount(), nCallsBefore);
    }
}

// ---- "OldIconHandler" --------------------------------------------------------------------

TEST_F(HandlerTest, OldIconHandlerValueSelectsThePreviousHandlerClass) {
    const std::string standin = STANDIN_CLSID_STRING;  // with both braces
    const std::string bare = standin.substr(1, standin.size() - 2);
    std::string full520(520, 'A');
    std::string over520(521, 'A');
    std::string binaryWithTail = standin + std::string("\0junk", 5);
    enum class Setup { Value, NoValue, NoKey };
    struct Case {
        const char* name;
        Setup setup;
        DWORD dwType;
        std::string data;  // the bytes stored, exactly
        bool bStandIn;     // else the default class, the shell's shortcut object
    };
    const Case cases[] = {
        {"both braces", Setup::Value, REG_SZ, standin + '\0', true},
        {"no braces", Setup::Value, REG_SZ, bare + '\0', true},
        {"opening brace only", Setup::Value, REG_SZ, "{" + bare + '\0', true},
        {"closing brace only", Setup::Value, REG_SZ, bare + "}" + '\0', true},
        {"lower case", Setup::Value, REG_SZ, "{9c1e5b70-3d2a-4f6b-8a41-5e7d2c9b1a03}" + std::string(1, '\0'), true},
        {"no NUL at the end of the data", Setup::Value, REG_BINARY, standin, true},
        {"text ends at the first NUL", Setup::Value, REG_BINARY, binaryWithTail, true},
        {"type not looked at", Setup::Value, REG_EXPAND_SZ, standin + '\0', true},
        {"value absent", Setup::NoValue, REG_NONE, "", false},
        {"key absent", Setup::NoKey, REG_NONE, "", false},
        {"blanks around the class", Setup::Value, REG_SZ, " " + standin + " " + '\0', false},
        {"two braces each side", Setup::Value, REG_SZ, "{" + standin + "}" + '\0', false},
        {"only braces", Setup::Value, REG_SZ, std::string("{}") + '\0', false},
        {"empty", Setup::Value, REG_SZ, std::string(1, '\0'), false},
        {"520 bytes, no NUL", Setup::Value, REG_BINARY, full520, false},
        {"longer than 520 bytes", Setup::Value, REG_SZ, over520 + '\0', false},
        {"this very class", Setup::Value, REG_SZ, std::string(kszClsidTxtIconShlExt) + '\0', false},
        {"this very class, no braces", Setup::Value, REG_SZ, std::string(kszClsidTxtIconShlExt + 1, 36) + '\0', false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RestoreIconHandlerKey();
        switch (c.setup) {
        case Setup::Value:
            ASSERT_EQ(SetOldIconHandler(c.dwType, c.data.data(), static_cast<DWORD>(c.data.size())), ERROR_SUCCESS);
            break;
        case Setup::NoValue: break;
        case Setup::NoKey: ASSERT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, kszIconHandlerKey), ERROR_SUCCESS); break;
        }
        const CLSID clsid = FindOldIconHandlerClass();
        EXPECT_TRUE(IsEqualCLSID(clsid, c.bStandIn ? CLSID_StandIn : CLSID_ShellLink));

        // The object follows the same choice: the stand-in, or Wine's shortcut object,
        // which leaves it without a previous handler.
        StandInReset();
        com_ptr<IPersistFile> p;
        ASSERT_EQ(CreateHandler(p), S_OK);
        EXPECT_EQ(StandInObjectsCreated(), c.bStandIn ? 1 : 0);
        EXPECT_EQ(!Handler(p)->m_bNoOldHandler, c.bStandIn);
    }
}

// ---- a previous handler that leads back to the guard ------------------------------------

// A class object that lives as long as the test: its references hold nothing. Counts the
// objects asked of it.
class CStaticFactory : public IClassFactory {
public:
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory))
            return E_NOINTERFACE;
        *ppv = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    STDMETHOD_(ULONG, AddRef)() override { return 2; }
    STDMETHOD_(ULONG, Release)() override { return 1; }
    STDMETHOD(LockServer)(BOOL) override { return S_OK; }
    int m_cCreated = 0;
};

// Hands out what another class's creation gives: a class that stands between two others, so
// that a chain of TreatAs entries can run through it.
class CForwardingFactory final : public CStaticFactory {
public:
    explicit CForwardingFactory(const CLSID& clsidTarget) : m_clsidTarget(clsidTarget) {}
    STDMETHOD(CreateInstance)(IUnknown* pOuter, REFIID riid, void** ppv) override {
        ++m_cCreated;
        return CoCreateInstance(m_clsidTarget, pOuter, CLSCTX_INPROC_SERVER, riid, ppv);
    }

private:
    CLSID m_clsidTarget;
};

// The handler's class made creatable in this process, as Drovik.dll makes it through its
// class object.
class CHandlerFactory final : public CStaticFactory {
public:
    STDMETHOD(CreateInstance)(IUnknown* pOuter, REFIID riid, void** ppv) override {
        if (++m_cCreated > 10)  // a recursion stops here instead of overflowing the stack
            return E_FAIL;
        return CTxtIconShlExt::_CreatorClass::CreateInstance(pOuter, riid, ppv);
    }
};

std::string ClassString(const CLSID& clsid) {
    WCHAR wsz[40];
    StringFromGUID2(clsid, wsz, 40);
    return std::string(wsz, wsz + 38);
}

// TreatAs entries and class objects of this process, gone again when the owner goes.
class ClassRedirections {
public:
    ~ClassRedirections() {
        for (const std::string& key : m_keys)
            RegDeleteTreeA(HKEY_CLASSES_ROOT, key.c_str());
        for (DWORD dwCookie : m_cookies)
            CoRevokeClassObject(dwCookie);
    }
    void TreatAs(const CLSID& clsid, const CLSID& clsidAs) {
        const std::string key = "CLSID\\" + ClassString(clsid);
        const std::string value = ClassString(clsidAs);
        unique_hkey hKey;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, (key + "\\TreatAs").c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                  hKey.put(), nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(hKey.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>(value.size() + 1)),
                  ERROR_SUCCESS);
        // The shell's own class key stays; only its TreatAs entry goes again.
        m_keys.push_back(IsEqualCLSID(clsid, CLSID_ShellLink) ? key + "\\TreatAs" : key);
    }
    void ClassObject(const CLSID& clsid, IClassFactory* pFactory) {
        DWORD dwCookie = 0;
        ASSERT_EQ(CoRegisterClassObject(clsid, pFactory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &dwCookie), S_OK);
        m_cookies.push_back(dwCookie);
    }

private:
    std::vector<std::string> m_keys;
    std::vector<DWORD> m_cookies;
};

// {6D2A4C1E-0B7F-4E35-9C8D-3A1F5E7B9D01}, {...02}, {...03}: classes of these tests only.
constexpr CLSID MakeTestClass(BYTE bLast) {
    return {0x6D2A4C1E, 0x0B7F, 0x4E35, {0x9C, 0x8D, 0x3A, 0x1F, 0x5E, 0x7B, 0x9D, bLast}};
}
constexpr CLSID kClsidX = MakeTestClass(1), kClsidY = MakeTestClass(2), kClsidZ = MakeTestClass(3);

// "OldIconHandler" names a class whose creation comes back into the handler's construction:
// through a TreatAs entry naming the handler's class, or a chain of two (TreatAs to a class
// that creates another, whose TreatAs names the handler's class). The handler made on the
// way takes no previous handler, so nothing recurses, and the outer object ends with the
// shell's shortcut object, here the stand-in: CLSID_ShellLink's TreatAs names it, as Wine's
// own shortcut object answers no IExtractIconA.
TEST_F(HandlerTest, PreviousHandlerThatLeadsBackDoesNotRecurse) {
    struct Case {
        const char* pszName;
        int nChain;           // 1: X -> handler; 2: X -> Y, Y creates Z, Z -> handler
        bool bShellLinkBack;  // the shell's shortcut object too leads back to the handler
    };
    const Case cases[] = {
        {"TreatAs chain of one", 1, false},
        {"TreatAs chain of two", 2, false},
        {"chain of one, and the shell's shortcut object leads back too", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        StandInReset();
        CHandlerFactory handlers;
        CForwardingFactory forwardToZ(kClsidZ);
        {
            ClassRedirections redirections;
            redirections.ClassObject(CLSID_TxtIconShlExt, &handlers);
            if (c.nChain == 1) {
                redirections.TreatAs(kClsidX, CLSID_TxtIconShlExt);
            } else {
                redirections.TreatAs(kClsidX, kClsidY);
                redirections.ClassObject(kClsidY, &forwardToZ);
                redirections.TreatAs(kClsidZ, CLSID_TxtIconShlExt);
            }
            redirections.TreatAs(CLSID_ShellLink, c.bShellLinkBack ? CLSID_TxtIconShlExt : CLSID_StandIn);
            ASSERT_EQ(SetOldIconHandler(ClassString(kClsidX)), ERROR_SUCCESS);

            com_ptr<IPersistFile> p;
            ASSERT_EQ(CreateHandler(p), S_OK);
            ASSERT_NE(p.get(), nullptr);
            // One handler made on the way for each time the chain led back, and gone again.
            EXPECT_EQ(handlers.m_cCreated, c.bShellLinkBack ? 2 : 1);
            EXPECT_EQ(forwardToZ.m_cCreated, c.nChain == 2 ? 1 : 0);
            EXPECT_EQ(g_Module.GetLockCount(), m_nLockStart + 1);
            if (c.bShellLinkBack) {
                EXPECT_TRUE(AnswersWithoutPreviousHandler(p));
                EXPECT_EQ(StandInObjectsCreated(), 0);
            } else {
                ASSERT_FALSE(Handler(p)->m_bNoOldHandler);
                EXPECT_EQ(StandInObjectsCreated(), 1);
                EXPECT_EQ(StandInOutstandingRefs(), 2);
                // It forwards to the shell's shortcut object like any handler.
                const std::wstring harmless = m_folder.Write(L"harmless.lnk", LinkKind::Harmless);
                EXPECT_EQ(p->Load(harmless.c_str(), STGM_READ), S_OK);
                EXPECT_EQ(CallsOf(StandIn_Load), 1);
            }
        }
        RestoreIconHandlerKey();
        ASSERT_EQ(SetOldIconHandler(STANDIN_CLSID_STRING), ERROR_SUCCESS);
    }
}

// ---- passing calls on --------------------------------------------------------------------

// Every operation of a forwarding object reaches the previous handler with the caller's very
// arguments, and its answer, failures included, comes back unchanged.
TEST_F(HandlerTest, ForwardingPassesArgumentsAndResultsThroughUnchanged) {
    ConfigureStandIn([](StandInConfig& c) {
        c.hrGetClassID = S_OK;
        c.hrIsDirty = static_cast<HRESULT>(0x80030005);
        c.hrSave = static_cast<HRESULT>(0x8003001D);
        c.hrSaveCompleted = S_FALSE;
        c.hrGetCurFile = static_cast<HRESULT>(0x80004005);
        c.hrGetIconLocation = S_FALSE;
        c.hrExtract = static_cast<HRESULT>(0x8007000E);
        c.bWriteIcons = FALSE;
    });
    com_ptr<IPersistFile> p = Forwarding();
    ASSERT_NE(p.get(), nullptr);
    const CTxtIconShlExtState pHandler = Handler(p);
    com_ptr<IExtractIconA> pExtract = ExtractFace(p);
    const void* pOldPersist = pHandler->m_pOldPersistFile.get();
    const void* pOldExtract = pHandler->m_pOldExtractIcon.get();

    StandInCall call;
    CLSID clsid = CLSID_NULL;
    EXPECT_EQ(p->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_StandIn));
    ASSERT_GE(StandInFindCall(StandIn_GetClassID, 0, &call), 0);
    EXPECT_EQ(call.pThis, pOldPersist);
    EXPECT_EQ(call.pClassID, &clsid);

    EXPECT_EQ(p->IsDirty(), static_cast<HRESULT>(0x80030005));
    EXPECT_EQ(CallsOf(StandIn_IsDirty), 1);

    const wchar_t* pszSave = L"C:\\elsewhere\\copy.lnk";
    EXPECT_EQ(p->Save(pszSave, TRUE), static_cast<HRESULT>(0x8003001D));
    ASSERT_GE(StandInFindCall(StandIn_Save, 0, &call), 0);
    EXPECT_EQ(call.pszFileName, pszSave);
    EXPECT_EQ(call.fRemember, TRUE);

    EXPECT_EQ(p->SaveCompleted(nullptr), S_FALSE);
    ASSERT_GE(StandInFindCall(StandIn_SaveCompleted, 0, &call), 0);
    EXPECT_EQ(call.pszFileName, nullptr);

    LPOLESTR pszCur = nullptr;
    EXPECT_EQ(p->GetCurFile(&pszCur), static_cast<HRESULT>(0x80004005));
    ASSERT_GE(StandInFindCall(StandIn_GetCurFile, 0, &call), 0);
    EXPECT_EQ(call.ppszFileName, &pszCur);

    char szIcon[32] = "";
    int iIndex = -1;
    UINT uFlags = 0;
    EXPECT_EQ(pExtract->GetIconLocation(GIL_FORSHORTCUT, szIcon, 17, &iIndex, &uFlags), S_FALSE);
    ASSERT_GE(StandInFindCall(StandIn_GetIconLocation, 0, &call), 0);
    EXPECT_EQ(call.pThis, pOldExtract);
    EXPECT_EQ(call.uFlags, static_cast<UINT>(GIL_FORSHORTCUT));
    EXPECT_EQ(call.pszIconFile, szIcon);
    EXPECT_EQ(call.cchMax, 17u);
    EXPECT_EQ(call.piIndex, &iIndex);
    EXPECT_EQ(call.pwFlags, &uFlags);
    // What the previous handler wrote reaches the caller.
    EXPECT_STREQ(szIcon, "C:\\standin\\icons");  // its text, cut to cchMax by itself
    EXPECT_EQ(iIndex, 7);
    EXPECT_EQ(uFlags, static_cast<UINT>(GIL_PERINSTANCE));

    HICON hLarge = nullptr;
    EXPECT_EQ(pExtract->Extract(szIcon, 3, &hLarge, nullptr, MAKELONG(48, 24)), static_cast<HRESULT>(0x8007000E));
    ASSERT_GE(StandInFindCall(StandIn_Extract, 0, &call), 0);
    EXPECT_EQ(call.pszFile, szIcon);
    EXPECT_EQ(call.nIconIndex, 3u);
    EXPECT_EQ(call.phiconLarge, &hLarge);
    EXPECT_EQ(call.phiconSmall, nullptr);
    EXPECT_EQ(call.nIconSize, static_cast<UINT>(MAKELONG(48, 24)));
}

// ---- Load and the icons ------------------------------------------------------------------

TEST_F(HandlerTest, HarmlessShortcutIsLoadedByThePreviousHandlerWithTheCallersPath) {
    ConfigureStandIn([](StandInConfig& c) { c.hrLoad = static_cast<HRESULT>(0x80030002); });
    const std::wstring path = m_folder.Write(L"harmless.lnk", LinkKind::Harmless);
    ASSERT_FALSE(path.empty());
    com_ptr<IPersistFile> p = Forwarding();
    ASSERT_NE(p.get(), nullptr);

    const DWORD dwMode = STGM_READ | STGM_SHARE_DENY_WRITE;
    EXPECT_EQ(p->Load(path.c_str(), dwMode), static_cast<HRESULT>(0x80030002));
    StandInCall call;
    ASSERT_GE(StandInFindCall(StandIn_Load, 0, &call), 0);
    EXPECT_EQ(call.pszFileName, path.c_str());
    EXPECT_EQ(call.dwMode, dwMode);
    EXPECT_FALSE(Handler(p)->m_bBlocked);

    // The icon is the previous handler's.
    com_ptr<IExtractIconA> pExtract = ExtractFace(p);
    char szIcon[MAX_PATH] = "";
    int iIndex = 0;
    UINT uFlags = 0;
    EXPECT_EQ(pExtract->GetIconLocation(0, szIcon, MAX_PATH, &iIndex, &uFlags), S_OK);
    EXPECT_STREQ(szIcon, "C:\\standin\\icons.dll");
    unique_hicon large, small;
    EXPECT_EQ(pExtract->Extract(szIcon, iIndex, large.put(), small.put(), MAKELONG(32, 16)), S_OK);
    ASSERT_GE(StandInFindCall(StandIn_Extract, 0, &call), 0);
    EXPECT_EQ(large.get(), call.hiconLargeWritten);
    EXPECT_EQ(small.get(), call.hiconSmallWritten);
}

TEST_F(HandlerTest, BlockedShortcutNeverReachesThePreviousHandlerAndGetsTheBlockedIcon) {
    const std::wstring path = m_folder.Write(L"blocked.lnk", LinkKind::Blocked);
    ASSERT_FALSE(path.empty());
    com_ptr<IPersistFile> p = Forwarding();
    ASSERT_NE(p.get(), nullptr);

    EXPECT_EQ(p->Load(path.c_str(), STGM_READ), S_OK);
    EXPECT_TRUE(AnswersAsBlocked(p));
    EXPECT_EQ(CallsOf(StandIn_Load), 0);

    // Refused while blocked; the class identifier is still the previous handler's.
    LPOLESTR psz = nullptr;
    EXPECT_EQ(p->IsDirty(), E_NOTIMPL);
    EXPECT_EQ(p->Save(nullptr, FALSE), E_NOTIMPL);
    EXPECT_EQ(p->SaveCompleted(nullptr), E_NOTIMPL);
    EXPECT_EQ(p->GetCurFile(&psz), E_NOTIMPL);
    EXPECT_EQ(psz, nullptr);
    CLSID clsid = CLSID_NULL;
    EXPECT_EQ(p->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_StandIn));

    com_ptr<IExtractIconA> pExtract = ExtractFace(p);
    char szIcon[MAX_PATH] = "C:\\caller\\text";
    int iIndex = 5;
    UINT uFlags = 0;
    EXPECT_EQ(pExtract->GetIconLocation(GIL_FORSHORTCUT, szIcon, 3, &iIndex, &uFlags), S_OK);
    EXPECT_STREQ(szIcon, "C:\\caller\\text");
    EXPECT_EQ(iIndex, 0);
    EXPECT_EQ(uFlags, 0x18u);
    EXPECT_EQ(pExtract->GetIconLocation(0, szIcon, MAX_PATH, nullptr, &uFlags), E_POINTER);
    EXPECT_EQ(pExtract->GetIconLocation(0, szIcon, MAX_PATH, &iIndex, nullptr), E_POINTER);

    // Large from the 48-pixel resource, small from the 16-pixel one, at the sizes asked.
    struct Size {
        int cxLarge, cxSmall;
    };
    for (const Size s : {Size{32, 16}, Size{48, 16}, Size{16, 32}}) {
        SCOPED_TRACE(testing::Message() << s.cxLarge << "/" << s.cxSmall);
        unique_hicon large, small;
        EXPECT_EQ(pExtract->Extract("ignored", 99, large.put(), small.put(), MAKELONG(s.cxLarge, s.cxSmall)), S_OK);
        ExpectBlockedIcon(large.get(), s.cxLarge, Source::Large209);
        ExpectBlockedIcon(small.get(), s.cxSmall, Source::Small206);
    }
    // Only the icons asked for are made.
    {
        unique_hicon large;
        EXPECT_EQ(pExtract->Extract(nullptr, 0, large.put(), nullptr, MAKELONG(48, 16)), S_OK);
        ExpectBlockedIcon(large.get(), 48, Source::Large209);
        unique_hicon small;
        EXPECT_EQ(pExtract->Extract(nullptr, 0, nullptr, small.put(), MAKELONG(48, 16)), S_OK);
        ExpectBlockedIcon(small.get(), 16, Source::Small206);
        EXPECT_EQ(pExtract->Extract(nullptr, 0, nullptr, nullptr, MAKELONG(48, 16)), S_OK);
    }
    EXPECT_EQ(CallsOf(StandIn_GetIconLocation), 0);
    EXPECT_EQ(CallsOf(StandIn_Extract), 0);
}

TEST_F(HandlerTest, UnreadableShortcutFailsLoadAndLeavesTheIconToThePreviousHandler) {
    const std::wstring missing = m_folder.Path() + L"missing.lnk";
    com_ptr<IPersistFile> p = Forwarding();
    ASSERT_NE(p.get(), nullptr);
    EXPECT_EQ(p->Load(missing.c_str(), STGM_READ), E_FAIL);
    EXPECT_EQ(p->Load(nullptr, STGM_READ), E_FAIL);
    EXPECT_EQ(CallsOf(StandIn_Load), 0);
    EXPECT_FALSE(Handler(p)->m_bBlocked);

    com_ptr<IExtractIconA> pExtract = ExtractFace(p);
    char szIcon[MAX_PATH] = "";
    int iIndex = 0;
    UINT uFlags = 0;
    EXPECT_EQ(pExtract->GetIconLocation(0, szIcon, MAX_PATH, &iIndex, &uFlags), S_OK);
    EXPECT_EQ(CallsOf(StandIn_GetIconLocation), 1);
    EXPECT_EQ(iIndex, 7);
}

// What is not a disk file is refused before any read: a pipe whose server sends nothing (a
// file server that holds the read) fails Load at once, as an unreadable file does, and the
// previous handler is not asked. Should a read be made, the server gives up after 20 s and
// closes its end: the read ends with nothing, the empty file is passed on, and the test fails
// on the call to the previous handler instead of waiting for ever.
TEST_F(HandlerTest, APipeFailsLoadWithoutARead) {
    const std::wstring name = L"\\\\.\\pipe\\drovik-handler-" + std::to_wstring(GetCurrentProcessId());
    unique_hfile pipe(
        CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr));
    ASSERT_TRUE(pipe);
    unique_handle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::thread server([&] {
        if (WaitForSingleObject(done.get(), 20000) != WAIT_OBJECT_0)
            pipe.reset();  // the reader's ReadFile then ends with ERROR_BROKEN_PIPE: an empty file
    });
    com_ptr<IPersistFile> p = Forwarding();
    ASSERT_NE(p.get(), nullptr);
    const HRESULT hr = p->Load(name.c_str(), STGM_READ);
    SetEvent(done.get());
    server.join();
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_EQ(CallsOf(StandIn_Load), 0);
    EXPECT_FALSE(Handler(p)->m_bBlocked);
}

// The null device, by its DOS name and by its device path, is refused as a pipe is: its read
// would give an empty file, which the previous handler would be asked to load.
TEST_F(HandlerTest, TheNullDeviceFailsLoadWithoutARead) {
    for (const wchar_t* pszName : {L"NUL", L"\\\\.\\NUL"}) {
        SCOPED_TRACE(pszName[0] == L'N' ? "NUL" : "device path");
        StandInReset();
        com_ptr<IPersistFile> p = Forwarding();
        ASSERT_NE(p.get(), nullptr);
        EXPECT_EQ(p->Load(pszName, STGM_READ), E_FAIL);
        EXPECT_EQ(CallsOf(StandIn_Load), 0);
        EXPECT_FALSE(Handler(p)->m_bBlocked);
    }
}

TEST_F(HandlerTest, SecondLoadOnABlockedObjectIsPassedOnButTheObjectStaysBlocked) {
    const std::wstring blocked = m_folder.Write(L"blocked.lnk", LinkKind::Blocked);
    const std::wstring harmless = m_folder.Write(L"harmless.lnk", LinkKind::Harmless);
    com_ptr<IPersistFile> p = Forwarding();
    ASSERT_NE(p.get(), nullptr);
    ASSERT_EQ(p->Load(blocked.c_str(), STGM_READ), S_OK);
    ASSERT_TRUE(AnswersAsBlocked(p));

    EXPECT_EQ(p->Load(harmless.c_str(), STGM_READ), S_OK);
    StandInCall call;
    ASSERT_GE(StandInFindCall(StandIn_Load, 0, &call), 0);
    EXPECT_EQ(call.pszFileName, harmless.c_str());
    EXPECT_TRUE(AnswersAsBlocked(p));
    // A missing file does not change the state either.
    EXPECT_EQ(p->Load((m_folder.Path() + L"missing.lnk").c_str(), STGM_READ), E_FAIL);
    EXPECT_TRUE(AnswersAsBlocked(p));

    com_ptr<IExtractIconA> pExtract = ExtractFace(p);
    int iIndex = 5;
    UINT uFlags = 0;
    EXPECT_EQ(pExtract->GetIconLocation(0, nullptr, 0, &iIndex, &uFlags), S_OK);
    EXPECT_EQ(uFlags, 0x18u);
    EXPECT_EQ(p->IsDirty(), E_NOTIMPL);
    EXPECT_EQ(CallsOf(StandIn_GetIconLocation), 0);
}

// ---- the second look: the list the previous handler holds ------------------------------

enum class Look { PassedOn, BlockedAfterLoad, BlockedBeforeLoad };

// What the shell sees after Load: passed on (the previous handler's answer and icon) or
// blocked (S_OK, the blocked icon, the previous handler never asked for an icon).
void ExpectIconAfterLoad(IPersistFile* p, Look look) {
    const bool bBlocked = look != Look::PassedOn;
    EXPECT_EQ(Handler(p)->m_bBlocked != FALSE, bBlocked);
    com_ptr<IExtractIconA> pExtract = ExtractFace(p);
    char szIcon[MAX_PATH] = "";
    int iIndex = -1;
    UINT uFlags = 0;
    EXPECT_EQ(pExtract->GetIconLocation(0, szIcon, MAX_PATH, &iIndex, &uFlags), S_OK);
    unique_hicon large, small;
    EXPECT_EQ(pExtract->Extract(szIcon, iIndex, large.put(), small.put(), MAKELONG(32, 16)), S_OK);
    if (bBlocked) {
        EXPECT_EQ(uFlags, 0x18u);
        ExpectBlockedIcon(large.get(), 32, Source::Large209);
    } else {
        EXPECT_STREQ(szIcon, "C:\\standin\\icons.dll");
    }
    EXPECT_EQ(CallsOf(StandIn_GetIconLocation), bBlocked ? 0 : 1);
    EXPECT_EQ(CallsOf(StandIn_Extract), bBlocked ? 0 : 1);
}

// Which link interface the object queried the previous handler for after its Load.
enum class Asked { Nothing, W, WThenA };

// After the previous handler's Load succeeded, the list that it holds is judged by the same
// walk; a previous handler without a link interface or without a list keeps what the first
// look decided.
TEST_F(HandlerTest, SecondLookJudgesTheListThePreviousHandlerHolds) {
    const std::wstring harmless = m_folder.Write(L"harmless.lnk", LinkKind::Harmless);
    const std::wstring blocked = m_folder.Write(L"blocked.lnk", LinkKind::Blocked);
    const std::wstring swapTarget = m_folder.Path() + L"swapped.lnk";
    ASSERT_FALSE(harmless.empty());
    ASSERT_FALSE(blocked.empty());
    struct Case {
        const char* pszName;
        void (*configure)(StandInConfig&, const std::wstring& blocked);
        bool bSwap;         // the file is swapped for a dangerous one at the previous handler's read
        bool bBlockedFile;  // the file itself is dangerous: the first look decides
        HRESULT hrLoad;     // what Load answers
        Look look;
        Asked asked;
        int cGetIDList;
    };
    const HRESULT hrRefused = static_cast<HRESULT>(0x80030002);
    const Case cases[] = {
        {"harmless file, harmless held list", [](StandInConfig&, const std::wstring&) {}, false, false, S_OK,
         Look::PassedOn, Asked::W, 1},
        {"harmless file, dangerous held list",
         [](StandInConfig& c, const std::wstring& b) { lstrcpynW(c.szListFile, b.c_str(), MAX_PATH); }, false, false,
         S_OK, Look::BlockedAfterLoad, Asked::W, 1},
        {"the file swapped at the previous handler's read", [](StandInConfig&, const std::wstring&) {}, true, false,
         S_OK, Look::BlockedAfterLoad, Asked::W, 1},
        {"its Load answers S_FALSE, dangerous held list",
         [](StandInConfig& c, const std::wstring& b) {
             c.hrLoad = S_FALSE;
             lstrcpynW(c.szListFile, b.c_str(), MAX_PATH);
         },
         false, false, S_OK, Look::BlockedAfterLoad, Asked::W, 1},
        {"its Load answers S_FALSE, harmless held list",
         [](StandInConfig& c, const std::wstring&) { c.hrLoad = S_FALSE; }, false, false, S_FALSE, Look::PassedOn,
         Asked::W, 1},
        {"only IShellLinkA, dangerous held list",
         [](StandInConfig& c, const std::wstring& b) {
             c.bShellLinkW = FALSE;
             lstrcpynW(c.szListFile, b.c_str(), MAX_PATH);
         },
         false, false, S_OK, Look::BlockedAfterLoad, Asked::WThenA, 1},
        {"only IShellLinkA, harmless held list", [](StandInConfig& c, const std::wstring&) { c.bShellLinkW = FALSE; },
         false, false, S_OK, Look::PassedOn, Asked::WThenA, 1},
        {"no link interface, dangerous list",
         [](StandInConfig& c, const std::wstring& b) {
             c.bShellLinkW = c.bShellLinkA = FALSE;
             lstrcpynW(c.szListFile, b.c_str(), MAX_PATH);
         },
         false, false, S_OK, Look::PassedOn, Asked::WThenA, 0},
        {"GetIDList fails, dangerous list",
         [](StandInConfig& c, const std::wstring& b) {
             c.hrGetIDList = E_FAIL;
             lstrcpynW(c.szListFile, b.c_str(), MAX_PATH);
         },
         false, false, S_OK, Look::PassedOn, Asked::W, 1},
        {"GetIDList gives null, dangerous list",
         [](StandInConfig& c, const std::wstring& b) {
             c.bNullIDList = TRUE;
             lstrcpynW(c.szListFile, b.c_str(), MAX_PATH);
         },
         false, false, S_OK, Look::PassedOn, Asked::W, 1},
        {"its Load fails: no second look",
         [](StandInConfig& c, const std::wstring& b) {
             c.hrLoad = static_cast<HRESULT>(0x80030002);
             lstrcpynW(c.szListFile, b.c_str(), MAX_PATH);
         },
         false, false, hrRefused, Look::PassedOn, Asked::Nothing, 0},
        {"blocked first look: no second look", [](StandInConfig&, const std::wstring&) {}, false, true, S_OK,
         Look::BlockedBeforeLoad, Asked::Nothing, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        StandInReset();
        StandInConfig config;
        StandInDefaultConfig(&config);
        c.configure(config, blocked);
        std::wstring path = c.bBlockedFile ? blocked : harmless;
        if (c.bSwap) {
            // A copy of the harmless file to be judged, a copy of the dangerous one to take its place.
            ASSERT_TRUE(CopyFileW(harmless.c_str(), swapTarget.c_str(), FALSE));
            const std::wstring swapIn = m_folder.Path() + L"swap-in.lnk";
            ASSERT_TRUE(CopyFileW(blocked.c_str(), swapIn.c_str(), FALSE));
            lstrcpynW(config.szSwapInFile, swapIn.c_str(), MAX_PATH);
            path = swapTarget;
        }
        StandInConfigure(&config);
        com_ptr<IPersistFile> p = Forwarding();
        ASSERT_NE(p.get(), nullptr);
        const LONG nFirstCall = StandInCallCount();

        EXPECT_EQ(p->Load(path.c_str(), STGM_READ), c.hrLoad);
        EXPECT_EQ(CallsOf(StandIn_Load), c.look == Look::BlockedBeforeLoad ? 0 : 1);
        if (c.bSwap) {
            StandInCall load;
            ASSERT_GE(StandInFindCall(StandIn_Load, 0, &load), 0);
            EXPECT_TRUE(load.bSwapped) << "the previous handler read another file than the first look";
        }
        // Nothing but one query for each link interface and one GetIDList after the Load.
        std::vector<IID> queried;
        StandInCall call;
        for (LONG n = nFirstCall; StandInGetCall(n, &call); ++n)
            if (call.method == StandIn_QueryInterface)
                queried.push_back(call.riid);
        const size_t cExpected = c.asked == Asked::Nothing ? 0 : c.asked == Asked::W ? 1 : 2;
        ASSERT_EQ(queried.size(), cExpected);
        if (cExpected >= 1)
            EXPECT_TRUE(IsEqualIID(queried[0], IID_IShellLinkW));
        if (cExpected == 2)
            EXPECT_TRUE(IsEqualIID(queried[1], IID_IShellLinkA));
        EXPECT_EQ(CallsOf(StandIn_GetIDList), c.cGetIDList);
        if (c.cGetIDList == 1 && c.asked == Asked::WThenA) {
            StandInCall getList;
            ASSERT_GE(StandInFindCall(StandIn_GetIDList, 0, &getList), 0);
            EXPECT_NE(getList.pThis, static_cast<const void*>(Handler(p)->m_pOldPersistFile.get()));
        }
        // Only the interface references of the object itself are left on the previous handler.
        EXPECT_EQ(StandInOutstandingRefs(), 2);
        ExpectIconAfterLoad(p.get(), c.look);
        p.reset();
        DeleteFileW(swapTarget.c_str());
    }
}

// The second look applies the walk's rules for the Control Panel's own folders and for junction
// folders to the list the previous handler holds: each attack as the held list behind a harmless
// file is blocked after the Load, each shortcut Windows writes of the same kinds passes on.
TEST_F(HandlerTest, SecondLookKnowsNamespaceFoldersAndJunctionClasses) {
    using namespace windows_shortcuts;
    const std::wstring harmless = m_folder.Write(L"harmless.lnk", LinkKind::Harmless);
    ASSERT_FALSE(harmless.empty());
    const auto list = [](std::vector<Bytes> items) {
        Parts parts;
        parts.list = List(items);
        return Shortcut(parts);
    };
    const Bytes share = XpAppletItem("\\\\attacker\\share\\x.cpl");
    const Bytes appletIn20 = {0x14, 0x00, 0x2E, 0x00, 0,    0,    0,    0,    0x07, 0x00,
                              0x07, 0x00, 0x5C, 0x5C, 0x61, 0x5C, 0x62, 0x5C, 0x63, 0x00};
    const struct {
        const char* pszName;
        Bytes data;
        Look look;
    } cases[] = {
        {"the applet layout as a class item", list({RootItem(kMyComputer, 0x50), ControlPanelItem(), appletIn20}),
         Look::BlockedAfterLoad},
        {"the Control Panel's type-0x71 item, then a path on a share",
         CategoryFolderObjectShortcut(5, kControlPanel, share), Look::BlockedAfterLoad},
        {"a folder carrying the class in its extension block, then a path on a share",
         list({RootItem(kMyComputer, 0x50), DriveItem('E'), ClassFolderItem(0xB1, "X", kControlPanel, true), share}),
         Look::BlockedAfterLoad},
        {"a delegate folder whose extension is the class, then a path on a share",
         UsersFilesShortcut({DelegateFolderItem("X~1.{21", u"x.{21EC2020-3AEA-1069-A2DD-08002B30309D}")}, share),
         Look::BlockedAfterLoad},
        {"Printers and Faxes, Windows XP", XpNamespaceChildShortcut(kPrintersAndFaxes), Look::PassedOn},
        {"a printer in Devices and Printers",
         CategoryFolderObjectShortcut(2, kDevicesAndPrinters, FolderOwnItem(0x00, 0x00000002, u"Office Printer")),
         Look::PassedOn},
        {"a file in a folder named for the class, then more of its name",
         RemovableFileShortcut("{21EC2~1", u"{21EC2020-3AEA-1069-A2DD-08002B30309D} notes"), Look::PassedOn},
        {"a file under the user's files root, Windows 10",
         UsersFilesShortcut({DelegateFolderItem("DOCUME~1", u"Documents")},
                            FileItem(false, "report.txt", u"report.txt", 0x1234)),
         Look::PassedOn},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::wstring held =
            m_folder.Write(L"held-" + std::to_wstring(n++) + L".lnk", std::string(c.data.begin(), c.data.end()));
        ASSERT_FALSE(held.empty());
        StandInReset();
        StandInConfig config;
        StandInDefaultConfig(&config);
        lstrcpynW(config.szListFile, held.c_str(), MAX_PATH);
        StandInConfigure(&config);
        com_ptr<IPersistFile> p = Forwarding();
        ASSERT_NE(p.get(), nullptr);
        EXPECT_EQ(p->Load(harmless.c_str(), STGM_READ), S_OK);
        EXPECT_EQ(CallsOf(StandIn_GetIDList), 1);
        ExpectIconAfterLoad(p.get(), c.look);
    }
}

// ---- names: the file judged is the file the previous handler is given ----------------------

// The ANSI form of a name can designate another file than the wide one: a look-alike that the
// code page maps onto a harmless decoy, a long name cut to a decoy's, a thread code page
// other than the one the file APIs use, file APIs switched to the OEM code page. Each
// dangerous file is judged by its own bytes, and the previous handler is given nothing.
TEST_F(HandlerTest, EachNameIsJudgedByItsOwnFileNotByAnAnsiDecoy) {
    // Each decoy is the name the file APIs open for the ANSI form that Load keeps: the name
    // turned into the thread's code page (best fit where it has no character), those bytes read
    // back in the file APIs' code page, or the name cut at 259 bytes.
    struct Case {
        const char* pszName;
        std::wstring name;
        std::wstring decoyName;
        void (*enter)();  // what the shell's thread has set before it calls Load
        void (*leave)();
    };
    const size_t cchFolder = m_folder.Path().size();
    ASSERT_LT(cchFolder, 200u);  // the long name must fit in one path component
    const std::wstring cut(MAX_PATH - 1 - cchFolder, L'a');
    ASSERT_EQ(GetACP(), 1252u) << "the decoys are those of a Western system";
    ASSERT_EQ(GetOEMCP(), 437u);
    const Case cases[] = {
        // Code page 1252's best fit for U+FF58 is 'x'.
        {"look-alike (full-width x)", L"\xFF58.lnk", L"x.lnk", [] {}, [] {}},
        {"longer than 259 bytes", cut + L"a.lnk", cut, [] {}, [] {}},
        // "Отчёт" in code page 1251 (CE F2 F7 B8 F2), read in code page 1252.
        {"thread locale Russian on a Western system", L"\x041E\x0442\x0447\x0451\x0442.lnk",
         L"\x00CE\x00F2\x00F7\x00B8\x00F2.lnk",
         [] { SetThreadLocale(MAKELCID(MAKELANGID(LANG_RUSSIAN, SUBLANG_RUSSIAN_RUSSIA), SORT_DEFAULT)); },
         [] { SetThreadLocale(LOCALE_USER_DEFAULT); }},
        // 'é' is E9 in code page 1252, and E9 is U+0398 in code page 437.
        {"file APIs in the OEM code page", L"caf\x00E9.lnk", L"caf\x0398.lnk", [] { SetFileApisToOEM(); },
         [] { SetFileApisToANSI(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::wstring dangerous = m_folder.Write(c.name, LinkKind::Blocked);
        const std::wstring decoy = m_folder.Write(c.decoyName, LinkKind::Harmless);
        ASSERT_FALSE(dangerous.empty());
        ASSERT_FALSE(decoy.empty());

        StandInReset();
        com_ptr<IPersistFile> p = Forwarding();
        ASSERT_NE(p.get(), nullptr);
        c.enter();
        const HRESULT hrDangerous = p->Load(dangerous.c_str(), STGM_READ);
        c.leave();
        EXPECT_EQ(hrDangerous, S_OK);
        EXPECT_TRUE(AnswersAsBlocked(p));
        EXPECT_EQ(CallsOf(StandIn_Load), 0);

        // The decoy itself is judged harmless and passed on, on a fresh object.
        com_ptr<IPersistFile> pDecoy = Forwarding();
        ASSERT_NE(pDecoy.get(), nullptr);
        c.enter();
        const HRESULT hrDecoy = pDecoy->Load(decoy.c_str(), STGM_READ);
        c.leave();
        EXPECT_EQ(hrDecoy, S_OK);
        EXPECT_FALSE(Handler(pDecoy)->m_bBlocked);
        EXPECT_EQ(CallsOf(StandIn_Load), 1);
        DeleteFileW(dangerous.c_str());
        DeleteFileW(decoy.c_str());
    }
}

// Names that the ANSI code page cannot carry are judged like any other, both ways, and keep
// their icons: nothing opens the ANSI form, which names no file.
TEST_F(HandlerTest, NamesTheAnsiCodePageCannotCarryAreJudgedBothWays) {
    // The ANSI form as code page 1252 writes it: each UTF-16 unit it has no character for is
    // a '?', so an emoji (a surrogate pair) is two of them.
    struct Case {
        std::wstring name;
        const char* pszAnsi;
    };
    const Case cases[] = {
        {L"\xD83D\xDE00 smile.lnk", "?? smile.lnk"},  // an emoji
        {L"\x62A5\x544A.lnk", "??.lnk"},              // CJK
    };
    ASSERT_EQ(GetACP(), 1252u) << "the expected ANSI forms are those of a Western system";
    // The folder is ASCII: its ANSI form is its characters as bytes.
    std::string folder;
    for (wchar_t ch : m_folder.Path()) {
        ASSERT_LT(ch, 0x80);
        folder += static_cast<char>(ch);
    }
    for (const Case& c : cases) {
        for (LinkKind kind : {LinkKind::Harmless, LinkKind::Blocked}) {
            const bool bBlocked = kind == LinkKind::Blocked;
            SCOPED_TRACE(testing::Message() << c.pszAnsi << ", " << (bBlocked ? "blocked" : "harmless"));
            const std::wstring path = m_folder.Write(c.name, kind);
            ASSERT_FALSE(path.empty());
            StandInReset();
            com_ptr<IPersistFile> p = Forwarding();
            ASSERT_NE(p.get(), nullptr);
            EXPECT_EQ(p->Load(path.c_str(), STGM_READ), S_OK);
            EXPECT_EQ(CallsOf(StandIn_Load), bBlocked ? 0 : 1);
            if (!bBlocked) {
                StandInCall load;
                ASSERT_GE(StandInFindCall(StandIn_Load, 0, &load), 0);
                EXPECT_EQ(load.pszFileName, path.c_str());
            }
            // A judge that opened the ANSI form would have found no file and failed Load.
            EXPECT_EQ(GetFileAttributesA((folder + c.pszAnsi).c_str()), INVALID_FILE_ATTRIBUTES);
            ExpectIconAfterLoad(p.get(), bBlocked ? Look::BlockedBeforeLoad : Look::PassedOn);
            p.reset();
            DeleteFileW(path.c_str());
        }
    }
}

// ---- the caller's apartment --------------------------------------------------------------

// Created and released on a thread of the multithreaded apartment, the object must leave
// the thread's COM initialisation as it found it.
TEST_F(HandlerTest, ObjectOnAMultithreadedThreadLeavesItsApartmentAlone) {
    ASSERT_EQ(RegisterStandIn("Both"), S_OK);
    HRESULT hrCreate = E_UNEXPECTED;
    BOOL bNoOldHandler = FALSE;
    APTTYPE aptAfter = APTTYPE_CURRENT;
    HRESULT hrAptAfter = E_UNEXPECTED;
    HRESULT hrReinit = E_UNEXPECTED;
    LONG nLockWhileAlive = 0;
    std::thread worker([&] {
        if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
            return;
        {
            com_ptr<IPersistFile> p;
            hrCreate = CreateHandler(p);
            if (p != nullptr)
                bNoOldHandler = Handler(p)->m_bNoOldHandler;
            nLockWhileAlive = g_Module.GetLockCount();
        }
        APTTYPEQUALIFIER qualifier;
        hrAptAfter = CoGetApartmentType(&aptAfter, &qualifier);
        // Still initialised: a further initialisation only counts up.
        hrReinit = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (SUCCEEDED(hrReinit))
            CoUninitialize();
        CoUninitialize();
    });
    worker.join();
    RegisterStandIn();
    EXPECT_EQ(hrCreate, S_OK);
    EXPECT_FALSE(bNoOldHandler);
    EXPECT_EQ(nLockWhileAlive, m_nLockStart + 1);
    EXPECT_EQ(hrAptAfter, S_OK);
    EXPECT_EQ(aptAfter, APTTYPE_MTA);
    EXPECT_EQ(hrReinit, S_FALSE);
}

// A caller that uninitialises COM before it releases the object: the object's own
// initialisation keeps the thread's apartment, and with it the DLLs that COM loaded there
// (the last CoUninitialize of a thread frees them), until it has let the previous handler go;
// the thread is left uninitialised once the object is gone.
TEST_F(HandlerTest, ACallerThatUninitialisesFirstLeavesTheApartmentToTheObjectUntilItGoes) {
    HRESULT hrCreate = E_UNEXPECTED;
    HRESULT hrAptWhileAlive = E_UNEXPECTED;
    APTTYPE aptWhileAlive = APTTYPE_CURRENT;
    HRESULT hrAptAfter = S_OK;
    LONG cLiveWhileAlive = 0;
    std::thread worker([&] {
        if (FAILED(CoInitialize(nullptr)))
            return;
        com_ptr<IPersistFile> p;
        hrCreate = CreateHandler(p);
        CoUninitialize();  // the caller's, too early
        APTTYPEQUALIFIER qualifier;
        hrAptWhileAlive = CoGetApartmentType(&aptWhileAlive, &qualifier);
        cLiveWhileAlive = StandInLiveObjects();
        p.reset();
        hrAptAfter = CoGetApartmentType(&aptWhileAlive, &qualifier);
    });
    worker.join();
    EXPECT_EQ(hrCreate, S_OK);
    EXPECT_EQ(hrAptWhileAlive, S_OK);
    EXPECT_EQ(cLiveWhileAlive, 1);
    EXPECT_EQ(hrAptAfter, CO_E_NOTINITIALIZED);
}

}  // namespace

// The process's event throttle on a clock of the test's own: 20 events a minute, then one
// that says how many were left out, and one event a shortcut path in ten minutes.
TEST(EventThrottleTest, TwentyAMinuteAndOneAPathInTenMinutes) {
    EventThrottle throttle;
    const uint64_t t0 = 1000;
    // 10,000 shortcuts, each its own path, within a second: the first 20 are written.
    uint32_t cWritten = 0;
    for (int n = 0; n < 10000; ++n) {
        const std::wstring path = L"E:\\drop\\" + std::to_wstring(n) + L".lnk";
        const EventThrottle::Decision decision = throttle.Admit(t0 + n / 10, path.c_str());
        EXPECT_EQ(decision.cLeftOut, 0u);
        cWritten += decision.bWrite ? 1 : 0;
    }
    EXPECT_EQ(cWritten, EventThrottle::kPerMinute);
    // The next minute's first event is preceded by the one that counts what was left out.
    const std::wstring fresh = L"E:\\fresh.lnk";
    EventThrottle::Decision decision = throttle.Admit(t0 + 60 * 1000, fresh.c_str());
    EXPECT_EQ(decision.cLeftOut, 10000u - EventThrottle::kPerMinute);
    EXPECT_TRUE(decision.bWrite);
    // ...which counts in that minute: 18 more fit in it.
    cWritten = 0;
    for (int n = 0; n < 30; ++n) {
        const std::wstring path = L"E:\\second\\" + std::to_wstring(n) + L".lnk";
        decision = throttle.Admit(t0 + 61 * 1000, path.c_str());
        cWritten += decision.bWrite ? 1 : 0;
    }
    EXPECT_EQ(cWritten, EventThrottle::kPerMinute - 2);

    // One path: written once, then not for ten minutes, whatever the minute's count.
    EventThrottle quiet;
    const std::wstring path = L"C:\\Users\\x\\Desktop\\a.lnk";
    EXPECT_TRUE(quiet.Admit(t0, path.c_str()).bWrite);
    for (uint64_t minute = 1; minute < 10; ++minute)
        EXPECT_FALSE(quiet.Admit(t0 + minute * 60 * 1000, path.c_str()).bWrite) << minute;
    EXPECT_EQ(quiet.Admit(t0 + 10 * 60 * 1000 - 1, path.c_str()).cLeftOut, 0u);  // said already: not left out
    EXPECT_TRUE(quiet.Admit(t0 + 10 * 60 * 1000, path.c_str()).bWrite);
    // Another path and the events about no shortcut are not held back by it.
    const std::wstring other = L"C:\\Users\\x\\Desktop\\b.lnk";
    EXPECT_TRUE(quiet.Admit(t0 + 10 * 60 * 1000, other.c_str()).bWrite);
    EXPECT_TRUE(quiet.Admit(t0 + 10 * 60 * 1000, nullptr).bWrite);
    EXPECT_TRUE(quiet.Admit(t0 + 10 * 60 * 1000, nullptr).bWrite);
}

// The paths of the last ten minutes are all remembered at the highest rate the throttle
// writes: none of them is written twice.
TEST(EventThrottleTest, RemembersEveryPathWrittenInTenMinutes) {
    EventThrottle throttle;
    std::vector<std::wstring> written;
    for (uint64_t second = 0; second < 10 * 60; ++second) {
        for (int n = 0; n < 25; ++n) {
            const std::wstring path = L"E:\\" + std::to_wstring(second) + L"-" + std::to_wstring(n) + L".lnk";
            if (throttle.Admit(second * 1000, path.c_str()).bWrite)
                written.push_back(path);
        }
        for (const std::wstring& path : written)
            ASSERT_FALSE(throttle.Admit(second * 1000 + 500, path.c_str()).bWrite) << second;
    }
    // Each minute after the first gives one of its 20 to the event that counts what was left out.
    EXPECT_EQ(written.size(), EventThrottle::kPerMinute + 9u * (EventThrottle::kPerMinute - 1));
}
