// The 64-bit and the 32-bit Drovik.dll side by side, as 64-bit Windows has them: each
// registered by its own regsvr32 (system32's, syswow64's) in its own registry view, over one
// shared lnkfile entry, and each asked for the samples' icons by a client of its own bitness
// (shellicon.exe of each build) over a stand-in previous handler registered in both views.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "win32/raii.h"
#include "tests/e2e/e2e_support.h"

namespace {

using namespace e2e;

const char kOtherProduct[] = "{0C0FFEE0-1234-5678-9ABC-DEF012345678}";

std::string BinDir() {
    char sz[MAX_PATH];
    DWORD cch = GetModuleFileNameA(nullptr, sz, MAX_PATH);
    std::string path(sz, cch);
    return path.substr(0, path.find_last_of('\\'));
}

// The 32-bit build's bin folder, from the test's environment (a Unix path under Wine's Z:).
std::string Win32BinDir() {
    char sz[MAX_PATH];
    DWORD cch = GetEnvironmentVariableA("DROVIK_WIN32_BIN", sz, MAX_PATH);
    if (cch == 0 || cch >= MAX_PATH)
        return "";
    std::string path = std::string("Z:") + sz;
    for (char& ch : path)
        if (ch == '/')
            ch = '\\';
    return path;
}

enum class Bits { x64, x86 };

class CrossView : public ::testing::Test {
protected:
    void SetUp() override {
        m_bin[0] = BinDir();
        m_bin[1] = Win32BinDir();
        // The 32-bit build is part of the run: without it this test fails, it does not pass.
        ASSERT_FALSE(m_bin[1].empty()) << "DROVIK_WIN32_BIN is not set";
        for (const char* pszFile : {"Drovik.dll", "standin.dll", "shellicon.exe"})
            ASSERT_NE(GetFileAttributesA((m_bin[1] + "\\" + pszFile).c_str()), INVALID_FILE_ATTRIBUTES)
                << m_bin[1] << "\\" << pszFile;
        char szWindows[MAX_PATH];
        ASSERT_GT(GetWindowsDirectoryA(szWindows, MAX_PATH), 0u);
        m_regsvr32[0] = std::string(szWindows) + "\\system32\\regsvr32.exe";
        m_regsvr32[1] = std::string(szWindows) + "\\syswow64\\regsvr32.exe";
        ASSERT_NE(GetFileAttributesA(m_regsvr32[1].c_str()), INVALID_FILE_ATTRIBUTES) << "no 32-bit Wine";

        char szTemp[MAX_PATH];
        GetTempPathA(MAX_PATH, szTemp);
        m_work = std::string(szTemp) + "drovik-views-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(m_work.c_str(), nullptr);
        m_handlerBefore = ReadHandlerValue(nullptr);

        // The samples and their verdicts, from the 64-bit build's writer.
        const std::string samples = m_work + "\\samples";
        ASSERT_EQ(RunProgram("\"" + m_bin[0] + "\\demosamples.exe\" \"" + samples + "\"", m_work + "\\samples.txt"),
                  0u);
        for (const std::string& line : Lines(m_work + "\\samples.txt")) {
            std::vector<std::string> fields = Split(line, '\t');
            ASSERT_GE(fields.size(), 2u) << line;
            m_expected.push_back(fields[1]);
            m_args += " \"" + samples + "\\" + fields[0] + "\"";
        }
        ASSERT_GE(m_expected.size(), 9u);

        // The stand-in as the previous handler, registered in both views.
        for (int n = 0; n < 2; ++n)
            ASSERT_EQ(Run(m_regsvr32[n] + " /s \"" + m_bin[n] + "\\standin.dll\""), 0u) << n;
        WriteHandlerDefault(kStandInClsid);
    }

    void TearDown() override {
        for (int n = 0; n < 2; ++n) {
            Run(m_regsvr32[n] + " /u /s \"" + m_bin[n] + "\\Drovik.dll\"");
            Run(m_regsvr32[n] + " /u /s \"" + m_bin[n] + "\\standin.dll\"");
        }
        if (m_handlerBefore != "<none>")
            WriteHandlerDefault(m_handlerBefore);
        RunProgram("cmd.exe /c rmdir /s /q \"" + m_work + "\"", m_work + "-rm.txt");
        DeleteFileA((m_work + "-rm.txt").c_str());
    }

    DWORD Run(const std::string& commandLine) { return RunProgram(commandLine, m_work + "\\run.txt"); }

    void Register(Bits bits) {
        const int n = static_cast<int>(bits);
        ASSERT_EQ(Run(m_regsvr32[n] + " /s \"" + m_bin[n] + "\\Drovik.dll\""), 0u) << n;
    }
    void Unregister(Bits bits) {
        const int n = static_cast<int>(bits);
        ASSERT_EQ(Run(m_regsvr32[n] + " /u /s \"" + m_bin[n] + "\\Drovik.dll\""), 0u) << n;
    }

