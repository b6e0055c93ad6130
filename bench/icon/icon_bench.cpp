// Cost per icon under Wine: the shell's sequence through Drovik.dll in front of the tests'
// stand-in previous handler, the same sequence on the stand-in alone, the platform floor
// of the inspection (one open + read + close, and the six folder queries where a type-0
// item is judged) and CLSID_ShellLink's own Load of the same files, all in one process,
// interleaved repetition by repetition; medians after a warm-up.
//
// usage: icon_bench FOLDER [REPETITIONS [WARMUP [PREFIX...]]]
//   FOLDER holds demosamples' shortcuts. The goal rows also come paired (each repetition's
//   sequences and floor side by side, the median of the repetitions' ratios). PREFIX: only the measures whose names begin with one
//   of them (the summary tables then show 0 for the rest). REPETITIONS 0: no timing, the
//   ordinary shortcut's steps once each between named markers, for WINEDEBUG=+server. The program registers the stand-in and Drovik.dll
//   (beside it) in the prefix it runs in and points "OldIconHandler" at the stand-in: run
//   it in a throwaway prefix (bench/icon/run.sh does).
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "win32/raii.h"
#include "handler/held_list.h"
#include "tests/support/win_support.h"
#include "platform/link_file.h"
#include "platform/system_folders.h"
#include "tests/standin/standin.h"

namespace {

using drovik_test::kClsidHandler;

struct Sample {
    const char* pszKey;
    const char* pszFile;  // demosamples' name, or one the bench writes
    const char* pszWhat;
    int cFolderForms;  // judged type-0 items in 0, 1 or 2 forms: the folder sets in the floor
};

const Sample kSamples[] = {
    {"a", "program-notepad.lnk", "typical, written by IShellLinkW, no Control Panel item", 0},
    {"b", "cpl-system-folder.lnk", "Control Panel item, then a .cpl in the system folder (narrow)", 1},
    {"c", "danger-other-type.lnk", "blocked: Control Panel item, then a type-0x01 item", 0},
    {"c2", "danger-removable-narrow.lnk", "blocked: Control Panel item, then E:\\payload.cpl (narrow)", 1},
    {"w", "worst-case-1981.lnk", "blocked: 1,981 Control Panel items, each followed by a 13-byte path item", 1},
    {"x1", "crafted-narrow-wide.lnk", "harmless: a narrow and a wide trusted path, each behind a Control Panel item",
     2},
    {"x2", "crafted-narrow-wide-32000.lnk", "harmless: the same behind 32,000 two-byte items", 2},
    {"x3", "crafted-folder-near-misses.lnk",
     "harmless: 1,365 file-system items of 48 bytes of the identifiers' last bytes and braces", 0},
};

// The shortcut whose list is the items behind the 78 bytes of data: its list size, the
// terminator, written to path.
bool WriteList(const std::string& path, std::vector<BYTE> data) {
    const size_t cbList = data.size() - 78 + 2;
    data[76] = static_cast<BYTE>(cbList);
    data[77] = static_cast<BYTE>(cbList >> 8);
    data.push_back(0);
    data.push_back(0);
    unique_hfile file(
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD cb = 0;
    return file && WriteFile(file.get(), data.data(), static_cast<DWORD>(data.size()), &cb, nullptr) &&
           cb == data.size();
}

// The crafted harmless files that ask both forms of the folders in each look: a Control Panel
// item and a narrow path in the system folder, a Control Panel item and the same path wide,
// behind cPadding items of two bytes (each typed by the next one's size byte: no anchor).
bool WriteCraftedHarmless(const std::string& path, int cPadding) {
    static const BYTE kControlPanel[20] = {0x14, 0x00, 0x2E, 0x00, 0x20, 0x20, 0xEC, 0x21, 0xEA, 0x3A,
                                           0x69, 0x10, 0xA2, 0xDD, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D};
    char szSystem[MAX_PATH];
    const UINT cch = GetSystemDirectoryA(szSystem, MAX_PATH);
    if (cch == 0 || cch >= MAX_PATH)
        return false;
    const std::string applet = std::string(szSystem) + "\\main.cpl";
    std::vector<BYTE> data(78, 0);
    data[0] = 0x4C;
    data[20] = 0x01;
    for (int n = 0; n < cPadding; ++n)
        data.insert(data.end(), {2, 0});
    data.insert(data.end(), kControlPanel, kControlPanel + sizeof kControlPanel);
    std::vector<BYTE> narrow(12, 0);
    narrow.insert(narrow.end(), applet.begin(), applet.end());
    narrow.push_back(0);
    narrow[0] = static_cast<BYTE>(narrow.size());
    data.insert(data.end(), narrow.begin(), narrow.end());
    data.insert(data.end(), kControlPanel, kControlPanel + sizeof kControlPanel);
    std::vector<BYTE> wide(24, 0);
    for (char ch : applet)
        wide.insert(wide.end(), {static_cast<BYTE>(ch), 0});
    wide.insert(wide.end(), {0, 0});
    wide[0] = static_cast<BYTE>(wide.size());
    data.insert(data.end(), wide.begin(), wide.end());
    return WriteList(path, data);
}

// The costliest file of its size for the folder test (65,453 bytes): 1,981 Control
// Panel items, each followed by a type-0 item of 13 bytes (one path character) that is
// judged, then the terminator. Written by the bench itself beside demosamples' files.
bool WriteWorstCase(const std::string& path) {
    static const BYTE kControlPanel[20] = {0x14, 0x00, 0x2E, 0x00, 0x20, 0x20, 0xEC, 0x21, 0xEA, 0x3A,
                                           0x69, 0x10, 0xA2, 0xDD, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D};
    std::vector<BYTE> data(78, 0);
    data[0] = 0x4C;
    data[20] = 0x01;
    for (int n = 0; n < 1981; ++n) {
        data.insert(data.end(), kControlPanel, kControlPanel + sizeof kControlPanel);
        const BYTE path[13] = {13, 0, 0x00, 1, 1, 1, 1, 1, 1, 1, 1, 1, 'E'};
        data.insert(data.end(), path, path + sizeof path);
    }
    return WriteList(path, data);
}

// The costliest harmless file for the junction searches (65,600 bytes): 1,365 file-system
// items of 48 bytes, the longest list a shortcut's list size announces, each of the
// identifiers' last bytes (0x9D, 0x83) and braces in turn, so that each item's searches for
// the class's bytes and for its name compare at every hit and find nothing.
bool WriteFolderNearMisses(const std::string& path) {
    std::vector<BYTE> data(78, 0);
    data[0] = 0x4C;
    data[20] = 0x01;
    // As long as the list's 16-bit size can say, so that the previous handler holds all of it.
    while (data.size() - 78 + 48 + 2 <= 0xFFFF) {
        data.insert(data.end(), {48, 0, 0xB1});
        for (int n = 3; n < 48; ++n)
            data.push_back(n % 3 == 0 ? 0x9D : n % 3 == 1 ? 0x83 : '{');
    }
    return WriteList(path, data);
}

// An object that has loaded the file, for the look at what it holds.
com_ptr<IPersistFile> Loaded(const CLSID& clsid, const std::wstring& path) {
    com_ptr<IPersistFile> pFile;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistFile, pFile.put_void())) ||
        FAILED(pFile->Load(path.c_str(), STGM_READ)))
        pFile.reset();
    return pFile;
}

