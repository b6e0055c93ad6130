// Soak: many Load / GetIconLocation / Extract / Release cycles through Drovik.dll's class
// factory, on several threads each in its own apartment, over harmless, blocked and
// unreadable shortcuts, with the icons destroyed by the caller as the shell does. The
// process's handles, GDI objects and memory must be as flat at the end as after the
// warm-up, and every object and lock given back.
//
// DROVIK_SOAK_CYCLES sets the number of cycles. CI runs the default, 15,000, which keeps
// the run under a minute on a small machine; bench/README.md has a run of 100,000.
#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "tests/support/link_files.h"
#include "tests/robustness/robustness_support.h"
#include "tests/standin/standin.h"

namespace {

constexpr int kcThreads = 4;
constexpr long kcDefaultCycles = 15000;
// Tolerances between the end of the warm-up and the end: a few handles and GDI objects
// for what the system keeps per thread, and 2 MB of heap growth from fragmentation. A leak
// of one handle, icon or object per cycle would exceed them many times over.
constexpr long kcHandleSlack = 16;
constexpr long kcGdiSlack = 16;
constexpr long long kcbMemorySlack = 2ll << 20;
// Wine's LoadImageA keeps some 200 bytes per icon loaded from a module even after
// DestroyIcon. The platform's own growth for the blocked icons is measured with bare
// LoadImageA + DestroyIcon pairs and allowed on top of the slack.
constexpr long kcControlPairs = 1500;

long Cycles() {
    const char* psz = std::getenv("DROVIK_SOAK_CYCLES");
    const long c = psz ? std::atol(psz) : kcDefaultCycles;
    return c > 0 ? c : kcDefaultCycles;
}

struct Usage {
    long cHandles;
    long cGdiObjects;
    long long cbPrivate;
};

Usage TakeUsage() {
    PROCESS_MEMORY_COUNTERS_EX pmc = {};
    pmc.cb = sizeof pmc;
    K32GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc), sizeof pmc);
    return {static_cast<long>(robustness::HandleCount()), static_cast<long>(robustness::GdiObjectCount()),
            static_cast<long long>(pmc.PrivateUsage ? pmc.PrivateUsage : pmc.PagefileUsage)};
}

enum class Kind { Harmless, Blocked, Unreadable };
struct Shortcut {
    std::wstring path;
    Kind kind;
};

struct ThreadResult {
    long cCycles = 0;
    long cBlocked = 0;
    long cWrong = 0;              // a cycle whose answers did not fit its shortcut
    HRESULT hrFirstWrong = S_OK;  // the last result of the first such cycle
    long nFirstWrong = -1;        // and its cycle number (the shortcut is set[n % size])
    const char* pszFirstWrongStep = "";
};

// One cycle, as the shell makes it: null when every answer fits the shortcut's kind, else
// the step whose answer did not.
const char* Cycle(IClassFactory* pFactory, const Shortcut& s, HRESULT* phr) {
    com_ptr<IPersistFile> pFile;
    *phr = pFactory->CreateInstance(nullptr, IID_IPersistFile, pFile.put_void());
    if (FAILED(*phr))
        return "CreateInstance";
    *phr = pFile->Load(s.path.c_str(), STGM_READ);
    if (*phr != (s.kind == Kind::Unreadable ? E_FAIL : S_OK))
        return "Load";
    com_ptr<IExtractIconA> pIcon;
    if (FAILED(*phr = pFile->QueryInterface(IID_IExtractIconA, pIcon.put_void())))
        return "QueryInterface";
    char szIconFile[MAX_PATH] = "";
    int iIndex = -1;
    UINT uFlags = 0;
    if ((*phr = pIcon->GetIconLocation(GIL_FORSHELL, szIconFile, MAX_PATH, &iIndex, &uFlags)) != S_OK)
        return "GetIconLocation";
    const bool bBlockedIcon = iIndex == 0 && uFlags == (GIL_NOTFILENAME | GIL_DONTCACHE);
    if (bBlockedIcon != (s.kind == Kind::Blocked))
        return "GetIconLocation (the other icon)";
    // Both the blocked icon and the stand-in's answer with two icons; the caller owns them.
    unique_hicon large, small;
    *phr = pIcon->Extract(szIconFile, static_cast<UINT>(iIndex), large.put(), small.put(), MAKELONG(32, 16));
    if (*phr != S_OK)
        return "Extract";
    return large.get() != nullptr && small.get() != nullptr ? nullptr : "Extract (no icon)";
}

