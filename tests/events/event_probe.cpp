// The handler of Drovik.dll (loaded by path, the tests' stand-in as its previous handler) in
// one process, asked for shortcuts and given policies in the order of the command line, as a
// shell process meets them over its life. What it writes to the event log shows under Wine
// on the eventlog debug channel (WINEDEBUG=+eventlog), which events_test.sh reads.
//   event_probe [STEP...]
//   --fixtures DIR      write the test shortcuts into DIR (see WriteFixtures)
//   --many DIR N        write N blocked shortcuts, each its own path, into DIR
//   --mode V            HKLM policy Mode = V (REG_DWORD); --mode-sz V: as REG_SZ
//   --folders A|B|...   HKLM policy TrustedFolders (REG_MULTI_SZ); --folders-sz V: as REG_SZ
//   --hkcu-mode V       Mode = V under HKCU (which the guard must not read)
//   --no-policy         both policy keys deleted
//   --held-list FILE    the stand-in answers IShellLinkW with the list of FILE, whatever file
//                       it loads: the list the previous handler holds is another than the file's
//   --dir DIR           every .lnk in DIR judged; one line with the counts
//   --loads DIR         every .lnk in DIR given to Load of one handler object, as fast as
//                       Load alone goes (making an object costs the stand-in's activation
//                       through COM, about 10 ms under Wine); one line with the count
//   FILE                judged: FILE <tab> blocked|passed <tab> Load's HRESULT
#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "shortcuts/lnk_builder.h"
#include "tests/standin/standin.h"
#include "tests/support/standin_previous.h"
#include "tests/support/win_support.h"

namespace {

using drovik_test::ServerDll;

const char kPolicyKey[] = "SOFTWARE\\Policies\\Drovik";

// A shortcut of the shell's link header whose Control Panel item is followed by a type-0
// item holding path.
std::vector<uint8_t> AppletAt(const std::string& path) {
    return LnkBuilder().ShellLinkHeader().ControlPanel().NarrowPath(path).EndList().Build();
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool WriteFixtures(const std::string& dir) {
    CreateDirectoryA(dir.c_str(), nullptr);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } files[] = {
        {"evil.lnk", AppletAt("E:\\evil.cpl")},
        {"pay.lnk", AppletAt("E:\\pay\\main.cpl")},
        {"payload.lnk", AppletAt("E:\\payload\\main.cpl")},
        {"kind.lnk", LnkBuilder().ShellLinkHeader().ControlPanel().Item(0x01, 8).EndList().Build()},
        {"applet.lnk", LnkBuilder().ShellLinkHeader().ControlPanel().Item(0x71, 13, 0x01).EndList().Build()},
        {"plain.lnk", LnkBuilder().ShellLinkHeader().Item(0x1F, 20, 0x00).EndList().Build()},
    };
    for (const auto& file : files) {
        if (!WriteFile(dir + "\\" + file.name, file.bytes))
            return false;
    }
    return true;
}

bool WriteMany(const std::string& dir, int n) {
    CreateDirectoryA(dir.c_str(), nullptr);
    for (int i = 0; i < n; ++i) {
        char sz[32];
        std::snprintf(sz, sizeof sz, "\\%05d.lnk", i);
        if (!WriteFile(dir + sz, AppletAt("E:\\drop\\" + std::to_string(i) + ".cpl")))
            return false;
    }
    return true;
}

void SetPolicy(HKEY hRoot, const char* pszName, DWORD dwType, const std::string& bytes) {
    drovik_test::WriteValue(hRoot, kPolicyKey, pszName, drovik_test::Raw(dwType, bytes), KEY_WOW64_64KEY);
}

std::string Dword(DWORD dw) { return std::string(reinterpret_cast<const char*>(&dw), sizeof dw); }

// A string value's bytes as the ANSI registry functions take them (win_support writes
// through them): the text and its NUL.
std::string Sz(const std::string& text) { return text + std::string(1, '\0'); }

std::string MultiSz(const std::string& list) {
    std::string bytes;
    size_t start = 0;
    for (size_t bar; (bar = list.find('|', start)) != std::string::npos; start = bar + 1)
        bytes += Sz(list.substr(start, bar - start));
    return bytes + Sz(list.substr(start)) + std::string(1, '\0');
}

// One shortcut through the handler as the shell asks for it: Load, then the icon's place.
// True when the handler gave its blocked icon.
bool Judge(const ServerDll& server, const std::wstring& path, HRESULT* phrLoad) {
    IClassFactory* pFactory = nullptr;
    *phrLoad = E_UNEXPECTED;
    if (FAILED(server.DllGetClassObject(drovik_test::kClsidHandler, IID_IClassFactory,
                                        reinterpret_cast<void**>(&pFactory))))
        return false;
    com_ptr<IClassFactory> factory(pFactory);
    com_ptr<IPersistFile> file;
    if (FAILED(factory->CreateInstance(nullptr, IID_IPersistFile, file.put_void())))
        return false;
    *phrLoad = file->Load(path.c_str(), STGM_READ);
    com_ptr<IExtractIconA> icon;
    if (FAILED(file->QueryInterface(IID_IExtractIconA, icon.put_void())))
        return false;
    char szFile[MAX_PATH] = "";
    int iIndex = 0;
    UINT uFlags = 0;
    return SUCCEEDED(*phrLoad) && icon->GetIconLocation(0, szFile, MAX_PATH, &iIndex, &uFlags) == S_OK &&
           uFlags == (GIL_NOTFILENAME | GIL_DONTCACHE);
}

std::wstring Wide(const std::string& text) {
    const int cch = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(cch > 0 ? cch : 1), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], cch);
    wide.resize(wide.size() - 1);
    return wide;
}

}  // namespace