double g_usPerTick = 0;

double Now() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) * g_usPerTick;
}

// The shell's sequence, step by step: creation, Load, GetIconLocation, Extract at 32/16 with
// the icons destroyed (the caller owns them), Release.
enum Step { kCreate, kLoad, kLocation, kExtract, kRelease, kcSteps };
const char* const kStepNames[kcSteps] = {"create", "Load", "GetIconLocation", "Extract+DestroyIcon", "Release"};
using Steps = double[kcSteps];

// False when a step that should succeed did not.
bool ShellSequence(const std::function<HRESULT(IPersistFile**)>& create, const std::wstring& path, Steps& t) {
    double t0 = Now();
    com_ptr<IPersistFile> pFile;
    if (FAILED(create(pFile.put())))
        return false;
    double t1 = Now();
    t[kCreate] = t1 - t0;
    if (FAILED(pFile->Load(path.c_str(), STGM_READ)))
        return false;
    t0 = Now();
    t[kLoad] = t0 - t1;
    com_ptr<IExtractIconA> pIcon;
    if (FAILED(pFile->QueryInterface(IID_IExtractIconA, pIcon.put_void())))
        return false;
    char szIconFile[MAX_PATH] = "";
    int iIndex = 0;
    UINT uFlags = 0;
    if (FAILED(pIcon->GetIconLocation(GIL_FORSHELL, szIconFile, MAX_PATH, &iIndex, &uFlags)))
        return false;
    t1 = Now();
    t[kLocation] = t1 - t0;
    {
        unique_hicon large, small;
        if (FAILED(pIcon->Extract(szIconFile, static_cast<UINT>(iIndex), large.put(), small.put(), MAKELONG(32, 16))) ||
            large.get() == nullptr || small.get() == nullptr)
            return false;
    }
    t0 = Now();
    t[kExtract] = t0 - t1;
    pIcon.reset();
    pFile.reset();
    t[kRelease] = Now() - t0;
    return true;
}

std::function<HRESULT(IPersistFile**)> ThroughCoCreate(const CLSID& clsid) {
    return [clsid](IPersistFile** pp) {
        return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistFile, reinterpret_cast<void**>(pp));
    };
}

std::function<HRESULT(IPersistFile**)> ThroughFactory(IClassFactory* pFactory) {
    return [pFactory](IPersistFile** pp) {
        return pFactory->CreateInstance(nullptr, IID_IPersistFile, reinterpret_cast<void**>(pp));
    };
}

