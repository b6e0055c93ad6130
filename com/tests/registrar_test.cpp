// The registrar on its own: scripts given as text, written under a test key of
// HKEY_CLASSES_ROOT and removed again.
#include <windows.h>

#include <gtest/gtest.h>

#include "com/module.h"
#include "win32/raii.h"
#include "com/registrar.h"
#include "tests/support/win_support.h"

// The registrar is linked without the server; the COM layer expects the module object.
CComModule g_Module;

using namespace drovik_test;

namespace {

const char kTestKey[] = "DrovikRegistrarTest";

class RegistrarTest : public ::testing::Test {
protected:
    void SetUp() override {
        DeleteTree(HKEY_CLASSES_ROOT, kTestKey);
        ASSERT_EQ(m_reg.AddReplacement(L"Module", L"C:\\it''s here\\x.dll"), S_OK);
    }
    void TearDown() override { DeleteTree(HKEY_CLASSES_ROOT, kTestKey); }
    CRegObject m_reg;
};

TEST_F(RegistrarTest, RegisterAndUnregisterTheServerShapeOfScript) {
    const char* szScript = "HKCR\r\n{\r\n    NoRemove DrovikRegistrarTest\r\n    {\r\n"
                           "        ForceRemove Class = s 'A ''quoted'' name'\r\n        {\r\n"
                           "            InprocServer32 = s '%module%'\r\n            {\r\n"
                           "                val ThreadingModel = s 'Apartment'\r\n"
                           "                val Percent = s '100%%'\r\n"
                           "            }\r\n        }\r\n    }\r\n}\r\n";
    CreateKey(HKEY_CLASSES_ROOT, std::string(kTestKey) + "\\Class\\Stale");
    ASSERT_EQ(m_reg.StringRegister(szScript), S_OK);

    const std::string strClass = std::string(kTestKey) + "\\Class";
    const std::string strInproc = strClass + "\\InprocServer32";
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, strClass + "\\Stale"));  // ForceRemove
    EXPECT_EQ(ReadValue(HKEY_CLASSES_ROOT, strClass, nullptr), Sz("A 'quoted' name"));
    EXPECT_EQ(ReadValue(HKEY_CLASSES_ROOT, strInproc, nullptr), Sz("C:\\it's here\\x.dll"));
    EXPECT_EQ(ReadValue(HKEY_CLASSES_ROOT, strInproc, "ThreadingModel"), Sz("Apartment"));
    EXPECT_EQ(ReadValue(HKEY_CLASSES_ROOT, strInproc, "Percent"), Sz("100%"));

    ASSERT_EQ(m_reg.StringUnregister(szScript), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, strClass));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kTestKey));  // NoRemove
    // Unregistering what is not there is no error.
    EXPECT_EQ(m_reg.StringUnregister(szScript), S_OK);
}

// A replacement's text reaches the registry as given, also where the thread's ANSI code page
// cannot spell it: a folder name in CJK, in Cyrillic and Greek, beyond the 16-bit plane.
TEST_F(RegistrarTest, ReplacementTextsReachTheRegistryUnconverted) {
    ASSERT_NE(GetACP(), static_cast<UINT>(CP_UTF8));  // else every text could be spelled
    const wchar_t* paths[] = {L"C:\\\u62a5\u544a\\Drovik.dll", L"C:\\\u041e\u0442\u0447\u0451\u0442 \u03a9\\x.dll",
                              L"C:\\\U0001F4C1 folder\\x.dll"};
    const char* szScript = "HKCR { NoRemove DrovikRegistrarTest { InprocServer32 = s '%MODULE%' } }";
    const std::string strInproc = std::string(kTestKey) + "\\InprocServer32";
    for (const wchar_t* pszPath : paths) {
        ASSERT_EQ(m_reg.AddReplacement(L"Module", pszPath), S_OK);
        ASSERT_EQ(m_reg.StringRegister(szScript), S_OK);
        EXPECT_EQ(ReadWideString(HKEY_CLASSES_ROOT, strInproc, nullptr), std::wstring(pszPath));
        ASSERT_EQ(m_reg.StringUnregister(szScript), S_OK);
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, strInproc));
    }
}

// Anything outside the understood language fails before a single write.
TEST_F(RegistrarTest, RefusesWhatItDoesNotUnderstand) {
    const char* scripts[] = {
        "",
        "HKLM { DrovikRegistrarTest }",
        "HKCR { DrovikRegistrarTest = s 'x' } trailing",
        "HKCR { DrovikRegistrarTest = s 'x' { Sub = d '5' } }",
        "HKCR { DrovikRegistrarTest = s 'x' { val V = b '00' } }",
        "HKCR { DrovikRegistrarTest = s 'x' { Delete Sub } }",
        "HKCR { DrovikRegistrarTest = s 'x' { Sub = s '%UNKNOWN%' } }",
        "HKCR { DrovikRegistrarTest = s 'x' { Sub = s '%MODULE } }",
        "HKCR { DrovikRegistrarTest = s 'unterminated } }",
        "HKCR { DrovikRegistrarTest = s 'x'y }",
        "HKCR { DrovikRegistrarTest = s bare }",
        "HKCR { DrovikRegistrarTest = s 'x' { Sub = s 'y' }",
        "HKCR { val TopLevel = s 'x' }",
        "HKCR { DrovikRegistrarTest { Sub\\Deeper = s 'x' } }",
        "HKCR { DrovikRegistrarTest { = s 'x' } }",
    };
    for (const char* szScript : scripts) {
        SCOPED_TRACE(szScript);
        EXPECT_EQ(m_reg.StringRegister(szScript), REGISTRAR_E_SYNTAX);
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kTestKey));
        EXPECT_EQ(m_reg.StringUnregister(szScript), REGISTRAR_E_SYNTAX);
    }
}

// A register run that fails half-way takes back what it wrote and reports its own failure:
// here a lasting subkey cannot be created under a volatile key.
TEST_F(RegistrarTest, FailedRegisterRunIsUndone) {
    const std::string strVolatile = std::string(kTestKey) + "\\Volatile";
    CreateKey(HKEY_CLASSES_ROOT, kTestKey);
    {
        unique_hkey volatileKey;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, strVolatile.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_WRITE,
                                  nullptr, volatileKey.put(), nullptr),
                  ERROR_SUCCESS);
    }
    const char* szScript = "HKCR { DrovikRegistrarTest { First = s 'x' { val V = s 'y' } Volatile { New = s 'z' } } }";
    EXPECT_EQ(m_reg.StringRegister(szScript), HRESULT_FROM_WIN32(ERROR_CHILD_MUST_BE_VOLATILE));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kTestKey));
}

TEST(RegistrarResource, MissingFileOrResourceIsAWin32Error) {
    CRegObject reg;
    // The loader's exact code for a missing file differs between platforms.
    HRESULT hr = reg.ResourceRegister(L"C:\\no such folder\\none.dll", 101, L"REGISTRY");
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(HRESULT_FACILITY(hr), FACILITY_WIN32);
    std::wstring strServer = ServerPathW();
    EXPECT_EQ(reg.ResourceRegister(strServer.c_str(), 999, L"REGISTRY"),
              HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND));
}

}  // namespace
