// Registration and unregistration through the real exports and through regsvr32, read
// back value by value from the registry of the test prefix. Every test puts back what it
// changed.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "com/registrar.h"
#include "tests/support/win_support.h"

using namespace drovik_test;

namespace {

const std::string kInprocKey = std::string(kClassKey) + "\\InprocServer32";

std::optional<RegValue> IconHandlerDefault() { return ReadValue(HKEY_CLASSES_ROOT, kIconHandlerKey, nullptr); }
std::optional<RegValue> SavedHandler() { return ReadValue(HKEY_CLASSES_ROOT, kIconHandlerKey, "OldIconHandler"); }
std::optional<RegValue> Approval() { return ReadValue(HKEY_LOCAL_MACHINE, kApprovedKey, kClsidText); }

class RegistrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_before = TakeRegistryState();
        // The prefix is set up like Windows: the approval list exists, shortcuts have the
        // shell's own icon handler, nothing of ours is installed.
        ASSERT_TRUE(m_before.approved.bExists);
        ASSERT_EQ(IconHandlerDefault(), Sz(kShellLinkText));
        ASSERT_FALSE(SavedHandler().has_value());
        ASSERT_FALSE(m_before.classKey.bExists);
    }
    void TearDown() override { RestoreRegistryState(m_before); }

    // The entries of a complete registration by the DLL at strPath.
    static void ExpectInstalled(const std::wstring& strPath, const RegValue& saved) {
        EXPECT_EQ(Approval(), Sz("Link file icon extension"));
        EXPECT_EQ(Approval()->data.size(), 25u);
        EXPECT_EQ(IconHandlerDefault(), Sz(kClsidText));
        EXPECT_EQ(IconHandlerDefault()->data.size(), 39u);
        EXPECT_EQ(SavedHandler(), saved);
        EXPECT_EQ(ReadValue(HKEY_CLASSES_ROOT, kClassKey, nullptr), Sz("LnkIconShlExt Class"));
        EXPECT_EQ(ReadWideString(HKEY_CLASSES_ROOT, kInprocKey, nullptr), strPath);
        EXPECT_EQ(ReadValue(HKEY_CLASSES_ROOT, kInprocKey, "ThreadingModel"), Sz("Apartment"));
        KeySnapshot classKey = TakeSnapshot(HKEY_CLASSES_ROOT, kClassKey);
        EXPECT_EQ(classKey.values.size(), 1u);
        ASSERT_EQ(classKey.subkeys.size(), 1u);
        EXPECT_EQ(classKey.subkeys[0].second.values.size(), 2u);
        EXPECT_TRUE(classKey.subkeys[0].second.subkeys.empty());
    }
    // After unregistration: what was there before, exactly.
    void ExpectUninstalled() {
        EXPECT_TRUE(TakeRegistryState() == m_before);
        EXPECT_FALSE(Approval().has_value());
        EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "CLSID"));
    }

    RegistryState m_before;
};

TEST_F(RegistrationTest, RoundTripThroughTheExports) {
    ServerDll server;
    ASSERT_TRUE(server.Loaded());
    ASSERT_EQ(server.DllRegisterServer(), S_OK);
    ExpectInstalled(server.PathW(), Sz(kShellLinkText));
    ASSERT_EQ(server.DllUnregisterServer(), S_OK);
    ExpectUninstalled();
}

TEST_F(RegistrationTest, RoundTripThroughRegsvr32) {
    ASSERT_EQ(RunProcess("regsvr32.exe /s \"" + ServerPath() + "\""), 0u);
    ExpectInstalled(ServerPathW(), Sz(kShellLinkText));
    ASSERT_EQ(RunProcess("regsvr32.exe /u /s \"" + ServerPath() + "\""), 0u);
    ExpectUninstalled();
}

TEST_F(RegistrationTest, TwiceInARowKeepsTheFirstSavedHandler) {
    ServerDll server;
    ASSERT_TRUE(server.Loaded());
    ASSERT_EQ(server.DllRegisterServer(), S_OK);
    ASSERT_EQ(server.DllRegisterServer(), S_OK);
    ExpectInstalled(server.PathW(), Sz(kShellLinkText));
    ASSERT_EQ(server.DllUnregisterServer(), S_OK);
    ExpectUninstalled();
    ASSERT_EQ(server.DllUnregisterServer(), S_OK);
    ExpectUninstalled();
}