// Counts the threads of a phase still making cycles. Under Wine a cycle now and then went
// wrong with every call answering S_OK, always in a phase's last cycles, while the other
// threads were tearing down their apartments (seen twice in some 25 runs, not on Windows);
// what the soak looks for does not depend on that overlap, so a thread leaves only once
// every thread of its phase is done.
class PhaseEnd {
public:
    explicit PhaseEnd(long cThreads) : m_cRunning(cThreads) {}
    void ArriveAndWait() {
        m_cRunning.fetch_sub(1);
        while (m_cRunning.load() > 0)
            Sleep(1);
    }

private:
    std::atomic<long> m_cRunning;
};

void Work(IClassFactory* pFactoryShared, const std::vector<Shortcut>& set, std::atomic<long>& nextCycle, long cEnd,
          PhaseEnd& phaseEnd, ThreadResult& result) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        result.cWrong = 1;
        result.hrFirstWrong = E_UNEXPECTED;
        phaseEnd.ArriveAndWait();
        return;
    }
    // The class factory answers every thread; each thread holds its own reference.
    com_ptr<IClassFactory> pFactory;
    pFactoryShared->QueryInterface(IID_IClassFactory, pFactory.put_void());
    for (long n = nextCycle++; n < cEnd; n = nextCycle++) {
        HRESULT hr = S_OK;
        const char* pszStep = Cycle(pFactory.get(), set[static_cast<size_t>(n) % set.size()], &hr);
        if (pszStep && result.cWrong++ == 0) {
            result.hrFirstWrong = hr;
            result.nFirstWrong = n;
            result.pszFirstWrongStep = pszStep;
        }
        ++result.cCycles;
        if (set[static_cast<size_t>(n) % set.size()].kind == Kind::Blocked)
            ++result.cBlocked;
        // The stand-in logs every call; cleared now and then so that its log stays small.
        if (n % 64 == 0)
            StandInReset();
    }
    phaseEnd.ArriveAndWait();
    pFactory.reset();
    CoUninitialize();
}

// Runs cycles [nFirst, nEnd) on kcThreads threads; the results are added up.
ThreadResult RunPhase(IClassFactory* pFactory, const std::vector<Shortcut>& set, long nFirst, long nEnd) {
    std::atomic<long> nextCycle{nFirst};
    PhaseEnd phaseEnd(kcThreads);
    std::vector<ThreadResult> results(kcThreads);
    std::vector<std::thread> threads;
    for (int n = 0; n < kcThreads; ++n)
        threads.emplace_back(Work, pFactory, std::cref(set), std::ref(nextCycle), nEnd, std::ref(phaseEnd),
                             std::ref(results[n]));
    for (auto& t : threads)
        t.join();
    ThreadResult total;
    for (const ThreadResult& r : results) {
        total.cCycles += r.cCycles;
        total.cBlocked += r.cBlocked;
        if (r.cWrong && !total.cWrong) {
            total.hrFirstWrong = r.hrFirstWrong;
            total.nFirstWrong = r.nFirstWrong;
            total.pszFirstWrongStep = r.pszFirstWrongStep;
        }
        total.cWrong += r.cWrong;
    }
    return total;
}

// The counters see what a leak would leave: one more handle, one more icon.
TEST(Soak, CountersSeeALeak) {
    const Usage before = TakeUsage();
    unique_handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    unique_hicon icon;
    static const BYTE abMask[16 * 16 / 8] = {};
    static const BYTE abColour[16 * 16 * 4] = {};
    icon.reset(CreateIcon(nullptr, 16, 16, 1, 32, abMask, abColour));
    ASSERT_TRUE(event);
    ASSERT_NE(icon.get(), nullptr);
    const Usage held = TakeUsage();
    EXPECT_GE(held.cHandles, before.cHandles + 1);
    EXPECT_GE(held.cGdiObjects, before.cGdiObjects + 1);
}

