// lnkscan.exe on Windows (run under Wine): folders walked by their wide names and files read
// by them, so that two names one code page would make equal stay two files with their own
// verdicts, and names that are no valid UTF-16 are shown escaped and kept exactly in JSON.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "win32/raii.h"
#include "shortcuts/lnk_builder.h"
#include "tools/lnkscan/format.h"
#include "tools/lnkscan/listing.h"
#include "tools/lnkscan/run.h"
#include "tools/lnkscan/tests/scan_run.h"
#include "tools/lnkscan/utf8_win.h"
#include "tools/lnkscan/walker.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Blocked: an item of type 0x01 behind the Control Panel item; harmless: type 0x71.
Bytes Shortcut(bool bBlocked) {
    return LnkBuilder().ShellLinkHeader().ControlPanel().Item(bBlocked ? 0x01 : 0x71, 5, 0x00).End().Build();
}

void WriteWide(const std::wstring& path, const Bytes& data) {
    unique_hfile file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file);
    DWORD cb = 0;
    WriteFile(file.get(), data.data(), static_cast<DWORD>(data.size()), &cb, nullptr);
}

class WideNames : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t szTemp[MAX_PATH];
        GetTempPathW(MAX_PATH, szTemp);
        m_folder = std::wstring(szTemp) + L"lnkscan-wide-" + std::to_wstring(GetCurrentProcessId());
        ASSERT_TRUE(CreateDirectoryW(m_folder.c_str(), nullptr));
    }
    void TearDown() override {
        for (const std::wstring& file : m_files)
            DeleteFileW(file.c_str());
        RemoveDirectoryW(m_folder.c_str());
    }
    std::wstring Add(const std::wstring& name, bool bBlocked) {
        std::wstring path = m_folder + L"\\" + name;
        WriteWide(path, Shortcut(bBlocked));
        m_files.push_back(path);
        return path;
    }
    int Run(std::vector<std::string> args) {
        ScanRun run = RunScan(std::move(args));
        m_out = std::move(run.out);
        m_err = std::move(run.err);
        return run.status;
    }
    std::string Folder() const { return NameToUtf8(m_folder.c_str(), m_folder.size()); }

    std::wstring m_folder;
    std::vector<std::wstring> m_files;
    std::string m_out, m_err;
};

}  // namespace

// U+FF45 (fullwidth e) has a best-fit "e" in the ANSI code page: read through ANSI names,
// both lines would describe evil.lnk. By wide names each file gets its own verdict.
TEST_F(WideNames, LookAlikeNamesKeepTheirOwnVerdicts) {
    Add(L"\xFF45vil.lnk", true);
    Add(L"evil.lnk", false);
    EXPECT_EQ(Run({"--no-summary", Folder()}), 1);
    const std::string folder = Folder();
    EXPECT_EQ(m_out, folder + "\\evil.lnk\tharmless\n" + folder +
                         "\\\xEF\xBD\x85vil.lnk\tblocked\titem 2 type 0x01\tvia classic item\titem of an unexpected "
                         "kind (type 0x01)\n");
    // Named on the command line by its UTF-8 name, the same file is read.
    EXPECT_EQ(Run({"--no-summary", folder + "\\\xEF\xBD\x85vil.lnk"}), 1);
}