TEST_F(RegistrationTest, UnregisterWithNothingInstalled) {
    ServerDll server;
    ASSERT_TRUE(server.Loaded());
    EXPECT_EQ(server.DllUnregisterServer(), S_OK);
    ExpectUninstalled();
}

// Whether a value already in "OldIconHandler" counts as a saved previous handler.
struct SavedValueCase {
    const char* szName;
    RegValue value;
    bool bPresent;
};

TEST_F(RegistrationTest, SavedHandlerPresenceTable) {
    const std::string strLong(600, 'x');
    // Without a final NUL and filling the whole 520-byte buffer: a shorter string would be
    // handed back NUL-terminated by the ANSI query of some platforms (Wine among them).
    const std::string strFull(520, 'x');
    const SavedValueCase cases[] = {
        {"REG_SZ ending in NUL", Sz("{11111111-2222-3333-4444-555555555555}"), true},
        {"REG_SZ without final NUL", Raw(REG_SZ, strFull), false},
        {"REG_SZ of 600 bytes", Sz(strLong), false},
        {"REG_EXPAND_SZ ending in NUL", Raw(REG_EXPAND_SZ, std::string("%x%\0", 4)), true},
        {"REG_EXPAND_SZ without final NUL", Raw(REG_EXPAND_SZ, strFull), false},
        {"REG_MULTI_SZ of one NUL", Raw(REG_MULTI_SZ, std::string("\0", 1)), true},
        {"REG_MULTI_SZ of two bytes, one NUL", Raw(REG_MULTI_SZ, std::string("a\0", 2)), false},
        {"REG_MULTI_SZ ending in two NULs", Raw(REG_MULTI_SZ, std::string("a\0\0", 3)), true},
        {"REG_DWORD", Raw(REG_DWORD, std::string("\1\0\0\0", 4)), false},
        {"REG_BINARY ending in NUL", Raw(REG_BINARY, std::string("ab\0", 3)), false},
        {"REG_NONE with data", Raw(REG_NONE, std::string("a\0", 2)), false},
        {"REG_SZ of 0 bytes", Raw(REG_SZ, ""), true},
        {"REG_DWORD of 0 bytes", Raw(REG_DWORD, ""), true},
        {"REG_BINARY of 0 bytes", Raw(REG_BINARY, ""), true},
    };
    ServerDll server;
    ASSERT_TRUE(server.Loaded());
    for (const SavedValueCase& c : cases) {
        SCOPED_TRACE(c.szName);
        RestoreRegistryState(m_before);
        WriteValue(HKEY_CLASSES_ROOT, kIconHandlerKey, "OldIconHandler", c.value);
        ASSERT_EQ(server.DllRegisterServer(), S_OK);
        RegValue expected = c.bPresent ? c.value : Sz(kShellLinkText);
        EXPECT_EQ(SavedHandler(), expected);
        EXPECT_EQ(IconHandlerDefault(), Sz(kClsidText));

        // Unregistration writes back whatever is saved, as it is.
        ASSERT_EQ(server.DllUnregisterServer(), S_OK);
        EXPECT_FALSE(SavedHandler().has_value());
        if (expected.data.size() <= 520)
            EXPECT_EQ(IconHandlerDefault(), expected);
    }
}

TEST_F(RegistrationTest, NoDefaultValueSavesNothing) {
    DeleteValue(HKEY_CLASSES_ROOT, kIconHandlerKey, nullptr);
    ServerDll server;
    ASSERT_TRUE(server.Loaded());
    ASSERT_EQ(server.DllRegisterServer(), S_OK);
    EXPECT_FALSE(SavedHandler().has_value());
    EXPECT_EQ(IconHandlerDefault(), Sz(kClsidText));
    ASSERT_EQ(server.DllUnregisterServer(), S_OK);
    // Nothing was saved, so nothing is written back: the handler's class stays named.
    EXPECT_EQ(IconHandlerDefault(), Sz(kClsidText));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey));
}

TEST_F(RegistrationTest, NoIconHandlerKeySkipsTheTakeover) {
    DeleteTree(HKEY_CLASSES_ROOT, kIconHandlerKey);
    ServerDll server;
    ASSERT_TRUE(server.Loaded());
    ASSERT_EQ(server.DllRegisterServer(), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kIconHandlerKey));
    EXPECT_EQ(Approval(), Sz("Link file icon extension"));
    EXPECT_EQ(ReadWideString(HKEY_CLASSES_ROOT, kInprocKey, nullptr), server.PathW());
    ASSERT_EQ(server.DllUnregisterServer(), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kIconHandlerKey));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey));
}