// The inspection's own platform calls, made the same way and nothing else.
bool ReadFloor(const std::string& path) {
    unique_hfile file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    static BYTE buffer[65792];
    DWORD cbRead = 0;
    return ReadFile(file.get(), buffer, 65791, &cbRead, nullptr) && cbRead > 0;
}

// The same with the two queries the first look makes of the open file before it reads: the
// type (only a disk file is read) and the size (no read once it is in).
bool QueriedReadFloor(const std::string& path) {
    unique_hfile file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size;
    if (!file || GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileSizeEx(file.get(), &size))
        return false;
    static BYTE buffer[65792];
    DWORD cbRead = 0;
    return ReadFile(file.get(), buffer, 65791, &cbRead, nullptr) && cbRead > 0;
}

bool FolderFloor() {
    char szLong[MAX_PATH], szShort[MAX_PATH];
    bool bOk = GetSystemDirectoryA(szLong, MAX_PATH) != 0;
    bOk = GetShortPathNameA(szLong, szShort, MAX_PATH) != 0 && bOk;
    const int csidls[2] = {CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86};
    for (int csidl : csidls) {
        bOk = SHGetSpecialFolderPathA(nullptr, szLong, csidl, FALSE) && bOk;
        bOk = GetShortPathNameA(szLong, szShort, MAX_PATH) != 0 && bOk;
    }
    return bOk;
}

bool WideFolderFloor() {
    wchar_t szLong[MAX_PATH], szShort[MAX_PATH];
    bool bOk = GetSystemDirectoryW(szLong, MAX_PATH) != 0;
    bOk = GetShortPathNameW(szLong, szShort, MAX_PATH) != 0 && bOk;
    const int csidls[2] = {CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86};
    for (int csidl : csidls) {
        bOk = SHGetSpecialFolderPathW(nullptr, szLong, csidl, FALSE) && bOk;
        bOk = GetShortPathNameW(szLong, szShort, MAX_PATH) != 0 && bOk;
    }
    return bOk;
}

bool ShellLinkLoad(const std::wstring& path, double* pus) {
    com_ptr<IPersistFile> pFile;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistFile, pFile.put_void())))
        return false;
    const double t0 = Now();
    const HRESULT hr = pFile->Load(path.c_str(), STGM_READ);
    *pus = Now() - t0;
    return SUCCEEDED(hr);
}

// The pieces of a handler object's construction, each alone.
bool ReadOldIconHandler() {
    unique_hkey key;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, drovik_test::kIconHandlerKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, key.put()) !=
        ERROR_SUCCESS)
        return false;
    char ach[521];
    DWORD cb = 520;
    return RegQueryValueExA(key.get(), "OldIconHandler", nullptr, nullptr, reinterpret_cast<BYTE*>(ach), &cb) ==
           ERROR_SUCCESS;
}

bool OpenIconHandlerKey() {
    unique_hkey key;
    return RegOpenKeyExA(HKEY_CLASSES_ROOT, drovik_test::kIconHandlerKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                         key.put()) == ERROR_SUCCESS;
}

// Load's two conversions of the path through the thread's ANSI code page.
bool ConvertPath(const std::wstring& path) {
    char szAnsi[2 * MAX_PATH];
    WCHAR wszBack[MAX_PATH];
    const int cb = WideCharToMultiByte(CP_THREAD_ACP, 0, path.c_str(), -1, szAnsi, sizeof szAnsi, nullptr, nullptr);
    return cb != 0 && MultiByteToWideChar(CP_THREAD_ACP, 0, szAnsi, -1, wszBack, MAX_PATH) != 0;
}

bool CreateAndRelease(const CLSID& clsid) {
    com_ptr<IUnknown> p;
    return SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, p.put_void()));
}

struct Measure {
    std::string name;
    std::function<bool(double*, Steps&)> run;  // fills the time in µs (and the steps); false on a failed step
    bool bSteps = false;
    std::vector<double> us;
    std::vector<double> steps[kcSteps];
    int cFailures = 0;
};

Measure Timed(std::string name, std::function<bool()> op) {
    return {std::move(name),
            [op](double* pus, Steps&) {
                const double t0 = Now();
                const bool bOk = op();
                *pus = Now() - t0;
                return bOk;
            },
            false,
            {},
            {},
            0};
}

Measure Sequence(std::string name, std::function<HRESULT(IPersistFile**)> create, std::wstring path) {
    return {std::move(name),
            [create, path](double* pus, Steps& t) {
                const double t0 = Now();
                const bool bOk = ShellSequence(create, path, t);
                *pus = Now() - t0;
                return bOk;
            },
            true,
            {},
            {},
            0};
}

double Median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int Fail(const char* pszWhat, HRESULT hr) {
    std::fprintf(stderr, "icon_bench: %s: 0x%08lx\n", pszWhat, static_cast<unsigned long>(hr));
    return 1;
}