// A name with a UTF-16 unit without its pair (NTFS allows it): shown escaped, opened by its
// exact name, and in JSON given exactly as hex beside U+FFFD. Wine cannot hold such a name
// (its file names are UTF-8 on the Unix side), so the walk's own steps are run on the name as
// Windows' FindFirstFileW reports it: to UTF-8 and back, and into both output forms.
TEST(WideNameForms, NamesThatAreNoValidUtf16) {
    const std::wstring name = std::wstring(L"C:\\t\\a") + wchar_t(0xD800) + L"\xFF45.lnk";
    const std::string utf8 = NameToUtf8(name.c_str(), name.size());
    EXPECT_EQ(utf8, "C:\\t\\a\xED\xA0\x80\xEF\xBD\x85.lnk");
    EXPECT_EQ(Utf8ToName(utf8), name);  // the file opened is the file listed
    JudgedFile record;
    record.path = utf8;
    record.result.verdict = LinkVerdict::Harmless;
    EXPECT_EQ(FormatText(record.path, record.result), "C:\\t\\a<U+D800>\xEF\xBD\x85.lnk\tharmless");
    EXPECT_EQ(FormatJson(record), "{\"path\":\"C:\\\\t\\\\a\\ufffd\\ufffd\\ufffd\\uff45.lnk\",\"path_hex\":\""
                                  "433a5c745c61eda080efbd852e6c6e6b\",\"verdict\":\"harmless\"}");
    const std::wstring pair = L"\U0001F600";
    EXPECT_EQ(Utf8ToName(NameToUtf8(pair.c_str(), pair.size())), pair);
}

// Not a disk file: a device named as a file is unreadable, never read or waited on.
TEST_F(WideNames, DevicesAreNotRead) {
    EXPECT_EQ(Run({"--no-summary", "NUL"}), 2);
    EXPECT_EQ(m_out, "NUL\tunreadable\tnot a regular file\n");
}