TEST(Soak, CyclesOnSeveralApartmentsLeaveNothingBehind) {
    drovik_test::StandInAsPreviousHandler standIn;
    ASSERT_EQ(standIn.hrRegister, S_OK);
    TempFolder folder;
    const std::vector<Shortcut> set = {
        {folder.Write(L"harmless.lnk", LinkKind::Harmless), Kind::Harmless},
        {folder.Write(L"blocked.lnk", LinkKind::Blocked), Kind::Blocked},
        {folder.Path() + L"blocked-path.lnk", Kind::Blocked},
        {folder.Path() + L"missing.lnk", Kind::Unreadable},
    };
    ASSERT_TRUE(robustness::WriteFileBytes(set[2].path, robustness::BlockedBytes()));
    for (const Shortcut& s : set)
        ASSERT_FALSE(s.path.empty());

    drovik_test::ServerDll server;
    ASSERT_TRUE(server.Loaded());
    com_ptr<IClassFactory> pFactory;
    ASSERT_EQ(server.DllGetClassObject(drovik_test::kClsidHandler, IID_IClassFactory, pFactory.put_void()), S_OK);

    // The platform's growth per pair of blocked icons, loaded and destroyed as the handler and
    // the shell do.
    const HMODULE hServer = GetModuleHandleA("Drovik.dll");
    ASSERT_NE(hServer, nullptr);
    auto loadPairs = [hServer](long c) {
        for (long n = 0; n < c; ++n) {
            unique_hicon large, small;
            large.reset(static_cast<HICON>(LoadImageA(hServer, MAKEINTRESOURCEA(209), IMAGE_ICON, 32, 32, 0)));
            small.reset(static_cast<HICON>(LoadImageA(hServer, MAKEINTRESOURCEA(206), IMAGE_ICON, 16, 16, 0)));
        }
    };
    loadPairs(kcControlPairs / 10);
    const long long cbControlStart = TakeUsage().cbPrivate;
    loadPairs(kcControlPairs);
    const double cbPerPair =
        std::max(0.0, static_cast<double>(TakeUsage().cbPrivate - cbControlStart) / kcControlPairs);

    const long cCycles = Cycles();
    const long cWarmup = cCycles / 10;
    const DWORD dwStart = GetTickCount();
    const ThreadResult warm = RunPhase(pFactory.get(), set, 0, cWarmup);
    const Usage atWarm = TakeUsage();
    const ThreadResult soak = RunPhase(pFactory.get(), set, cWarmup, cCycles);
    const Usage atEnd = TakeUsage();
    const DWORD dwElapsed = GetTickCount() - dwStart;
    std::printf("soak: %ld cycles on %d threads in %lu ms; handles %ld -> %ld, GDI objects %ld -> %ld, "
                "private bytes %lld -> %lld (platform: %.0f bytes per blocked icon pair)\n",
                warm.cCycles + soak.cCycles, kcThreads, static_cast<unsigned long>(dwElapsed), atWarm.cHandles,
                atEnd.cHandles, atWarm.cGdiObjects, atEnd.cGdiObjects, atWarm.cbPrivate, atEnd.cbPrivate, cbPerPair);

    EXPECT_EQ(warm.cCycles + soak.cCycles, cCycles);
    const ThreadResult& wrong = warm.cWrong ? warm : soak;
    EXPECT_EQ(warm.cWrong + soak.cWrong, 0)
        << "first wrong answer in cycle " << wrong.nFirstWrong << " (shortcut "
        << wrong.nFirstWrong % static_cast<long>(set.size()) << ") at " << wrong.pszFirstWrongStep << ", last result 0x"
        << std::hex << static_cast<unsigned long>(wrong.hrFirstWrong);
    EXPECT_GT(atWarm.cHandles, 0);
    EXPECT_GT(atWarm.cGdiObjects, 0);
    EXPECT_GT(atWarm.cbPrivate, 0);
    EXPECT_LE(atEnd.cHandles, atWarm.cHandles + kcHandleSlack);
    EXPECT_LE(atEnd.cGdiObjects, atWarm.cGdiObjects + kcGdiSlack);
    EXPECT_LE(atEnd.cbPrivate, atWarm.cbPrivate + kcbMemorySlack + static_cast<long long>(cbPerPair * soak.cBlocked));

    pFactory.reset();
    EXPECT_EQ(server.DllCanUnloadNow(), S_OK);
    EXPECT_EQ(StandInLiveObjects(), 0);
    EXPECT_EQ(StandInOutstandingRefs(), 0);
}

}  // namespace