TEST_F(RegistrationTest, NoApprovalListChangesNothing) {
    DeleteTree(HKEY_LOCAL_MACHINE, kApprovedKey);
    RegistryState without = TakeRegistryState();
    ServerDll server;
    ASSERT_TRUE(server.Loaded());
    EXPECT_EQ(server.DllRegisterServer(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(TakeRegistryState() == without);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kApprovedKey));
}

// The DLL's path reaches InprocServer32 exactly as it is on disk, unquoted, also in a folder
// whose name the thread's ANSI code page (1252 under Wine here) cannot spell.
TEST_F(RegistrationTest, UnusualDllPaths) {
    ASSERT_NE(GetACP(), static_cast<UINT>(CP_UTF8));  // else every name could be spelled
    const wchar_t* folders[] = {
        L"drovik dir with spaces",
        L"drovik's dir",
        L"\u62a5\u544a",                                  // CJK
        L"\u041e\u0442\u0447\u0451\u0442 \u03a9 \u00e9",  // Cyrillic and Greek beside a 1252 letter
        L"\U0001F4C1 folder",                             // beyond the 16-bit plane: a surrogate pair
    };
    for (const wchar_t* pszFolder : folders) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(pszFolder)));
        const std::wstring strDir = ProgramFolderW() + pszFolder;
        const std::wstring strDll = strDir + L"\\Drovik.dll";
        CreateDirectoryW(strDir.c_str(), nullptr);
        ASSERT_TRUE(CopyFileW(ServerPathW().c_str(), strDll.c_str(), FALSE));
        {
            ServerDll server(strDll);
            ASSERT_TRUE(server.Loaded());
            ASSERT_EQ(server.PathW(), strDll);
            ASSERT_EQ(server.DllRegisterServer(), S_OK);
            ExpectInstalled(strDll, Sz(kShellLinkText));
            ASSERT_EQ(server.DllUnregisterServer(), S_OK);
            ExpectUninstalled();
        }
        // And through regsvr32, which is handed the path in double quotes.
        ASSERT_EQ(RunProcess(L"regsvr32.exe /s \"" + strDll + L"\""), 0u);
        ExpectInstalled(strDll, Sz(kShellLinkText));
        ASSERT_EQ(RunProcess(L"regsvr32.exe /u /s \"" + strDll + L"\""), 0u);
        ExpectUninstalled();
        DeleteFileW(strDll.c_str());
        RemoveDirectoryW(strDir.c_str());
    }
}

// A copy of Drovik.dll in a folder of the program's folder, removed with the folder.
class DllCopy {
public:
    // strFolders: one folder or a chain of them, separated by backslashes.
    explicit DllCopy(const std::wstring& strFolders) {
        std::wstring strDir = ProgramFolderW();
        size_t nStart = 0;
        while (nStart < strFolders.size()) {
            size_t nEnd = strFolders.find(L'\\', nStart);
            if (nEnd == std::wstring::npos)
                nEnd = strFolders.size();
            strDir += strFolders.substr(nStart, nEnd - nStart);
            CreateDirectoryW(strDir.c_str(), nullptr);
            m_dirs.push_back(strDir);
            strDir += L'\\';
            nStart = nEnd + 1;
        }
        m_strPath = strDir + L"Drovik.dll";
        m_bCopied = CopyFileW(ServerPathW().c_str(), m_strPath.c_str(), FALSE) != FALSE;
    }
    ~DllCopy() {
        DeleteFileW(m_strPath.c_str());
        for (auto it = m_dirs.rbegin(); it != m_dirs.rend(); ++it)
            RemoveDirectoryW(it->c_str());
    }
    DllCopy(const DllCopy&) = delete;
    DllCopy& operator=(const DllCopy&) = delete;