int main(int argc, char** argv) {
    const HRESULT hrCom = CoInitialize(nullptr);
    int status = 0;
    {
        drovik_test::StandInAsPreviousHandler previous;
        ServerDll server;
        if (FAILED(previous.hrRegister) || !server.Loaded()) {
            std::fprintf(stderr, "event_probe: the stand-in or Drovik.dll is not there\n");
            return 2;
        }
        for (int i = 1; i < argc && status == 0; ++i) {
            const std::string arg = argv[i];
            const bool bValue = i + 1 < argc;
            const std::string value = bValue ? argv[i + 1] : "";
            if (arg == "--fixtures" && bValue) {
                status = WriteFixtures(value) ? 0 : 2;
                ++i;
            } else if (arg == "--many" && i + 2 < argc) {
                status = WriteMany(value, std::atoi(argv[i + 2])) ? 0 : 2;
                i += 2;
            } else if (arg == "--mode" && bValue) {
                SetPolicy(HKEY_LOCAL_MACHINE, "Mode", REG_DWORD, Dword(std::strtoul(value.c_str(), nullptr, 0)));
                ++i;
            } else if (arg == "--mode-sz" && bValue) {
                SetPolicy(HKEY_LOCAL_MACHINE, "Mode", REG_SZ, Sz(value));
                ++i;
            } else if (arg == "--folders" && bValue) {
                SetPolicy(HKEY_LOCAL_MACHINE, "TrustedFolders", REG_MULTI_SZ, MultiSz(value));
                ++i;
            } else if (arg == "--folders-sz" && bValue) {
                SetPolicy(HKEY_LOCAL_MACHINE, "TrustedFolders", REG_SZ, Sz(value));
                ++i;
            } else if (arg == "--hkcu-mode" && bValue) {
                SetPolicy(HKEY_CURRENT_USER, "Mode", REG_DWORD, Dword(std::strtoul(value.c_str(), nullptr, 0)));
                ++i;
            } else if (arg == "--held-list" && bValue) {
                StandInConfig config;
                StandInDefaultConfig(&config);
                config.bShellLinkW = TRUE;
                lstrcpynW(config.szListFile, Wide(value).c_str(), MAX_PATH);
                StandInConfigure(&config);
                ++i;
            } else if (arg == "--no-policy") {
                drovik_test::DeleteTree(HKEY_LOCAL_MACHINE, kPolicyKey, KEY_WOW64_64KEY);
                drovik_test::DeleteTree(HKEY_CURRENT_USER, kPolicyKey, KEY_WOW64_64KEY);
            } else if (arg == "--loads" && bValue) {
                IClassFactory* pFactory = nullptr;
                com_ptr<IPersistFile> file;
                if (SUCCEEDED(server.DllGetClassObject(drovik_test::kClsidHandler, IID_IClassFactory,
                                                       reinterpret_cast<void**>(&pFactory)))) {
                    com_ptr<IClassFactory> factory(pFactory);
                    factory->CreateInstance(nullptr, IID_IPersistFile, file.put_void());
                }
                if (!file) {
                    status = 2;
                    continue;
                }
                int cLoaded = 0;
                const ULONGLONG start = GetTickCount64();
                WIN32_FIND_DATAA find;
                unique_hfind search(FindFirstFileA((value + "\\*.lnk").c_str(), &find));
                for (bool bMore = static_cast<bool>(search); bMore; bMore = FindNextFileA(search.get(), &find) != 0)
                    cLoaded += file->Load(Wide(value + "\\" + find.cFileName).c_str(), STGM_READ) == S_OK ? 1 : 0;
                std::printf("%s\tloaded=%d\tms=%llu\n", value.c_str(), cLoaded,
                            static_cast<unsigned long long>(GetTickCount64() - start));
                ++i;
            } else if (arg == "--dir" && bValue) {
                int cBlocked = 0, cPassed = 0;
                WIN32_FIND_DATAA find;
                unique_hfind search(FindFirstFileA((value + "\\*.lnk").c_str(), &find));
                for (bool bMore = static_cast<bool>(search); bMore; bMore = FindNextFileA(search.get(), &find) != 0) {
                    HRESULT hr;
                    (Judge(server, Wide(value + "\\" + find.cFileName), &hr) ? cBlocked : cPassed) += 1;
                }
                std::printf("%s\tblocked=%d\tpassed=%d\n", value.c_str(), cBlocked, cPassed);
                ++i;
            } else if (arg.compare(0, 2, "--") == 0) {
                std::fprintf(stderr, "event_probe: unknown step %s\n", arg.c_str());
                status = 2;
            } else {
                HRESULT hr;
                const bool bBlocked = Judge(server, Wide(arg), &hr);
                std::printf("%s\t%s\t0x%08lx\n", arg.c_str(), bBlocked ? "blocked" : "passed",
                            static_cast<unsigned long>(hr));
            }
            std::fflush(stdout);
        }
    }
    if (SUCCEEDED(hrCom))
        CoUninitialize();
    return status;
}
