// Drovik.dll installed by regsvr32 over a previous handler (the stand-in of the tests, as
// "OldIconHandler"), then asked for icons only the way the shell asks: by a separate
// process (shellicon.exe) that knows nothing but the registry and COM.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <type_traits>
#include <sstream>
#include <string>
#include <vector>

#include "win32/raii.h"
#include "tests/e2e/e2e_support.h"

namespace {

using namespace e2e;

// Cuts the running test's own path at its last backslash, so "C:\out\bin\test.exe" gives
// "C:\out\bin". The DLLs and helper programs are looked for in that folder.
std::string BinDir() {
    char sz[MAX_PATH];
    DWORD cch = GetModuleFileNameA(nullptr, sz, MAX_PATH);
    std::string path(sz, cch);
    return path.substr(0, path.find_last_of('\\'));
}

struct Rgba {
    unsigned cx = 0, cy = 0;
    std::vector<unsigned char> pixels;
};

// Reads one dumped icon: the four letters "RGBA", width and height as 32-bit little-endian
// numbers, then four bytes per pixel. A 32x32 icon thus needs 12 + 4096 bytes. A short file or
// another tag gives false.
bool ReadRgba(const std::string& path, Rgba& image) {
    std::ifstream in(path, std::ios::binary);
    unsigned char header[12];
    if (!in.read(reinterpret_cast<char*>(header), 12) || std::string(header, header + 4) != "RGBA")
        return false;
    // Bytes 20 00 00 00 (hex) give 32. The top byte is made unsigned before its shift, since a
    // value of 0x80 or more shifted by 24 would not fit in an int.
    image.cx = header[4] | header[5] << 8 | header[6] << 16 | unsigned(header[7]) << 24;
    image.cy = header[8] | header[9] << 8 | header[10] << 16 | unsigned(header[11]) << 24;
    image.pixels.resize(size_t(image.cx) * image.cy * 4);
    return image.cx <= 256 && image.cy <= 256 &&
           in.read(reinterpret_cast<char*>(image.pixels.data()), std::streamsize(image.pixels.size()));
}

// Share of opaque pixels that are strongly red / strongly blue.
double Share(const Rgba& image, bool bRed) {
    size_t nOpaque = 0, nHit = 0;
    for (size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
        unsigned r = image.pixels[i], g = image.pixels[i + 1], b = image.pixels[i + 2];
        // Pixels less than half opaque count neither as hits nor in the total, so the transparent
        // surround of an icon does not dilute the share.
        if (image.pixels[i + 3] < 128)
            continue;
        ++nOpaque;
        if (bRed ? (r > 150 && g < 90 && b < 90) : (b > 150 && r < 90 && g < 90))
            ++nHit;
    }
    // An image with no opaque pixel gives 0.0 instead of dividing by zero, and so fails either
    // colour check.
    return nOpaque ? double(nHit) / double(nOpaque) : 0.0;
}

class ShellPath : public ::testing::Test {
protected:
    void SetUp() override {
        m_bin = BinDir();
        char szTemp[MAX_PATH];
        GetTempPathA(MAX_PATH, szTemp);
        m_work = std::string(szTemp) + "drovik-e2e-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(m_work.c_str(), nullptr);
        CreateDirectoryA((m_work + "\\icons").c_str(), nullptr);
        // Read before anything below changes the entry; TearDown writes this value back.
        m_handlerBefore = ReadHandlerValue(nullptr);

        // The stand-in takes the place the Windows shortcut object has on Windows.
        m_standin.reset(LoadLibraryA((m_bin + "\\standin.dll").c_str()));
        ASSERT_NE(m_standin.get(), nullptr);
        auto pfnRegister = reinterpret_cast<HRESULT(WINAPI*)()>(
            reinterpret_cast<void*>(GetProcAddress(m_standin.get(), "DllRegisterServer")));
        ASSERT_NE(pfnRegister, nullptr);
        ASSERT_EQ(pfnRegister(), S_OK);
        // Has to precede the registration of Drovik.dll, which saves the default value it finds as
        // "OldIconHandler".
        WriteHandlerDefault(kStandInClsid);
    }

    void TearDown() override {
        RunProgram("regsvr32.exe /u /s \"" + m_bin + "\\Drovik.dll\"", m_work + "\\teardown.txt");
        if (m_standin) {
            auto pfnUnregister = reinterpret_cast<HRESULT(WINAPI*)()>(
                reinterpret_cast<void*>(GetProcAddress(m_standin.get(), "DllUnregisterServer")));
            if (pfnUnregister)
                pfnUnregister();
        }
        if (m_handlerBefore != "<none>")
            WriteHandlerDefault(m_handlerBefore);
        // The output file lies beside the work folder, not in it: RunProgram keeps it open while
        // the command runs, and an open file inside would keep the folder from being removed.
        RunProgram("cmd.exe /c rmdir /s /q \"" + m_work + "\"", m_work + "-rm.txt");
        DeleteFileA((m_work + "-rm.txt").c_str());
    }