// Tracing: each step of (a)'s sequence once, through the factory and on the stand-in, between
// named markers that a run under WINEDEBUG=+server shows (open_event), so that the server calls
// of each step can be counted.
int TraceSteps(const std::string& folder, IClassFactory* pFactory) {
    const std::string path = folder + "\\" + kSamples[0].pszFile;
    const std::wstring wpath(path.begin(), path.end());
    const auto mark = [](const wchar_t* pszName) { unique_handle(OpenEventW(SYNCHRONIZE, FALSE, pszName)); };
    for (int n = 0; n < 3; ++n) {
        for (const bool bHandler : {true, false}) {
            mark(bHandler ? L"drovik-create" : L"standin-create");
            com_ptr<IPersistFile> pFile;
            if (FAILED(bHandler ? pFactory->CreateInstance(nullptr, IID_IPersistFile, pFile.put_void())
                                : CoCreateInstance(CLSID_StandIn, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistFile,
                                                   pFile.put_void())))
                return Fail("creation", E_FAIL);
            mark(L"load");
            if (FAILED(pFile->Load(wpath.c_str(), STGM_READ)))
                return Fail("Load", E_FAIL);
            mark(L"release");
            pFile.reset();
            mark(L"end");
        }
        mark(L"read");
        ReadFloor(path);
        mark(L"oldiconhandler");
        ReadOldIconHandler();
        mark(L"end");
    }
    return 0;
}

// What the measures hold for as long as they run: the objects that loaded the files before the
// timing, the list of (a) that Wine's shortcut object gave, and (a)'s file held open.
struct MeasuresHeld {
    std::vector<com_ptr<IPersistFile>> loaded;
    unique_cotaskmem_ptr<ITEMIDLIST> pidlA;
    unique_hfile fileA;
};

// The look at what the previous handler loaded, alone, on objects that loaded the file before
// the timing (Wine's shortcut object, the usual previous handler, and the stand-in): cold, right
// after their own Load, with the first look's folder values; and its two halves. False when it
// cannot be set up.
bool AddSecondLooks(std::vector<Measure>& measures, const std::string& folder, MeasuresHeld& held) {
    const auto sampleOf = [](const std::string& key) -> const Sample& {
        for (const Sample& s : kSamples)
            if (key == s.pszKey)
                return s;
        return kSamples[0];
    };
    for (const char* pszKey : {"a", "b", "x1", "x2", "x3"}) {
        const Sample& s = sampleOf(pszKey);
        const std::string path = folder + "\\" + s.pszFile;
        const std::wstring wpath(path.begin(), path.end());
        for (const auto& [pszWho, clsid] :
             {std::pair{"shelllink", CLSID_ShellLink}, std::pair{"standin", CLSID_StandIn}}) {
            if (pszKey[0] == 'x' && std::string(pszWho) == "shelllink")
                continue;  // Wine's shortcut object refuses the crafted files
            held.loaded.push_back(Loaded(clsid, wpath));
            IPersistFile* const pLoaded = held.loaded.back().get();
            if (pLoaded == nullptr) {
                Fail("loading an object for the second look", E_FAIL);
                return false;
            }
            measures.push_back(Timed(std::string(pszKey) + " secondlook.cold." + pszWho,
                                     [pLoaded] { return JudgeHeldList(pLoaded) == LinkVerdict::Harmless; }));
            // As in the handler: right after the object's own Load of the file (untimed).
            const CLSID clsidWho = clsid;
            measures.push_back({std::string(pszKey) + " secondlook." + pszWho,
                                [clsidWho, wpath](double* pus, Steps&) {
                                    com_ptr<IPersistFile> pFile = Loaded(clsidWho, wpath);
                                    if (!pFile)
                                        return false;
                                    const double t0 = Now();
                                    const bool bHarmless = JudgeHeldList(pFile.get()) == LinkVerdict::Harmless;
                                    *pus = Now() - t0;
                                    return bHarmless;
                                },
                                false,
                                {},
                                {},
                                0});
            // As the handler's Load makes it now: with the folder values its first look obtained.
            measures.push_back({std::string(pszKey) + " secondlook.kept." + pszWho,
                                [clsidWho, wpath](double* pus, Steps&) {
                                    com_ptr<IPersistFile> pFile = Loaded(clsidWho, wpath);
                                    if (!pFile)
                                        return false;
                                    const SystemFolderSource system;
                                    const FolderSetOnce folders(system);
                                    folders.Narrow();
                                    folders.Wide();
                                    const double t0 = Now();
                                    const bool bHarmless = JudgeHeldList(pFile.get(), folders) == LinkVerdict::Harmless;
                                    *pus = Now() - t0;
                                    return bHarmless;
                                },
                                false,
                                {},
                                {},
                                0});
        }
    }
    // Its two halves on Wine's shortcut object for (a): the list asked for and freed, and the
    // walk of a list held in memory.
    IPersistFile* const pShellLinkA = held.loaded[0].get();
    measures.push_back(Timed("a secondlook.getidlist", [pShellLinkA] {
        com_ptr<IShellLinkW> pLink;
        unique_cotaskmem_ptr<ITEMIDLIST> pidl;
        return SUCCEEDED(pShellLinkA->QueryInterface(IID_IShellLinkW, pLink.put_void())) &&
               SUCCEEDED(pLink->GetIDList(pidl.put())) && pidl;
    }));
    {
        com_ptr<IShellLinkW> pLink;
        if (FAILED(pShellLinkA->QueryInterface(IID_IShellLinkW, pLink.put_void())) ||
            FAILED(pLink->GetIDList(held.pidlA.put()))) {
            Fail("GetIDList", E_FAIL);
            return false;
        }
    }
    const ITEMIDLIST* const pidlHeld = held.pidlA.get();
    measures.push_back(
        Timed("a secondlook.walk", [pidlHeld] { return InspectItemIdList(pidlHeld) == LinkVerdict::Harmless; }));
    return true;
}