    bool Copied() const { return m_bCopied; }
    const std::wstring& Path() const { return m_strPath; }
    // Replaces the one place where the file holds strFrom (of the same length).
    bool Patch(const std::string& strFrom, const std::string& strTo) const {
        std::vector<char> bytes;
        {
            std::ifstream in(m_strPath.c_str(), std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        auto it = std::search(bytes.begin(), bytes.end(), strFrom.begin(), strFrom.end());
        if (it == bytes.end() || strTo.size() != strFrom.size() ||
            std::search(it + 1, bytes.end(), strFrom.begin(), strFrom.end()) != bytes.end())
            return false;
        std::copy(strTo.begin(), strTo.end(), it);
        std::ofstream out(m_strPath.c_str(), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return static_cast<bool>(out);
    }

private:
    std::vector<std::wstring> m_dirs;
    std::wstring m_strPath;
    bool m_bCopied = false;
};

// A chain of folders that puts Drovik.dll at a path of 260 characters or more.
std::wstring FoldersForALongPath() {
    std::wstring strFolders;
    while ((ProgramFolderW() + strFolders + L"\\Drovik.dll").size() < MAX_PATH + 10)
        strFolders += (strFolders.empty() ? L"" : L"\\") + std::wstring(40, L'd');
    return strFolders;
}

// How the class step is made to fail, for a DLL loaded from a copy. (An empty DACL on the class
// key would do on Windows; Wine does not check the security of registry keys.)
enum class ClassStepFault {
    LongPath,            // its path does not fit MAX_PATH: 0x8007007A before the script runs
    UnknownReplacement,  // its script names a replacement nobody adds: refused before any write
    VolatileParent,      // its script writes the class under a volatile key: a Win32 error
};
const ClassStepFault kClassStepFaults[] = {ClassStepFault::LongPath, ClassStepFault::UnknownReplacement,
                                           ClassStepFault::VolatileParent};
const char* FaultName(ClassStepFault fault) {
    switch (fault) {
    case ClassStepFault::LongPath: return "long path";
    case ClassStepFault::UnknownReplacement: return "unknown replacement";
    case ClassStepFault::VolatileParent: return "volatile parent";
    }
    return "";
}

// Under HKEY_CLASSES_ROOT: the volatile key a patched script writes the class under.
const char kVolatileParent[] = "CLSIX";

class FaultyCopy {
public:
    explicit FaultyCopy(ClassStepFault fault)
        : m_fault(fault), m_copy(fault == ClassStepFault::LongPath ? FoldersForALongPath() : L"drovik patched") {
        if (!m_copy.Copied())
            return;
        if (fault == ClassStepFault::UnknownReplacement && !m_copy.Patch("'%MODULE%'", "'%MODULX%'"))
            return;
        if (fault == ClassStepFault::VolatileParent) {
            if (!m_copy.Patch("NoRemove CLSID", "NoRemove CLSIX"))
                return;
            unique_hkey key;
            if (RegCreateKeyExA(HKEY_CLASSES_ROOT, kVolatileParent, 0, nullptr, REG_OPTION_VOLATILE, KEY_WRITE, nullptr,
                                key.put(), nullptr) != ERROR_SUCCESS)
                return;
        }
        m_server = std::make_unique<ServerDll>(m_copy.Path());
    }
    ~FaultyCopy() {
        m_server.reset();
        if (m_fault == ClassStepFault::VolatileParent)
            DeleteTree(HKEY_CLASSES_ROOT, kVolatileParent);
    }
    FaultyCopy(const FaultyCopy&) = delete;
    FaultyCopy& operator=(const FaultyCopy&) = delete;

    bool Loaded() const { return m_server && m_server->Loaded(); }
    // Registers and checks the class step's error.
    void RegisterAndExpectFailure() const {
        const HRESULT hr = m_server->DllRegisterServer();
        switch (m_fault) {
        case ClassStepFault::LongPath: EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)); break;
        case ClassStepFault::UnknownReplacement: EXPECT_EQ(hr, REGISTRAR_E_SYNTAX); break;
        case ClassStepFault::VolatileParent: EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_CHILD_MUST_BE_VOLATILE)); break;
        }
    }

private:
    ClassStepFault m_fault;
    DllCopy m_copy;
    std::unique_ptr<ServerDll> m_server;
};

const char kOtherProduct[] = "{0C0FFEE0-1234-5678-9ABC-DEF012345678}";

