// Registration and unregistration through the real exports and through regsvr32, read
// back value by value from the registry of the test prefix. Every test puts back what it
// changed.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>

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
    static void ExpectInstalled(const std::string& strPath, const RegValue& saved) {
        EXPECT_EQ(Approval(), Sz("Link file icon extension"));
        EXPECT_EQ(Approval()->data.size(), 25u);
        EXPECT_EQ(IconHandlerDefault(), Sz(kClsidText));
        EXPECT_EQ(IconHandlerDefault()->data.size(), 39u);
        EXPECT_EQ(SavedHandler(), saved);
        EXPECT_EQ(ReadValue(HKEY_CLASSES_ROOT, kClassKey, nullptr), Sz("LnkIconShlExt Class"));
        EXPECT_EQ(ReadValue(HKEY_CLASSES_ROOT, kInprocKey, nullptr), Sz(strPath));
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
    ExpectInstalled(server.Path(), Sz(kShellLinkText));
    ASSERT_EQ(server.DllUnregisterServer(), S_OK);
    ExpectUninstalled();
}

TEST_F(RegistrationTest, RoundTripThroughRegsvr32) {
    ASSERT_EQ(RunProcess("regsvr32.exe /s \"" + ServerPath() + "\""), 0u);
    ExpectInstalled(ServerPath(), Sz(kShellLinkText));
    ASSERT_EQ(RunProcess("regsvr32.exe /u /s \"" + ServerPath() + "\""), 0u);
    ExpectUninstalled();
}

TEST_F(RegistrationTest, TwiceInARowKeepsTheFirstSavedHandler) {
    ServerDll server;
    ASSERT_TRUE(server.Loaded());
    ASSERT_EQ(server.DllRegisterServer(), S_OK);
    ASSERT_EQ(server.DllRegisterServer(), S_OK);
    ExpectInstalled(server.Path(), Sz(kShellLinkText));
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
    EXPECT_EQ(ReadValue(HKEY_CLASSES_ROOT, kInprocKey, nullptr), Sz(server.Path()));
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

// The DLL's path reaches InprocServer32 exactly as it is on disk, unquoted.
TEST_F(RegistrationTest, UnusualDllPaths) {
    const char* folders[] = {"drovik dir with spaces", "drovik's dir"};
    for (const char* szFolder : folders) {
        SCOPED_TRACE(szFolder);
        std::string strDir = ProgramFolder() + szFolder;
        std::string strDll = strDir + "\\Drovik.dll";
        CreateDirectoryA(strDir.c_str(), nullptr);
        ASSERT_TRUE(CopyFileA(ServerPath().c_str(), strDll.c_str(), FALSE));
        {
            ServerDll server(strDll);
            ASSERT_TRUE(server.Loaded());
            ASSERT_EQ(server.Path(), strDll);
            ASSERT_EQ(server.DllRegisterServer(), S_OK);
            ExpectInstalled(strDll, Sz(kShellLinkText));
            ASSERT_EQ(server.DllUnregisterServer(), S_OK);
            ExpectUninstalled();
        }
        // And through regsvr32, which is handed the path in double quotes.
        ASSERT_EQ(RunProcess("regsvr32.exe /s \"" + strDll + "\""), 0u);
        EXPECT_EQ(ReadValue(HKEY_CLASSES_ROOT, kInprocKey, nullptr), Sz(strDll));
        ASSERT_EQ(RunProcess("regsvr32.exe /u /s \"" + strDll + "\""), 0u);
        ExpectUninstalled();
        DeleteFileA(strDll.c_str());
        RemoveDirectoryA(strDir.c_str());
    }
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
    ExpectInstalled(server.Path(), Sz(kShellLinkText));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, strForeign));
    ASSERT_EQ(server.DllUnregisterServer(), S_OK);
    ExpectUninstalled();
}

}  // namespace