// The shell's sequence on each sample through Drovik.dll (CoCreateInstance and the factory)
// and on the stand-in alone, the floors of the inspection, the inspection itself, and Wine's
// shortcut object's own Load.
void AddSequences(std::vector<Measure>& measures, const std::string& folder, IClassFactory* pFactory) {
    for (const Sample& s : kSamples) {
        const std::string path = folder + "\\" + s.pszFile;
        const std::wstring wpath(path.begin(), path.end());
        const std::string k = s.pszKey;
        measures.push_back(Sequence(k + " i.cocreate", ThroughCoCreate(kClsidHandler), wpath));
        measures.push_back(Sequence(k + " i.factory", ThroughFactory(pFactory), wpath));
        measures.push_back(Sequence(k + " ii.standin", ThroughCoCreate(CLSID_StandIn), wpath));
        measures.push_back(Timed(k + " iii.read", [path] { return ReadFloor(path); }));
        if (k == "a")
            measures.push_back(Timed(k + " iii.read+queries", [path] { return QueriedReadFloor(path); }));
        if (s.cFolderForms == 1)
            measures.push_back(Timed(k + " iii.read+folders", [path] { return ReadFloor(path) && FolderFloor(); }));
        if (s.cFolderForms == 2)
            measures.push_back(Timed(k + " iii.read+folders",
                                     [path] { return ReadFloor(path) && FolderFloor() && WideFolderFloor(); }));
        measures.push_back(
            Timed(k + " inspect", [wpath] { return InspectLinkFile(wpath.c_str()) != LinkVerdict::Unreadable; }));
        // The first look as Load makes it: a large file's kept for the second.
        measures.push_back(Timed(k + " inspect.kept", [wpath] {
            const SystemFolderSource system;
            std::unique_ptr<FirstLook> pFirst;
            return InspectLinkFile(wpath.c_str(), system, &pFirst) != LinkVerdict::Unreadable;
        }));
        // Wine's shortcut object refuses to load the worst-case and the crafted files.
        if (k != "w" && k[0] != 'x')
            measures.push_back({k + " iv.shelllink",
                                [wpath](double* pus, Steps&) { return ShellLinkLoad(wpath, pus); },
                                false,
                                {},
                                {},
                                0});
    }
}

// What Load is made of beside the file: the registry, COM, the folders, the first look's memory,
// the open file's queries, the path's conversion. False when it cannot be set up.
bool AddParts(std::vector<Measure>& measures, const std::string& folder, IClassFactory* pFactory, MeasuresHeld& held) {
    measures.push_back(Timed("x oldiconhandler.read", ReadOldIconHandler));
    measures.push_back(Timed("x oldiconhandler.open+close", OpenIconHandlerKey));
    measures.push_back(Timed("x coinit.nested", [] {
        const HRESULT hrInit = CoInitialize(nullptr);
        if (SUCCEEDED(hrInit))
            CoUninitialize();
        return hrInit == S_FALSE;
    }));
    measures.push_back(Timed("x cocreate.standin", [] { return CreateAndRelease(CLSID_StandIn); }));
    measures.push_back(Timed("x cocreate.drovik", [] { return CreateAndRelease(kClsidHandler); }));
    measures.push_back(Timed("x factory.drovik", [pFactory] {
        com_ptr<IUnknown> p;
        return SUCCEEDED(pFactory->CreateInstance(nullptr, IID_IUnknown, p.put_void()));
    }));
    measures.push_back(Timed("x folders", FolderFloor));
    measures.push_back(Timed("x firstlook.heap", [] {
        std::unique_ptr<FirstLook> p(new (std::nothrow) FirstLook);
        if (p)
            static_cast<volatile uint8_t*>(p->data.ab)[0] = 1;
        return p != nullptr;
    }));
    // The open file's queries, each alone on a handle held open for them: what the first look
    // asks before it reads, and the single queries that would give the size with or without
    // the type.
    const std::string pathA = folder + "\\" + kSamples[0].pszFile;
    held.fileA.reset(CreateFileA(pathA.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!held.fileA) {
        Fail("opening the ordinary shortcut", E_FAIL);
        return false;
    }
    const HANDLE hA = held.fileA.get();
    measures.push_back(Timed("x file.type", [hA] { return GetFileType(hA) == FILE_TYPE_DISK; }));
    measures.push_back(Timed("x file.size", [hA] {
        LARGE_INTEGER size;
        return GetFileSizeEx(hA, &size) != FALSE;
    }));
    measures.push_back(Timed("x file.standardinfo", [hA] {
        FILE_STANDARD_INFO info;
        return GetFileInformationByHandleEx(hA, FileStandardInfo, &info, sizeof info) != FALSE;
    }));
    measures.push_back(Timed("x file.byhandle", [hA] {
        BY_HANDLE_FILE_INFORMATION info;
        return GetFileInformationByHandle(hA, &info) != FALSE;
    }));
    measures.push_back(Timed("x apartmenttype", [] {
        APTTYPE type;
        APTTYPEQUALIFIER qualifier;
        return SUCCEEDED(CoGetApartmentType(&type, &qualifier)) && type == APTTYPE_MAINSTA;
    }));
    measures.push_back(Timed("x module.pin", [] {
        HMODULE hModule = nullptr;
        if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&CoInitialize),
                                &hModule))
            return false;
        return FreeLibrary(hModule) != FALSE;
    }));
    const std::wstring wpathA = std::wstring(folder.begin(), folder.end()) + L"\\" + L"program-notepad.lnk";
    measures.push_back(Timed("x ansi.convert", [wpathA] { return ConvertPath(wpathA); }));

    return true;
}