// A registration whose class step fails leaves the approval entry, the icon-handler entry and
// "OldIconHandler" exactly as it found them: the shell never names a class that is not there.
TEST_F(RegistrationTest, FailedClassStepPutsEverythingBack) {
    struct Start {
        const char* szName;
        void (*pfnSetUp)();
    };
    const Start starts[] = {
        {"as Windows has it", [] {}},
        {"junk in OldIconHandler",
         [] { WriteValue(HKEY_CLASSES_ROOT, kIconHandlerKey, "OldIconHandler", Raw(REG_DWORD, "\7\0\0\0")); }},
        {"another product's handler over a saved value",
         [] {
             WriteValue(HKEY_CLASSES_ROOT, kIconHandlerKey, nullptr, Sz(kOtherProduct));
             WriteValue(HKEY_CLASSES_ROOT, kIconHandlerKey, "OldIconHandler", Sz(kShellLinkText));
         }},
        {"no default value", [] { DeleteValue(HKEY_CLASSES_ROOT, kIconHandlerKey, nullptr); }},
        {"an approval entry of other text",
         [] { WriteValue(HKEY_LOCAL_MACHINE, kApprovedKey, kClsidText, Sz("left by someone")); }},
        // Strings stored without their NUL, as a tool writing the bytes alone leaves them: put
        // back as they were, not one character longer.
        {"another product's handler without its NUL",
         [] { WriteValue(HKEY_CLASSES_ROOT, kIconHandlerKey, nullptr, Raw(REG_SZ, kOtherProduct)); }},
        {"an approval entry without its NUL",
         [] { WriteValue(HKEY_LOCAL_MACHINE, kApprovedKey, kClsidText, Raw(REG_SZ, "left by someone")); }},
    };
    for (ClassStepFault fault : kClassStepFaults) {
        for (const Start& start : starts) {
            SCOPED_TRACE(std::string(start.szName) + ", " + FaultName(fault));
            RestoreRegistryState(m_before);
            start.pfnSetUp();
            const RegistryState before = TakeRegistryState();
            FaultyCopy copy(fault);
            ASSERT_TRUE(copy.Loaded());
            copy.RegisterAndExpectFailure();
            EXPECT_TRUE(TakeRegistryState() == before);
        }
    }
}

// A failed registration leaves alone what belongs to a registration that works: the earlier one
// of this view, or the other view's.
TEST_F(RegistrationTest, FailedClassStepLeavesAWorkingRegistration) {
    for (REGSAM samView : {REGSAM(0), kOtherView}) {
        SCOPED_TRACE(samView == 0 ? "registered in this view" : "registered in the other view");
        RestoreRegistryState(m_before);
        {
            ServerDll server;
            ASSERT_TRUE(server.Loaded());
            ASSERT_EQ(server.DllRegisterServer(), S_OK);
        }
        if (samView != 0) {
            // The other view's handler, as its registration leaves its view: this view's class
            // and approval moved there. The entry is shared and stays.
            RegistryState registered = TakeRegistryState();
            RestoreSnapshot(HKEY_CLASSES_ROOT, kClassKey, registered.classKey, kOtherView);
            WriteValue(HKEY_LOCAL_MACHINE, kApprovedKey, kClsidText, *Approval(), kOtherView);
            RestoreSnapshot(HKEY_CLASSES_ROOT, kClassKey, m_before.classKey);
            DeleteValue(HKEY_LOCAL_MACHINE, kApprovedKey, kClsidText);
        }
        const RegistryState before = TakeRegistryState();
        for (ClassStepFault fault : kClassStepFaults) {
            SCOPED_TRACE(FaultName(fault));
            FaultyCopy copy(fault);
            ASSERT_TRUE(copy.Loaded());
            copy.RegisterAndExpectFailure();
            EXPECT_TRUE(TakeRegistryState() == before);
        }
        EXPECT_EQ(IconHandlerDefault(), Sz(kClsidText));
        EXPECT_EQ(SavedHandler(), Sz(kShellLinkText));
    }
}

// An entry left naming the handler's class with the class registered in no view (by an older
// failed registration, say) is given back to the saved handler when a registration fails again.
TEST_F(RegistrationTest, FailedClassStepMendsAnEntryNamingNoRegisteredClass) {
    WriteValue(HKEY_CLASSES_ROOT, kIconHandlerKey, nullptr, Sz(kClsidText));
    WriteValue(HKEY_CLASSES_ROOT, kIconHandlerKey, "OldIconHandler", Sz(kShellLinkText));
    FaultyCopy copy(ClassStepFault::UnknownReplacement);
    ASSERT_TRUE(copy.Loaded());
    copy.RegisterAndExpectFailure();
    EXPECT_TRUE(TakeRegistryState() == m_before);
}