    // Stays loaded for the whole test, because TearDown calls DllUnregisterServer in it.
    unique_hmodule m_standin;
    std::string m_bin, m_work, m_handlerBefore;
};

TEST_F(ShellPath, BlocksDangerousShortcutsAndPassesTheRestToThePreviousHandler) {
    ASSERT_EQ(RunProgram("regsvr32.exe /s \"" + m_bin + "\\Drovik.dll\"", m_work + "\\regsvr32.txt"), 0u);
    EXPECT_EQ(ReadHandlerValue(nullptr), kDrovikClsid);
    EXPECT_EQ(ReadHandlerValue("OldIconHandler"), kStandInClsid);

    // The samples and what each is expected to be.
    std::string samples = m_work + "\\samples";
    ASSERT_EQ(RunProgram("\"" + m_bin + "\\demosamples.exe\" \"" + samples + "\"", m_work + "\\samples.txt"), 0u);
    std::vector<std::string> names, expected;
    std::string args;
    for (const std::string& line : Lines(m_work + "\\samples.txt")) {
        std::vector<std::string> fields = Split(line, '\t');
        ASSERT_GE(fields.size(), 2u) << line;
        names.push_back(fields[0]);
        expected.push_back(fields[1]);
        // Quoted, so a temp path with spaces stays one argument. The order matters: later results
        // are matched to names and verdicts by position alone.
        args += " \"" + samples + "\\" + fields[0] + "\"";
    }
    // Without a minimum, an empty sample list would let the loop below pass having checked
    // nothing.
    ASSERT_GE(names.size(), 9u);

    ASSERT_EQ(
        RunProgram("\"" + m_bin + "\\shellicon.exe\" --icons \"" + m_work + "\\icons\"" + args, m_work + "\\shell.txt"),
        0u);
    std::vector<std::string> shell = Lines(m_work + "\\shell.txt");
    // One "handler=" line comes first, so sample i is at shell[i + 1].
    ASSERT_EQ(shell.size(), names.size() + 1);
    EXPECT_EQ(shell[0], std::string("handler=") + kDrovikClsid);

#if DROVIK_E2E_LNKSCAN
    RunProgram("\"" + m_bin + "\\lnkscan.exe\" --json" + args, m_work + "\\lnkscan.txt");
    std::vector<std::string> scans = Lines(m_work + "\\lnkscan.txt");
    ASSERT_EQ(scans.size(), names.size());
#endif

    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        std::map<std::string, std::string> f = Fields(shell[i + 1]);
        bool bBlocked = expected[i] == "blocked";
#if DROVIK_E2E_LNKSCAN
        EXPECT_NE(scans[i].find("\"verdict\":\"" + expected[i] + "\""), std::string::npos) << scans[i];
#endif
        EXPECT_EQ(f["create"], "0x00000000");
        EXPECT_EQ(f["load"], "0x00000000");
        EXPECT_EQ(f["location"], "0x00000000");
        EXPECT_EQ(f["extract"], "0x00000000");
        EXPECT_EQ(f["icons"], "handler");
        EXPECT_EQ(f["large"], "32x32");
        EXPECT_EQ(f["small"], "16x16");
        if (bBlocked) {
            // The handler's own answer: no file, index 0, GIL_NOTFILENAME | GIL_DONTCACHE.
            EXPECT_EQ(f["icon_file"], "");
            EXPECT_EQ(f["index"], "0");
            // 0x08 | 0x10 = 0x18.
            EXPECT_EQ(f["flags"], "0x18");
        } else {
            // The previous handler's answer, as it gives it.
            EXPECT_EQ(f["icon_file"], "C:\\standin\\icons.dll");
            EXPECT_EQ(f["index"], "7");
            EXPECT_EQ(f["flags"], "0x2");
        }
        for (const char* pszSize : {"large", "small"}) {
            Rgba image;
            // The dumps are numbered from 1: the first sample's are "1-large.rgba" and
            // "1-small.rgba".
            ASSERT_TRUE(ReadRgba(m_work + "\\icons\\" + std::to_string(i + 1) + "-" + pszSize + ".rgba", image));
            if (bBlocked)
                EXPECT_GT(Share(image, true), 0.2) << pszSize << ": the red sign";
            else
                EXPECT_GT(Share(image, false), 0.9) << pszSize << ": the stand-in's solid blue";
        }
    }

    ASSERT_EQ(RunProgram("regsvr32.exe /u /s \"" + m_bin + "\\Drovik.dll\"", m_work + "\\unreg.txt"), 0u);
    EXPECT_EQ(ReadHandlerValue(nullptr), kStandInClsid);
    EXPECT_EQ(ReadHandlerValue("OldIconHandler"), "<none>");
}

TEST_F(ShellPath, AMissingShortcutFailsLoadAndReachesNoIcon) {
    ASSERT_EQ(RunProgram("regsvr32.exe /s \"" + m_bin + "\\Drovik.dll\"", m_work + "\\regsvr32.txt"), 0u);
    // The program still exits with 0 here; the failure shows only in the "load" field of its line.
    ASSERT_EQ(RunProgram("\"" + m_bin + "\\shellicon.exe\" \"" + m_work + "\\missing.lnk\"", m_work + "\\shell.txt"),
              0u);
    std::vector<std::string> shell = Lines(m_work + "\\shell.txt");
    ASSERT_EQ(shell.size(), 2u);
    std::map<std::string, std::string> f = Fields(shell[1]);
    EXPECT_EQ(f["load"], "0x80004005");
    // Asks with count() because f["location"] would read as empty for an absent field too, and the
    // point is that the field was not written at all.
    EXPECT_EQ(f.count("location"), 0u);
#if DROVIK_E2E_LNKSCAN
    EXPECT_EQ(RunProgram("\"" + m_bin + "\\lnkscan.exe\" \"" + m_work + "\\missing.lnk\"", m_work + "\\scan.txt"), 2u);
#endif
}

}  // namespace