// Only the measures whose names begin with one of the arguments after the third, when given.
void ChooseMeasures(std::vector<Measure>& measures, int argc, char** argv) {
    if (argc > 4) {
        std::vector<Measure> chosen;
        for (Measure& m : measures)
            for (int nArg = 4; nArg < argc; ++nArg)
                if (m.name.rfind(argv[nArg], 0) == 0) {
                    chosen.push_back(std::move(m));
                    break;
                }
        measures = std::move(chosen);
    }
}

// Interleaved: every repetition runs every measurement once, in a new random order, so that
// drifts of the machine and the effects of what ran just before (the same file opened a moment
// ago) fall on all of them alike.
void RunInterleaved(std::vector<Measure>& measures, int cReps, int cWarmup) {
    std::vector<size_t> order(measures.size());
    std::iota(order.begin(), order.end(), 0);
    std::mt19937 rng(1);
    for (int nRep = 0; nRep < cWarmup + cReps; ++nRep) {
        StandInReset();  // the stand-in's call log would otherwise grow without end
        std::shuffle(order.begin(), order.end(), rng);
        for (size_t nMeasure : order) {
            Measure& m = measures[nMeasure];
            double us = 0;
            Steps t = {};
            if (!m.run(&us, t))
                ++m.cFailures;
            if (nRep >= cWarmup) {
                m.us.push_back(us);
                for (int n = 0; m.bSteps && n < kcSteps; ++n)
                    m.steps[n].push_back(t[n]);
            }
        }
    }
}

// Each measure's median, its steps' too; 1 when a measure failed.
int PrintMedians(const std::vector<Measure>& measures, int cReps, int cWarmup) {
    int status = 0;
    std::printf("# median µs of %d interleaved repetitions after %d warm-up\n", cReps, cWarmup);
    for (const Measure& m : measures) {
        std::printf("%-24s %10.1f", m.name.c_str(), Median(m.us));
        for (int n = 0; m.bSteps && n < kcSteps; ++n)
            std::printf("  %s %.1f", kStepNames[n], Median(m.steps[n]));
        if (m.cFailures) {
            std::printf("   FAILED %d times", m.cFailures);
            status = 1;
        }
        std::printf("\n");
    }
    return status;
}

// The median of the measure of that name, or of one of its steps; 0 when there is none.
double MedianOf(const std::vector<Measure>& measures, const std::string& name) {
    for (const Measure& m : measures)
        if (m.name == name)
            return Median(m.us);
    return 0.0;
}
double StepMedianOf(const std::vector<Measure>& measures, const std::string& name, Step step) {
    for (const Measure& m : measures)
        if (m.name == name)
            return Median(m.steps[step]);
    return 0.0;
}

// Each repetition's (i), (ii) and floor side by side: the median of the repetitions' ratios
// of (i)-(ii) to their floor. The difference of the medians carries the noise of both
// sequences whole (their Extract alone, the same work in both, varies by tens of µs from
// one repetition to the next on a loaded machine, where the guard adds about ten), and a
// shared machine passes through spells in which every Wine server request costs three
// times as much: in one repetition all the parts are timed within the same few ms.
// bOwnSteps: only the steps in which the guard does work of its own (creation, Load,
// Release), not the two it hands on to the previous handler as they are (GetIconLocation,
// Extract), whose noise is most of the sequence's.
double PairedRatio(const std::vector<Measure>& measures, const std::string& withGuard, const std::string& without,
                   std::initializer_list<std::string> floorParts, bool bOwnSteps = false) {
    const auto byName = [&](const std::string& name) -> const Measure* {
        for (const Measure& m : measures)
            if (m.name == name)
                return &m;
        return nullptr;
    };
    const auto cost = [bOwnSteps](const Measure& m, size_t n) {
        return bOwnSteps ? m.steps[kCreate][n] + m.steps[kLoad][n] + m.steps[kRelease][n] : m.us[n];
    };
    const Measure* pWith = byName(withGuard);
    const Measure* pWithout = byName(without);
    std::vector<const Measure*> parts;
    for (const std::string& part : floorParts)
        parts.push_back(byName(part));
    std::vector<double> ratios;
    for (size_t n = 0; pWith && pWithout && n < pWith->us.size() && n < pWithout->us.size(); ++n) {
        double floor = 0;
        for (const Measure* pPart : parts)
            floor += pPart && n < pPart->us.size() ? pPart->us[n] : 0;
        if (floor > 0)
            ratios.push_back((cost(*pWith, n) - cost(*pWithout, n)) / floor);
    }
    return Median(ratios);
}