// Unregistration gives the entry back only while it still names the handler's class; either
// way the handler's saved copy goes.
TEST_F(RegistrationTest, UnregistrationRestoresOnlyWhatItOwns) {
    std::string strLower = kClsidText;
    for (char& ch : strLower)
        ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    struct Case {
        const char* szName;
        std::optional<RegValue> valueAtUnregistration;  // nullopt: the default value removed
        bool bRestored;
    };
    const Case cases[] = {
        {"the handler's class as written", Sz(kClsidText), true},
        {"the handler's class in lower case", Sz(strLower), true},
        {"another product's class", Sz(kOtherProduct), false},
        {"another product's class as REG_EXPAND_SZ", Raw(REG_EXPAND_SZ, std::string(kOtherProduct) + '\0'), false},
        {"the handler's text in REG_BINARY", Raw(REG_BINARY, std::string(kClsidText) + '\0'), false},
        {"the handler's class with more behind it", Sz(std::string(kClsidText) + "x"), false},
        {"no default value", std::nullopt, false},
    };
    ServerDll server;
    ASSERT_TRUE(server.Loaded());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        RestoreRegistryState(m_before);
        ASSERT_EQ(server.DllRegisterServer(), S_OK);
        if (c.valueAtUnregistration)
            WriteValue(HKEY_CLASSES_ROOT, kIconHandlerKey, nullptr, *c.valueAtUnregistration);
        else
            DeleteValue(HKEY_CLASSES_ROOT, kIconHandlerKey, nullptr);
        ASSERT_EQ(server.DllUnregisterServer(), S_OK);
        EXPECT_EQ(IconHandlerDefault(), c.bRestored ? Sz(kShellLinkText) : c.valueAtUnregistration);
        EXPECT_FALSE(SavedHandler().has_value());
        EXPECT_FALSE(Approval().has_value());
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey));
    }
}

// The entry is shared by both views, the class registration is not: while the other view's
// handler is registered, unregistering this one leaves the entry and the saved handler to it.
// (Here the other view's class is written by hand; the cross-view tests run both DLLs.)
TEST_F(RegistrationTest, OtherViewKeepsTheEntry) {
    ServerDll server;
    ASSERT_TRUE(server.Loaded());
    ASSERT_EQ(server.DllRegisterServer(), S_OK);
    const std::string strOtherInproc = std::string(kClassKey) + "\\InprocServer32";
    WriteValue(HKEY_CLASSES_ROOT, strOtherInproc, nullptr, Sz("C:\\Program Files (x86)\\Drovik\\Drovik.dll"),
               kOtherView);
    ASSERT_EQ(server.DllUnregisterServer(), S_OK);
    EXPECT_EQ(IconHandlerDefault(), Sz(kClsidText));
    EXPECT_EQ(SavedHandler(), Sz(kShellLinkText));
    EXPECT_FALSE(Approval().has_value());
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, strOtherInproc, kOtherView));

    // A class key without its server in the other view counts for nothing.
    DeleteTree(HKEY_CLASSES_ROOT, strOtherInproc, kOtherView);
    ASSERT_EQ(server.DllRegisterServer(), S_OK);
    ASSERT_EQ(server.DllUnregisterServer(), S_OK);
    DeleteTree(HKEY_CLASSES_ROOT, kClassKey, kOtherView);
    ExpectUninstalled();
}

TEST_F(RegistrationTest, ForeignSubkeyUnderTheClassKey) {
    ServerDll server;
    ASSERT_TRUE(server.Loaded());
    ASSERT_EQ(server.DllRegisterServer(), S_OK);
    const std::string strForeign = std::string(kClassKey) + "\\Foreign";
    WriteValue(HKEY_CLASSES_ROOT, strForeign, "Owner", Sz("someone else"));

    ASSERT_EQ(server.DllUnregisterServer(), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kInprocKey));
    EXPECT_EQ(ReadValue(HKEY_CLASSES_ROOT, kClassKey, nullptr), Sz("LnkIconShlExt Class"));
    EXPECT_EQ(ReadValue(HKEY_CLASSES_ROOT, strForeign, "Owner"), Sz("someone else"));

    // A new registration replaces the class key whole, the foreign subkey with it.
    ASSERT_EQ(server.DllRegisterServer(), S_OK);
    ExpectInstalled(server.PathW(), Sz(kShellLinkText));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, strForeign));
    ASSERT_EQ(server.DllUnregisterServer(), S_OK);
    ExpectUninstalled();
}

}  // namespace