    // Every sample as the client of that bitness gets it: the blocked ones the guard's own
    // icon, the others the stand-in's answer.
    void ExpectGuarded(Bits bits) {
        const int n = static_cast<int>(bits);
        SCOPED_TRACE(bits == Bits::x64 ? "64-bit client" : "32-bit client");
        const std::string out = m_work + "\\shell" + std::to_string(n) + ".txt";
        ASSERT_EQ(RunProgram("\"" + m_bin[n] + "\\shellicon.exe\"" + m_args, out), 0u);
        std::vector<std::string> shell = Lines(out);
        ASSERT_EQ(shell.size(), m_expected.size() + 1);
        EXPECT_EQ(shell[0], std::string("handler=") + kDrovikClsid);
        for (size_t i = 0; i < m_expected.size(); ++i) {
            std::map<std::string, std::string> f = Fields(shell[i + 1]);
            SCOPED_TRACE(f["file"]);
            EXPECT_EQ(f["create"], "0x00000000");
            EXPECT_EQ(f["location"], "0x00000000");
            if (m_expected[i] == "blocked") {
                EXPECT_EQ(f["icon_file"], "");
                EXPECT_EQ(f["flags"], "0x18");
                EXPECT_EQ(f["icons"], "handler");
            } else {
                EXPECT_EQ(f["icon_file"], "C:\\standin\\icons.dll");
                EXPECT_EQ(f["index"], "7");
            }
        }
    }

    // The client of that bitness finds no class behind the entry (the guard of its view is
    // not registered): what 32-bit programs got before the 32-bit DLL existed.
    void ExpectClassNotRegistered(Bits bits) {
        const int n = static_cast<int>(bits);
        const std::string out = m_work + "\\shell" + std::to_string(n) + ".txt";
        ASSERT_EQ(RunProgram("\"" + m_bin[n] + "\\shellicon.exe\"" + m_args, out), 0u);
        std::vector<std::string> shell = Lines(out);
        ASSERT_EQ(shell.size(), m_expected.size() + 1);
        for (size_t i = 0; i < m_expected.size(); ++i)
            EXPECT_EQ(Fields(shell[i + 1])["create"], "0x80040154") << shell[i + 1];
    }

    void ExpectEntryAsBefore() {
        EXPECT_EQ(ReadHandlerValue(nullptr), kStandInClsid);
        EXPECT_EQ(ReadHandlerValue("OldIconHandler"), "<none>");
    }

    std::string m_bin[2], m_regsvr32[2];
    std::string m_work, m_handlerBefore, m_args;
    std::vector<std::string> m_expected;
};

TEST_F(CrossView, BothRegisteredBothGuard) {
    Register(Bits::x64);
    Register(Bits::x86);
    EXPECT_EQ(ReadHandlerValue(nullptr), kDrovikClsid);
    // The second registration keeps the value the first one saved.
    EXPECT_EQ(ReadHandlerValue("OldIconHandler"), kStandInClsid);
    ExpectGuarded(Bits::x64);
    ExpectGuarded(Bits::x86);
}

// Unregistering one leaves the entry and the saved handler to the other, which goes on
// guarding; unregistering the other too gives the entry back, whichever goes first.
TEST_F(CrossView, UnregisteringOneLeavesTheOtherOnGuard) {
    for (Bits first : {Bits::x86, Bits::x64}) {
        const Bits other = first == Bits::x86 ? Bits::x64 : Bits::x86;
        SCOPED_TRACE(first == Bits::x86 ? "32-bit unregistered first" : "64-bit unregistered first");
        Register(Bits::x64);
        Register(Bits::x86);
        Unregister(first);
        EXPECT_EQ(ReadHandlerValue(nullptr), kDrovikClsid);
        EXPECT_EQ(ReadHandlerValue("OldIconHandler"), kStandInClsid);
        ExpectGuarded(other);
        ExpectClassNotRegistered(first);
        Unregister(other);
        ExpectEntryAsBefore();
    }
}

// Another product took the entry over after both registered: unregistering both leaves its
// value, and only the guard's saved copy goes.
TEST_F(CrossView, AnotherProductsTakeoverSurvivesOurUnregistration) {
    Register(Bits::x64);
    Register(Bits::x86);
    WriteHandlerDefault(kOtherProduct);
    Unregister(Bits::x64);
    Unregister(Bits::x86);
    EXPECT_EQ(ReadHandlerValue(nullptr), kOtherProduct);
    EXPECT_EQ(ReadHandlerValue("OldIconHandler"), "<none>");
}

}  // namespace