// The tables of bench/README.md, from the medians: each sample's cost against its floors.
void PrintCaseTable(const std::vector<Measure>& measures) {
    const auto find = [&](const std::string& name) { return MedianOf(measures, name); };
    std::printf(
        "\n| case | (i) CoCreateInstance | (i) factory | (ii) stand-in | (i)-(ii) | (iii) floor | (iv) ShellLink Load |"
        " (i)-(ii) / (iii) | (i)-(ii) / (iv) | factory: (i)-(ii) / (iii) |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Sample& s : kSamples) {
        const std::string k = s.pszKey;
        const double i = find(k + " i.cocreate"), f = find(k + " i.factory"), ii = find(k + " ii.standin");
        const double iii = find(k + (s.cFolderForms != 0 ? " iii.read+folders" : " iii.read"));
        const double iv = find(k + " iv.shelllink");
        // No (iv) where Wine's shortcut object refuses the file.
        const std::string ivText = iv > 0 ? std::to_string(static_cast<long>(iv + 0.5)) : "-";
        char szIvRatio[32] = "-";
        if (iv > 0)
            std::snprintf(szIvRatio, sizeof szIvRatio, "%.2f", (i - ii) / iv);
        std::printf("| (%s) %s | %.0f | %.0f | %.0f | %.0f | %.0f | %s | %.2f | %s | %.2f |\n", s.pszKey, s.pszWhat, i,
                    f, ii, i - ii, iii, ivText.c_str(), (i - ii) / iii, szIvRatio, (f - ii) / iii);
    }
}

// The second look after the previous handler's Load and cold, against the bare read.
void PrintSecondLookTable(const std::vector<Measure>& measures) {
    const auto find = [&](const std::string& name) { return MedianOf(measures, name); };
    std::printf("\n| second look | after Load, CLSID_ShellLink | after Load, stand-in | cold, CLSID_ShellLink |"
                " cold, stand-in | bare read (iii) | after Load, ShellLink / (iii) | cold, ShellLink / (iii) |"
                " folders kept, stand-in |\n"
                "|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const char* pszKey : {"a", "b", "x1", "x2", "x3"}) {
        const std::string k = pszKey;
        const double sl = find(k + " secondlook.shelllink"), si = find(k + " secondlook.standin");
        const double slCold = find(k + " secondlook.cold.shelllink"), siCold = find(k + " secondlook.cold.standin");
        const double read = find(k + " iii.read");
        std::printf("| (%s) | %.1f | %.1f | %.1f | %.1f | %.1f | %.3f | %.3f | %.1f |\n", pszKey, sl, si, slCold,
                    siCold, read, sl / read, slCold / read, find(k + " secondlook.kept.standin"));
    }
}

// The goals, from the medians and from the repetitions paired.
void PrintGoals(const std::vector<Measure>& measures) {
    const auto find = [&](const std::string& name) { return MedianOf(measures, name); };
    const auto findStep = [&](const std::string& name, Step step) { return StepMedianOf(measures, name, step); };
    // The goals of one harmless Control Panel shortcut and of the crafted files, side by side:
    // (b)'s added cost against one bounded read, one registry read ("OldIconHandler", at
    // creation) and one folder set; every crafted file's Load against (b)'s.
    const double bAdded = find("b i.factory") - find("b ii.standin");
    const double bFloor = find("b iii.read+folders") + find("x oldiconhandler.read");
    std::printf("\n| goal | measured | floor or yardstick | ratio |\n|---|---:|---:|---:|\n");
    std::printf(
        "| (b) (i)-(ii) through the factory, against read + OldIconHandler read + one folder set | %.0f | %.0f |"
        " %.2f |\n",
        bAdded, bFloor, bAdded / bFloor);
    // (a), the ordinary shortcut: its added cost against the one bounded read and the one
    // registry read that the guard cannot do without.
    const double aAdded = find("a i.factory") - find("a ii.standin");
    const double aFloor = find("a iii.read") + find("x oldiconhandler.read");
    std::printf("| (a) (i)-(ii) through the factory, against read + OldIconHandler read | %.0f | %.0f | %.2f |\n",
                aAdded, aFloor, aAdded / aFloor);
    std::printf("| (b) paired: the median of the repetitions' ratios | | | %.2f |\n",
                PairedRatio(measures, "b i.factory", "b ii.standin", {"b iii.read+folders", "x oldiconhandler.read"}));
    std::printf("| (a) paired: the median of the repetitions' ratios | | | %.2f |\n",
                PairedRatio(measures, "a i.factory", "a ii.standin", {"a iii.read", "x oldiconhandler.read"}));
    std::printf("| (a) paired, creation + Load + Release only | | | %.2f |\n",
                PairedRatio(measures, "a i.factory", "a ii.standin", {"a iii.read", "x oldiconhandler.read"}, true));
    // Not the goal's yardstick: what (a) adds beyond the open file's type and size queries.
    std::printf(
        "| (a) paired, creation + Load + Release, against read with its type and size queries + OldIconHandler "
        "read | | | %.2f |\n",
        PairedRatio(measures, "a i.factory", "a ii.standin", {"a iii.read+queries", "x oldiconhandler.read"}, true));
    const double bLoadFactory = findStep("b i.factory", kLoad);
    for (const char* pszKey : {"w", "x1", "x2", "x3"}) {
        const std::string k = pszKey;
        const double load = findStep(k + " i.factory", kLoad);
        std::printf("| (%s) Load through the factory, against (b)'s Load | %.0f | %.0f | %.2f |\n", pszKey, load,
                    bLoadFactory, load / bLoadFactory);
    }
}