// This build has no libarchive: it says so, takes the container options (one command line
// serves both builds), and a file that is a container by its first bytes is unreadable, never
// harmless, whether named or found by the walk. A program and a text stay ordinary files.
TEST_F(WideNames, ContainersAreNotExaminedInThisBuild) {
    EXPECT_EQ(Run({"--help"}), 0);
    EXPECT_NE(m_out.find("does not look inside archives or disk images"), std::string::npos) << m_out;

    auto write = [&](const std::wstring& name, std::string bytes) {
        const std::wstring path = m_folder + L"\\" + name;
        WriteWide(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
        m_files.push_back(path);
        return NameToUtf8(path.c_str(), path.size());
    };
    std::string zip = "PK\x03\x04";
    zip.resize(200, '\0');
    std::string iso(40000, '\0');
    iso.replace(32769, 5, "CD001");
    std::string vhdx = "vhdxfile";
    vhdx.resize(4096, '\0');
    const std::string notExamined = "\tunreadable\tarchives are not examined by this build\n";
    for (const auto& [name, bytes] :
         {std::pair<std::wstring, std::string>{L"mail.zip", zip}, {L"image.iso", iso}, {L"disk.vhdx", vhdx}}) {
        const std::string given = write(name, bytes);
        EXPECT_EQ(Run({"--no-summary", "--max-depth", "2", "--max-ratio=10", given}), 2) << m_err;
        EXPECT_EQ(m_out, EscapeFilePath(given) + notExamined);
    }
    const std::string text = write(L"notes.txt", "just text\r\n");
    EXPECT_EQ(Run({"--no-summary", text}), 0) << m_err;
    EXPECT_EQ(m_out, EscapeFilePath(text) + "\tharmless\tnot a shortcut\n");
    std::string program = "MZ";
    program.resize(1024, '\x90');
    write(L"setup.exe", program);
    Add(L"loose.lnk", true);

    // The walk: each container said in its place, the program and the text left out.
    const std::string folder = Folder();
    EXPECT_EQ(Run({"--no-summary", folder}), 1) << m_err;
    EXPECT_EQ(m_out,
              folder + "\\disk.vhdx" + notExamined + folder + "\\image.iso" + notExamined + folder +
                  "\\loose.lnk\tblocked\titem 2 type 0x01\tvia classic item\titem of an unexpected kind (type 0x01)\n" +
                  folder + "\\mail.zip" + notExamined);
    EXPECT_EQ(Run({"--no-summary", "--no-archives", folder}), 1) << m_err;
    EXPECT_EQ(m_out,
              folder +
                  "\\loose.lnk\tblocked\titem 2 type 0x01\tvia classic item\titem of an unexpected kind (type 0x01)\n");
}

// "-" is the shortcut on standard input, read to its end however it arrives: here a pipe
// whose writer hands over the first 50 bytes, pauses, then the rest.
TEST_F(WideNames, StandardInputInPieces) {
    HANDLE hRead = nullptr, hWrite = nullptr;
    ASSERT_TRUE(CreatePipe(&hRead, &hWrite, nullptr, 0));
    const HANDLE hSaved = GetStdHandle(STD_INPUT_HANDLE);
    SetStdHandle(STD_INPUT_HANDLE, hRead);
    const Bytes data = Shortcut(true);
    std::thread writer([&] {
        DWORD cb = 0;
        WriteFile(hWrite, data.data(), 50, &cb, nullptr);
        Sleep(100);
        WriteFile(hWrite, data.data() + 50, static_cast<DWORD>(data.size() - 50), &cb, nullptr);
        CloseHandle(hWrite);
    });
    const int status = Run({"--no-summary", "-"});
    writer.join();
    SetStdHandle(STD_INPUT_HANDLE, hSaved);
    CloseHandle(hRead);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(m_out, "-\tblocked\titem 2 type 0x01\tvia classic item\titem of an unexpected kind (type 0x01)\n");
}

// A container on standard input is as unexamined as one named: never harmless.
TEST_F(WideNames, ContainerOnStandardInputIsNotExamined) {
    HANDLE hRead = nullptr, hWrite = nullptr;
    ASSERT_TRUE(CreatePipe(&hRead, &hWrite, nullptr, 0));
    const HANDLE hSaved = GetStdHandle(STD_INPUT_HANDLE);
    SetStdHandle(STD_INPUT_HANDLE, hRead);
    std::string zip = "PK\x03\x04";
    zip.resize(300, '\0');
    std::thread writer([&] {
        DWORD cb = 0;
        WriteFile(hWrite, zip.data(), static_cast<DWORD>(zip.size()), &cb, nullptr);
        CloseHandle(hWrite);
    });
    const int status = Run({"--no-summary", "-"});
    writer.join();
    SetStdHandle(STD_INPUT_HANDLE, hSaved);
    CloseHandle(hRead);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(m_out, "-\tunreadable\tarchives are not examined by this build\n");
}

// A message-mode pipe as standard input, one message longer than the 65,791 bytes read: the
// read that fills the room ends with ERROR_MORE_DATA and has still given its bytes, so the
// shortcut at its start is judged, not called unreadable.
TEST_F(WideNames, StandardInputLongerThanTheReadInOneMessage) {
    const std::wstring name = L"\\\\.\\pipe\\lnkscan-message-" + std::to_wstring(GetCurrentProcessId());
    unique_hfile server(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND,
                                         PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 1 << 18, 1 << 18, 0,
                                         nullptr));
    ASSERT_TRUE(server);
    unique_hfile client(
        CreateFileW(name.c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(client);
    DWORD dwMode = PIPE_READMODE_MESSAGE;
    ASSERT_TRUE(SetNamedPipeHandleState(client.get(), &dwMode, nullptr, nullptr));
    Bytes message = Shortcut(true);
    message.resize(70000, 0);  // the shortcut, then more than the read takes
    DWORD cb = 0;
    ASSERT_TRUE(WriteFile(server.get(), message.data(), static_cast<DWORD>(message.size()), &cb, nullptr));
    const HANDLE hSaved = GetStdHandle(STD_INPUT_HANDLE);
    SetStdHandle(STD_INPUT_HANDLE, client.get());
    const int status = Run({"--no-summary", "-"});
    SetStdHandle(STD_INPUT_HANDLE, hSaved);
    EXPECT_EQ(status, 1) << m_err;
    EXPECT_EQ(m_out, "-\tblocked\titem 2 type 0x01\tvia classic item\titem of an unexpected kind (type 0x01)\n");
}

// A Unix program run by Wine in folder (CreateProcessW runs one it is given, without a handle
// to wait on): the test waits until what it makes or removes is so (bThere) at path.
void UnixRun(const std::wstring& folder, const std::wstring& program, const std::wstring& args,
             const std::wstring& path, bool bThere) {
    std::wstring command = program + L" " + args;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessW(program.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                               &startup, &process))
        << NameToUtf8(program.c_str(), program.size()) << ": " << GetLastError();
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    for (int i = 0; i < 500; ++i) {
        WIN32_FIND_DATAW data;
        HANDLE hFind = FindFirstFileW(path.c_str(), &data);
        if (hFind != INVALID_HANDLE_VALUE)
            FindClose(hFind);
        if ((hFind != INVALID_HANDLE_VALUE) == bThere)
            return;
        Sleep(10);
    }
    FAIL() << NameToUtf8(command.c_str(), command.size()) << ": not done";
}

// A symbolic link made on the Unix side of Wine, in folder: Wine 8's CreateSymbolicLinkW
// answers TRUE and makes nothing, and Wine cannot make a junction.
void UnixLink(const std::wstring& folder, const std::string& target, const std::wstring& name) {
    UnixRun(folder, L"Z:\\bin\\ln", L"-s " + Utf8ToName(target) + L" " + name, folder + L"\\" + name, true);
}

// A link made on the Unix side is removed there too: Wine's DeleteFileW and RemoveDirectoryW
// leave it.
void RemoveLink(const std::wstring& folder, const std::wstring& name) {
    UnixRun(folder, L"Z:\\bin\\rm", L"-f " + name, folder + L"\\" + name, false);
}

// The rule --help states: a link inside a given folder is followed to a file inside that
// folder; a link out of it, or to a folder, is said and skipped. Wine shows a link to a
// folder as Windows does (a reparse point), so the walk meets those as links; a link to a
// file it shows as the file itself, so the walk's rule for such a link is run on its own,
// on links to files inside and out (LeadsInside, as the walk calls it).
TEST_F(WideNames, LinksInsideTheFolderLeadToFilesInside) {
    const std::wstring inside = Add(L"real.lnk", true);
    const std::wstring base = m_folder.substr(m_folder.rfind(L'\\') + 1);
    const std::wstring outside = m_folder + L"-outside.lnk";  // beside the folder
    const std::wstring neighbour = m_folder + L"x";           // its name begins with the folder's
    const std::wstring sub = m_folder + L"\\sub";
    WriteWide(outside, Shortcut(true));
    ASSERT_TRUE(CreateDirectoryW(sub.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(neighbour.c_str(), nullptr));
    WriteWide(neighbour + L"\\n.lnk", Shortcut(true));
    WriteWide(sub + L"\\deep.lnk", Shortcut(false));
    const std::string b = NameToUtf8(base.c_str(), base.size());
    UnixLink(m_folder, "real.lnk", L"to-inside.lnk");
    UnixLink(m_folder, "sub/deep.lnk", L"to-deeper.lnk");
    UnixLink(m_folder, "../" + b + "-outside.lnk", L"to-outside.lnk");
    UnixLink(m_folder, "../" + b + "x/n.lnk", L"to-neighbour.lnk");
    UnixLink(m_folder, "sub", L"to-sub");
    UnixLink(m_folder, "../" + b + "x", L"to-neighbour-folder");

    const std::string folder = Folder();
    std::wstring final;
    int nError = 0;
    ASSERT_TRUE(ResolveFolder(folder, final, nError)) << nError;
    EXPECT_TRUE(LeadsInside(folder + "\\to-inside.lnk", final));
    EXPECT_TRUE(LeadsInside(folder + "\\TO-DEEPER.LNK", final));  // names in either case
    EXPECT_FALSE(LeadsInside(folder + "\\to-outside.lnk", final));
    EXPECT_FALSE(LeadsInside(folder + "\\to-neighbour.lnk", final));
    EXPECT_FALSE(LeadsInside(folder + "\\missing.lnk", final));

    const int status = Run({"--no-summary", folder});
    const int followed = Run({"--no-summary", "--follow-symlinks", folder});
    const std::string followedOut = m_out;
    Run({"--no-summary", folder});
    for (const wchar_t* psz : {L"to-inside.lnk", L"to-deeper.lnk", L"to-outside.lnk", L"to-neighbour.lnk", L"to-sub",
                               L"to-neighbour-folder"})
        RemoveLink(m_folder, psz);
    DeleteFileW((sub + L"\\deep.lnk").c_str());
    RemoveDirectoryW(sub.c_str());
    DeleteFileW((neighbour + L"\\n.lnk").c_str());
    RemoveDirectoryW(neighbour.c_str());
    DeleteFileW(outside.c_str());

    EXPECT_EQ(status, 1);
    EXPECT_NE(m_err.find(folder + "\\to-sub: skipped: link or junction to a folder"), std::string::npos) << m_err;
    EXPECT_NE(m_err.find(folder + "\\to-neighbour-folder: skipped: link or junction out of the folder"),
              std::string::npos)
        << m_err;
    EXPECT_EQ(m_out.find("\\to-sub\\"), std::string::npos) << m_out;
    EXPECT_NE(m_out.find(folder + "\\real.lnk\tblocked"), std::string::npos) << m_out;
    EXPECT_NE(m_out.find(folder + "\\sub\\deep.lnk\tharmless"), std::string::npos) << m_out;
    // With --follow-symlinks both folder links are walked.
    EXPECT_EQ(followed, 1);
    EXPECT_NE(followedOut.find(folder + "\\to-neighbour-folder\\n.lnk\tblocked"), std::string::npos) << followedOut;
}

// --exclude on Windows: either separator in the pattern, letters in either case, as the file
// system compares names; -x does not follow a link onto another volume (Wine's Z:, the Unix
// root, behind a link made on its Unix side).
TEST_F(WideNames, ExcludeAndOneFileSystem) {
    Add(L"keep.lnk", false);
    const std::wstring sub = m_folder + L"\\Sub";
    ASSERT_TRUE(CreateDirectoryW(sub.c_str(), nullptr));
    WriteWide(sub + L"\\drop.lnk", Shortcut(true));
    const std::string folder = Folder();
    EXPECT_EQ(Run({"--no-summary", "--exclude", "sub\\*.LNK", folder}), 0) << m_out;
    EXPECT_EQ(m_out, folder + "\\keep.lnk\tharmless\n");
    EXPECT_EQ(Run({"--no-summary", "--exclude=**/SUB", folder}), 0) << m_out;
    EXPECT_EQ(m_out, folder + "\\keep.lnk\tharmless\n");
    EXPECT_EQ(Run({"--no-summary", folder}), 1);

    // The Unix root, Wine's drive Z:, behind a link; what lies below it is excluded, so that
    // only its own listing is taken.
    UnixLink(m_folder, "/", L"root");
    const int xdev = Run({"--no-summary", "-x", "--follow-symlinks", "--exclude", "root/*", folder});
    const std::string xdevErr = m_err;
    const int followed = Run({"--no-summary", "--follow-symlinks", "--exclude", "root/*", folder});
    RemoveLink(m_folder, L"root");
    DeleteFileW((sub + L"\\drop.lnk").c_str());
    RemoveDirectoryW(sub.c_str());
    EXPECT_EQ(xdev, 1);
    EXPECT_NE(xdevErr.find(folder + "\\root: skipped: another file system (--one-file-system)"), std::string::npos)
        << xdevErr;
    EXPECT_EQ(followed, 1);
    EXPECT_EQ(m_err.find("another file system"), std::string::npos) << m_err;
}