// The worst-case file against the usual ones.
void PrintWorstCase(const std::vector<Measure>& measures) {
    const auto find = [&](const std::string& name) { return MedianOf(measures, name); };
    const auto findStep = [&](const std::string& name, Step step) { return StepMedianOf(measures, name, step); };
    const double wLoad = findStep("w i.factory", kLoad);
    std::printf("\n| worst-case file (w) | Load | inspect | (w) Load / this Load | (w) inspect / this inspect |\n"
                "|---|---:|---:|---:|---:|\n");
    for (const char* pszKey : {"w", "b", "c2"}) {
        const std::string k = pszKey;
        const double load = findStep(k + " i.factory", kLoad), inspect = find(k + " inspect");
        std::printf("| (%s) | %.0f | %.0f | %.2f | %.2f |\n", pszKey, load, inspect, wLoad / load,
                    find("w inspect") / inspect);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: icon_bench FOLDER [REPETITIONS [WARMUP]]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const int cReps = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int cWarmup = argc > 3 ? std::atoi(argv[3]) : 50;
    LARGE_INTEGER freq;
    QueryPerformanceFrequency(&freq);
    g_usPerTick = 1e6 / static_cast<double>(freq.QuadPart);

    if (FAILED(CoInitialize(nullptr)))
        return Fail("CoInitialize", E_FAIL);

    // The shell's set-up: the guard registered as lnkfile's icon handler, the stand-in as
    // the handler it saved.
    HRESULT hr = StandInRegisterServerAs("Apartment");
    if (FAILED(hr))
        return Fail("stand-in registration", hr);
    drovik_test::ServerDll server;
    if (!server.Loaded())
        return Fail("loading Drovik.dll", E_FAIL);
    if (FAILED(hr = server.DllRegisterServer()))
        return Fail("DllRegisterServer", hr);
    drovik_test::WriteValue(HKEY_CLASSES_ROOT, drovik_test::kIconHandlerKey, "OldIconHandler",
                            drovik_test::Sz(STANDIN_CLSID_STRING));
    com_ptr<IClassFactory> pFactory;
    if (FAILED(hr = server.DllGetClassObject(kClsidHandler, IID_IClassFactory, pFactory.put_void())))
        return Fail("DllGetClassObject", hr);

    if (!WriteWorstCase(folder + "\\worst-case-1981.lnk"))
        return Fail("writing the worst-case file", E_FAIL);
    if (!WriteCraftedHarmless(folder + "\\crafted-narrow-wide.lnk", 0) ||
        !WriteCraftedHarmless(folder + "\\crafted-narrow-wide-32000.lnk", 32000) ||
        !WriteFolderNearMisses(folder + "\\crafted-folder-near-misses.lnk"))
        return Fail("writing the crafted files", E_FAIL);

    if (cReps == 0)
        return TraceSteps(folder, pFactory.get());

    std::vector<Measure> measures;
    MeasuresHeld held;
    if (!AddSecondLooks(measures, folder, held))
        return 1;
    // The floor of every timed measure (two clock reads).
    measures.push_back(Timed("x timer", [] { return true; }));
    AddSequences(measures, folder, pFactory.get());
    if (!AddParts(measures, folder, pFactory.get(), held))
        return 1;
    ChooseMeasures(measures, argc, argv);

    RunInterleaved(measures, cReps, cWarmup);
    pFactory.reset();

    const int status = PrintMedians(measures, cReps, cWarmup);
    PrintCaseTable(measures);
    PrintSecondLookTable(measures);
    PrintGoals(measures);
    PrintWorstCase(measures);
    return status;
}
