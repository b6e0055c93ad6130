// The shortcut file on Windows, run under Wine: CreateFileA/ReadFile/CloseHandle, the
// folders of the running system, and the structured exception guard.
#include <gtest/gtest.h>

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "win32/raii.h"
#include "shortcuts/lnk_builder.h"
#include "tests/support/fixed_folder_source.h"
#include "platform/fault_guard.h"
#include "platform/link_file.h"
#include "platform/system_folders.h"

namespace {

class TempDir {
public:
    TempDir() {
        char szTemp[MAX_PATH];
        GetTempPathA(MAX_PATH, szTemp);
        m_path =
            std::string(szTemp) + "drovik-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(s_nNext++);
        CreateDirectoryA(m_path.c_str(), nullptr);
    }
    ~TempDir() {
        WIN32_FIND_DATAA data;
        unique_hfind find(FindFirstFileA((m_path + "\\*").c_str(), &data));
        if (find) {
            do
                DeleteFileA((m_path + "\\" + data.cFileName).c_str());
            while (FindNextFileA(find.get(), &data));
        }
        RemoveDirectoryA(m_path.c_str());
    }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        const std::string path = m_path + "\\" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }
    const std::string& path() const { return m_path; }

private:
    static inline int s_nNext = 0;
    std::string m_path;
};

std::string Env(const char* pszName) {
    char sz[MAX_PATH] = {};
    const DWORD cch = GetEnvironmentVariableA(pszName, sz, MAX_PATH);
    return cch > 0 && cch < MAX_PATH ? sz : "";
}

std::string ShortForm(const std::string& path) {
    char sz[MAX_PATH] = {};
    const DWORD cch = GetShortPathNameA(path.c_str(), sz, MAX_PATH);
    return cch > 0 && cch < MAX_PATH ? sz : "";
}

std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// A path of the ANSI code page as the file API's wide form takes it.
std::wstring WidePath(const std::string& path) {
    std::wstring wide(path.size() + 1, L'\0');
    const int cch = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, &wide[0], static_cast<int>(wide.size()));
    wide.resize(cch > 0 ? cch - 1 : 0);
    return wide;
}

// The bytes of the file an ANSI name opens.
std::vector<uint8_t> ReadByAnsiName(const char* pszPath) {
    std::ifstream in(pszPath, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The folders as the environment names them; the short forms as the file system gives them.
// The program-files folder is the 64-bit one in every process: a 32-bit program's
// %ProgramFiles% names "Program Files (x86)", while %ProgramW6432% names the 64-bit folder in
// the processes of both bitnesses on 64-bit Windows.
struct PrefixFolders {
    std::string system = Env("SystemRoot") + "\\system32";
    std::string programFiles = Env("ProgramW6432");
    std::string programFiles86 = Env("ProgramFiles(x86)");
};

std::vector<uint8_t> ControlPanelThen(const std::string& path, bool bWide) {
    LnkBuilder lnk;
    lnk.Item(0x1F).ControlPanel();
    if (bWide)
        lnk.WidePath(Widen(path));
    else
        lnk.NarrowPath(path);
    return lnk.End().Build();
}

template <typename Fn>
std::string CaptureStdout(Fn fn) {
    std::fflush(stdout);
    char szPath[MAX_PATH];
    char szTemp[MAX_PATH];
    GetTempPathA(MAX_PATH, szTemp);
    GetTempFileNameA(szTemp, "out", 0, szPath);
    const int fdCapture = _open(szPath, _O_WRONLY | _O_TRUNC | _O_BINARY);
    const int fdSaved = _dup(1);
    _dup2(fdCapture, 1);
    fn();
    std::fflush(stdout);
    _dup2(fdSaved, 1);
    _close(fdSaved);
    _close(fdCapture);
    std::ifstream in(szPath, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DeleteFileA(szPath);
    return text;
}

// Nobody else has the file open: it opens with share mode 0.
bool IsClosedEverywhere(const std::string& path) {
    unique_hfile file(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    return static_cast<bool>(file);
}

TEST(SystemFolders, AreThePrefixsFolders) {
    const PrefixFolders folders;
    ASSERT_FALSE(Env("SystemRoot").empty());
    ASSERT_FALSE(folders.programFiles.empty());
    ASSERT_FALSE(folders.programFiles86.empty());
    const std::string expected[6] = {folders.system,         ShortForm(folders.system),
                                     folders.programFiles,   ShortForm(folders.programFiles),
                                     folders.programFiles86, ShortForm(folders.programFiles86)};
    // Wine gives hashed short names to the program-files folders.
    EXPECT_NE(expected[3].find('~'), std::string::npos) << expected[3];
    EXPECT_NE(expected[5].find('~'), std::string::npos) << expected[5];

    const SystemFolderSource source;
    NarrowFolderSet narrow;
    WideFolderSet wide;
    source.GetNarrow(narrow);
    source.GetWide(wide);
    for (int n = 0; n < 6; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(lstrcmpiA(narrow.entries[n].sz, expected[n].c_str()), 0) << narrow.entries[n].sz;
        EXPECT_EQ(narrow.entries[n].cchFolder, expected[n].size());
        EXPECT_EQ(std::u16string(wide.entries[n].sz), Widen(narrow.entries[n].sz));
        EXPECT_EQ(wide.entries[n].cchFolder, expected[n].size());
    }
}

// The narrow set is taken from the wide one where that gives the bytes the system gives: on
// this prefix (ASCII folders) exactly the narrow set asked. A value with a character that a
// code page could write otherwise (a letter outside ASCII, a full-width letter that code page
// 1252 writes as an ASCII one, '%', which code page 864 writes otherwise), or an absent value,
// leaves the narrow set to be asked.
TEST(SystemFolders, TheNarrowSetFromTheWideOneOnlyWhereNoCodePageDiffers) {
    const SystemFolderSource source;
    ASSERT_TRUE(source.DerivesNarrow());
    NarrowFolderSet asked, derived;
    WideFolderSet wide;
    source.GetNarrow(asked);
    source.GetWide(wide);
    ASSERT_TRUE(source.NarrowFromWide(wide, derived));
    for (int n = 0; n < 6; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(derived.entries[n].cchFolder, asked.entries[n].cchFolder);
        EXPECT_EQ(std::string(derived.entries[n].sz), std::string(asked.entries[n].sz));
    }
    // Through a kept set: the narrow values judged are the system's.
    const FolderSetOnce folders(source);
    for (int n = 0; n < 6; ++n)
        EXPECT_EQ(std::string(folders.Narrow().entries[n].sz), std::string(asked.entries[n].sz));

    struct Case {
        const char* pszName;
        int nEntry;
        char16_t ch;  // put in place of the entry's last character; 0: the entry made absent
    };
    const Case cases[] = {
        {"a Latin letter outside ASCII", 2, u'\u00E9'},
        {"a full-width letter", 4, u'\uFF58'},
        {"a percent sign", 0, u'%'},
        {"an absent short form", 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        WideFolderSet changed = wide;
        TrustedFolder<char16_t>& entry = changed.entries[c.nEntry];
        if (c.ch == 0) {
            entry.sz[0] = 0;
            entry.cchFolder = 0;
        } else {
            entry.sz[entry.cchFolder - 1] = c.ch;
        }
        NarrowFolderSet narrow;
        EXPECT_FALSE(source.NarrowFromWide(changed, narrow));
    }
}

TEST(LinkFile, PathsUnderTheSystemsFoldersAreTrusted) {
    const PrefixFolders folders;
    const std::string trusted[] = {folders.system,         ShortForm(folders.system),
                                   folders.programFiles,   ShortForm(folders.programFiles),
                                   folders.programFiles86, ShortForm(folders.programFiles86)};
    TempDir dir;
    for (bool bWide : {false, true}) {
        for (const std::string& folder : trusted) {
            SCOPED_TRACE(folder + (bWide ? " wide" : " narrow"));
            const std::string path = dir.Write("t.lnk", ControlPanelThen(folder + "\\main.cpl", bWide));
            EXPECT_EQ(InspectLinkFile(WidePath(path).c_str()), LinkVerdict::Harmless);
        }
        const std::string path = dir.Write("u.lnk", ControlPanelThen("C:\\users\\Public\\main.cpl", bWide));
        EXPECT_EQ(InspectLinkFile(WidePath(path).c_str()), LinkVerdict::Blocked);
    }
}

TEST(LinkFile, UnreadableFiles) {
    TempDir dir;
    const std::string path = dir.Write("held.lnk", ControlPanelThen("C:\\x.cpl", false));
    EXPECT_EQ(InspectLinkFile(WidePath(dir.path() + "\\missing.lnk").c_str()), LinkVerdict::Unreadable);
    {
        // Another handle holds the file open for writing, sharing it with readers and writers.
        unique_hfile writer(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(writer);
        EXPECT_EQ(InspectLinkFile(WidePath(path).c_str()), LinkVerdict::Unreadable);
    }
    EXPECT_EQ(InspectLinkFile(WidePath(path).c_str()), LinkVerdict::Blocked);
    {
        // Another reader that shares with readers does not keep us out.
        unique_hfile reader(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(reader);
        EXPECT_EQ(InspectLinkFile(WidePath(path).c_str()), LinkVerdict::Blocked);
    }
    EXPECT_TRUE(IsClosedEverywhere(path));
}

TEST(LinkFile, ReadsTheFirst65791BytesOnly) {
    LnkBuilder lnk;
    lnk.Item(0x1F, 40000);
    lnk.Item(0x1F, kLinkReadSize - lnk.Offset() - 20).ControlPanel();
    ASSERT_EQ(lnk.Offset(), kLinkReadSize);
    const std::vector<uint8_t> bytes = lnk.NarrowPath("C:\\users\\x.cpl").End().Build();
    const SystemFolderSource source;
    ASSERT_EQ(InspectLinkData(bytes.data(), static_cast<uint32_t>(bytes.size()), source), LinkVerdict::Blocked);
    TempDir dir;
    EXPECT_EQ(InspectLinkFile(WidePath(dir.Write("long.lnk", bytes)).c_str()), LinkVerdict::Harmless);
}

// By the wide path the file judged is the file named, whatever the ANSI code page makes of
// the name: a look-alike that the code page maps onto a harmless decoy, and a name longer
// than 259 bytes whose first 259 name a decoy. Read by their ANSI names, both land on the decoy.
TEST(LinkFile, WidePathJudgesTheNamedFileNotItsAnsiLookAlike) {
    TempDir dir;
    const std::wstring folder(dir.path().begin(), dir.path().end());
    const std::vector<uint8_t> blocked = ControlPanelThen("C:\\users\\x.cpl", false);
    const std::vector<uint8_t> harmless = ControlPanelThen(PrefixFolders().system + "\\main.cpl", false);
    const std::wstring lookAlike = folder + L"\\\xFF58.lnk";  // full-width small x
    dir.Write("x.lnk", harmless);
    const std::wstring cut(MAX_PATH - 1 - (folder.size() + 1), L'a');
    ASSERT_LT(folder.size(), 200u);
    const std::wstring longName = folder + L"\\" + cut + L"a.lnk";
    dir.Write(std::string(cut.begin(), cut.end()), harmless);
    for (const std::wstring* path : {&lookAlike, &longName}) {
        SCOPED_TRACE(path == &lookAlike ? "look-alike" : "long name");
        unique_hfile file(
            CreateFileW(path->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file);
        DWORD cb = 0;
        ASSERT_TRUE(WriteFile(file.get(), blocked.data(), static_cast<DWORD>(blocked.size()), &cb, nullptr));
        file.reset();

        char szAnsi[2 * MAX_PATH] = "";
        ASSERT_NE(WideCharToMultiByte(CP_ACP, 0, path->c_str(), -1, szAnsi, sizeof szAnsi, nullptr, nullptr), 0);
        szAnsi[MAX_PATH - 1] = '\0';
        ASSERT_EQ(ReadByAnsiName(szAnsi), harmless) << "the ANSI name must reach the decoy";
        EXPECT_EQ(InspectLinkFile(path->c_str()), LinkVerdict::Blocked);
        DeleteFileW(path->c_str());
    }
    EXPECT_EQ(InspectLinkFile((folder + L"\\missing.lnk").c_str()), LinkVerdict::Unreadable);
    EXPECT_EQ(InspectLinkFile(L""), LinkVerdict::Unreadable);
    EXPECT_EQ(InspectLinkFile(static_cast<const wchar_t*>(nullptr)), LinkVerdict::Unreadable);
}

// A pipe server that hands a shortcut over in pieces. The pipe has no buffer, so each write
// completes only once the reader has taken it. Once the pieces are out the server keeps the
// pipe open until the reader is done, or for at most 20 s, then hands over 100 bytes more and
// closes: a reader that reads on past what it should gets them instead of an end.
class PieceServer {
public:
    PieceServer(const std::vector<uint8_t>& bytes, std::vector<size_t> pieces)
        : m_name(L"\\\\.\\pipe\\drovik-read-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                 std::to_wstring(++s_nPipe)),
          m_pipe(CreateNamedPipeW(m_name.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED,
                                  PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 0, 0, nullptr)),
          m_readerDone(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        size_t ib = 0;
        for (size_t cb : pieces)
            ib += cb;
        pieces.push_back(bytes.size() - ib);
        m_writer = std::thread([this, bytes, pieces] { Serve(bytes, pieces); });
    }
    ~PieceServer() { Taken(); }
    PieceServer(const PieceServer&) = delete;
    PieceServer& operator=(const PieceServer&) = delete;

    const std::wstring& Name() const { return m_name; }
    bool Listening() const { return static_cast<bool>(m_pipe); }
    // The bytes the reader has taken, once the server is done (after ReaderDone).
    size_t Taken() {
        ReaderDone();
        if (m_writer.joinable())
            m_writer.join();
        return m_cbTaken;
    }
    void ReaderDone() { SetEvent(m_readerDone.get()); }

private:
    void Serve(const std::vector<uint8_t>& bytes, const std::vector<size_t>& pieces) {
        unique_handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        OVERLAPPED ov = {};
        ov.hEvent = event.get();
        const HANDLE handles[2] = {event.get(), m_readerDone.get()};
        auto completed = [&](BOOL bStarted) {
            if (!bStarted && GetLastError() != ERROR_IO_PENDING)
                return GetLastError() == ERROR_PIPE_CONNECTED;
            if (WaitForMultipleObjects(2, handles, FALSE, 20000) == WAIT_OBJECT_0) {
                DWORD cb = 0;  // a write that failed (the reader closed the pipe) took nothing
                return GetOverlappedResult(m_pipe.get(), &ov, &cb, FALSE) != FALSE;
            }
            CancelIo(m_pipe.get());
            DWORD cb = 0;
            GetOverlappedResult(m_pipe.get(), &ov, &cb, TRUE);
            return false;
        };
        if (!completed(ConnectNamedPipe(m_pipe.get(), &ov)))
            return;
        for (size_t cb : pieces) {
            ResetEvent(event.get());
            if (!completed(WriteFile(m_pipe.get(), bytes.data() + m_cbTaken, static_cast<DWORD>(cb), nullptr, &ov)))
                return;
            m_cbTaken += cb;
        }
        if (WaitForSingleObject(m_readerDone.get(), 20000) != WAIT_OBJECT_0) {
            const std::vector<uint8_t> more(100, 0x41);
            ResetEvent(event.get());
            if (completed(WriteFile(m_pipe.get(), more.data(), static_cast<DWORD>(more.size()), nullptr, &ov)))
                m_cbTaken += more.size();
        }
        m_pipe.reset();  // the reader's next ReadFile fails with ERROR_BROKEN_PIPE: the end
    }

    static inline int s_nPipe = 0;
    std::wstring m_name;
    unique_hfile m_pipe;
    unique_handle m_readerDone;
    size_t m_cbTaken = 0;
    std::thread m_writer;
};

// The read of a file that arrives in pieces, as from a share: it waits for every piece up to
// the size the file reports, and issues no read once that many bytes are in (a server that
// holds a read behind the end would stall the shell). The pipe stands in for such a file: it
// has no size of its own, so each case gives one.
TEST(LinkFile, ReadsPiecesUpToTheReportedSizeAndNoFurther) {
    const std::vector<uint8_t> blocked = ControlPanelThen("C:\\users\\x.cpl", false);
    const size_t cbAll = blocked.size();
    struct Case {
        const char* pszName;
        std::vector<size_t> pieces;  // sizes written one after the other; the rest last
        uint64_t cbSize;             // the size the file reports
    };
    const Case cases[] = {
        {"one piece", {}, cbAll},
        {"50 bytes, then the rest", {50}, cbAll},
        {"the header, then one byte at a time", {78, 1, 1, 1, 1, 1, 1}, cbAll},
        {"a size smaller than the content", {78, 1}, cbAll - 10},
        {"a size of 0", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        PieceServer server(blocked, c.pieces);
        ASSERT_TRUE(server.Listening());
        unique_hfile client(CreateFileW(server.Name().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(client);
        LinkData data;
        ASSERT_TRUE(ReadLinkStart(client.get(), c.cbSize, &data));
        EXPECT_EQ(data.cbRead, c.cbSize);
        EXPECT_EQ(InspectLinkBytes(SystemFolderSource(), nullptr, &data),
                  c.cbSize == 0 ? LinkVerdict::Harmless : LinkVerdict::Blocked);
        client.reset();
        const size_t cbTaken = server.Taken();
        EXPECT_LE(cbTaken, cbAll);
    }
}

// The guard judges disk files only. A pipe is refused before any read, by the DLL's form (its
// Load then fails as for an unreadable file) and by the scanner's, which says why.
TEST(LinkFile, APipeIsRefusedWithoutARead) {
    const std::vector<uint8_t> blocked = ControlPanelThen("C:\\users\\x.cpl", false);
    for (const bool bScanner : {false, true}) {
        SCOPED_TRACE(bScanner ? "scanner" : "handler");
        PieceServer server(blocked, {});
        ASSERT_TRUE(server.Listening());
        LinkData data;
        const LinkVerdict verdict =
            bScanner ? InspectLinkFileInto(server.Name().c_str(), SystemFolderSource(), nullptr, &data)
                     : InspectLinkFile(server.Name().c_str());
        EXPECT_EQ(verdict, LinkVerdict::Unreadable);
        if (bScanner)
            EXPECT_EQ(data.failure, LinkFailure::NotRegularFile);
        EXPECT_EQ(server.Taken(), 0u);
    }
}

// A console of the test's own while it lives, for its input (CONIN$). A program that Wine
// starts without a terminal is attached to a console whose input cannot be opened
// (CreateFileW("CONIN$") fails with ERROR_INVALID_HANDLE, AllocConsole with
// ERROR_ACCESS_DENIED); once it has made a console of its own it can open the input. A
// program that can open its console's input already (on Windows, run from a console) keeps
// its console. AllocConsole sets the standard handles to the new console's: they are put
// back at the end.
class OwnConsole {
public:
    OwnConsole() {
        if (unique_hfile(OpenInput()))
            return;
        for (int n = 0; n < 3; ++n)
            m_ahStd[n] = GetStdHandle(kStd[n]);
        FreeConsole();
        m_bMade = AllocConsole() != FALSE;
    }
    ~OwnConsole() {
        if (!m_bMade)
            return;
        FreeConsole();
        for (int n = 0; n < 3; ++n)
            SetStdHandle(kStd[n], m_ahStd[n]);
    }
    OwnConsole(const OwnConsole&) = delete;
    OwnConsole& operator=(const OwnConsole&) = delete;

    static HANDLE OpenInput() {
        return CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    }

private:
    static constexpr DWORD kStd[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    HANDLE m_ahStd[3] = {};
    bool m_bMade = false;
};

// A line typed into the console's input: "x" and Enter, pressed and let go. False where the
// console takes no input (Wine's console of a program without a terminal answers every
// input function with ERROR_INVALID_HANDLE).
bool TypeLine(HANDLE hInput) {
    INPUT_RECORD records[4] = {};
    for (int n = 0; n < 4; ++n) {
        KEY_EVENT_RECORD& key = records[n].Event.KeyEvent;
        records[n].EventType = KEY_EVENT;
        key.bKeyDown = n % 2 == 0;
        key.wRepeatCount = 1;
        key.wVirtualKeyCode = n < 2 ? 'X' : VK_RETURN;
        key.uChar.UnicodeChar = n < 2 ? L'x' : L'\r';
    }
    DWORD cWritten = 0;
    return WriteConsoleInputW(hInput, records, 4, &cWritten) && cWritten == 4;
}

// Devices are refused before any read, as pipes are: the null device (by its DOS name and
// by its device path), whose read would give an empty file to judge and pass on, and the
// console's input, whose read would wait for a line typed. The scanner's form says why:
// a read would have ended as an empty file (the null device) or failed (Wine's console), not
// as a refusal. Where the console takes input, a line waits in it before each look, so that a
// read would take the line instead of waiting: it must still be there after.
TEST(LinkFile, DevicesAreRefusedWithoutARead) {
    OwnConsole console;
    unique_hfile input(OwnConsole::OpenInput());
    ASSERT_TRUE(input) << "no console input to open: " << GetLastError();
    const struct {
        const wchar_t* pszName;
        const char* pszShown;
    } devices[] = {{L"NUL", "NUL"}, {L"\\\\.\\NUL", "\\\\.\\NUL"}, {L"CONIN$", "CONIN$"}};
    for (const auto& device : devices) {
        for (const bool bScanner : {false, true}) {
            SCOPED_TRACE(std::string(device.pszShown) + (bScanner ? ", scanner" : ", handler"));
            FlushConsoleInputBuffer(input.get());
            const bool bTyped = TypeLine(input.get());
            DWORD cBefore = 0;
            if (bTyped)
                ASSERT_TRUE(GetNumberOfConsoleInputEvents(input.get(), &cBefore));
            LinkData data;
            const LinkVerdict verdict = bScanner
                                            ? InspectLinkFileInto(device.pszName, SystemFolderSource(), nullptr, &data)
                                            : InspectLinkFile(device.pszName);
            EXPECT_EQ(verdict, LinkVerdict::Unreadable);
            if (bScanner) {
                EXPECT_EQ(data.failure, LinkFailure::NotRegularFile);
                EXPECT_EQ(data.cbRead, 0u);
            }
            DWORD cAfter = 0;
            if (bTyped) {
                ASSERT_TRUE(GetNumberOfConsoleInputEvents(input.get(), &cAfter));
                EXPECT_EQ(cAfter, cBefore);
            }
        }
    }
}

// Folder sources that fail inside the guarded walk.
class FaultingSource final : public TrustedFolderSource {
public:
    FaultingSource()
        : m_pPage(
              static_cast<volatile uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_NOACCESS))) {}
    ~FaultingSource() { VirtualFree(const_cast<uint8_t*>(m_pPage), 0, MEM_RELEASE); }
    void GetNarrow(NarrowFolderSet& set) const override { set.entries[0].cchFolder = m_pPage[0]; }
    void GetWide(WideFolderSet& set) const override { set.entries[0].cchFolder = m_pPage[0]; }

private:
    volatile uint8_t* m_pPage;
};

constexpr DWORD kOtherCode = 0xE0D20001;

class RaisingSource final : public TrustedFolderSource {
public:
    void GetNarrow(NarrowFolderSet&) const override { RaiseException(kOtherCode, 0, 0, nullptr); }
    void GetWide(WideFolderSet&) const override { RaiseException(kOtherCode, 0, 0, nullptr); }
};

TEST(LinkFileGuard, AccessViolationGivesHarmlessAndClosesTheFile) {
    TempDir dir;
    const std::string path = dir.Write("bad.lnk", ControlPanelThen("C:\\users\\x.cpl", false));
    const FaultingSource source;
    LinkVerdict verdict = LinkVerdict::Blocked;
    LinkFinding finding{7, 7, 7, 7};
    const std::string out = CaptureStdout([&] { verdict = InspectLinkFile(WidePath(path).c_str(), source, &finding); });
    EXPECT_EQ(out, "in filter.\n");
    EXPECT_EQ(verdict, LinkVerdict::Harmless);
    EXPECT_EQ(finding.nItem, 0u);
    EXPECT_TRUE(IsClosedEverywhere(path));
    EXPECT_TRUE(DeleteFileA(path.c_str()));
}

struct Inspection {
    const wchar_t* pszPath;
    const TrustedFolderSource* pSource;
    LinkVerdict* pVerdict;
    DWORD dwCaught;
};

// The guard of the product (platform/fault_guard.h), here catching the other code only.
int CatchOtherCode(unsigned long dwCode, void* pv) {
    if (dwCode != kOtherCode)
        return EXCEPTION_CONTINUE_SEARCH;
    static_cast<Inspection*>(pv)->dwCaught = dwCode;
    return EXCEPTION_EXECUTE_HANDLER;
}

void Inspect(void* pv) {
    Inspection& inspection = *static_cast<Inspection*>(pv);
    *inspection.pVerdict = InspectLinkFile(inspection.pszPath, *inspection.pSource);
}

// Returns the code of the exception that came out of InspectLinkFile, 0 if none did.
DWORD ExceptionOutOfInspection(const wchar_t* pszPath, const TrustedFolderSource* pSource, LinkVerdict* pVerdict) {
    Inspection inspection{pszPath, pSource, pVerdict, 0};
    DrovikGuardedCall(Inspect, CatchOtherCode, nullptr, &inspection);
    return inspection.dwCaught;
}

TEST(LinkFileGuard, OtherExceptionsPassThrough) {
    TempDir dir;
    const std::string path = dir.Write("bad.lnk", ControlPanelThen("C:\\users\\x.cpl", true));
    const RaisingSource source;
    LinkVerdict verdict = LinkVerdict::Unreadable;
    DWORD dwCode = 0;
    const std::string out =
        CaptureStdout([&] { dwCode = ExceptionOutOfInspection(WidePath(path).c_str(), &source, &verdict); });
    EXPECT_EQ(dwCode, kOtherCode);
    EXPECT_EQ(out, "in filter.\n");
    EXPECT_EQ(verdict, LinkVerdict::Unreadable);  // never returned
    EXPECT_TRUE(IsClosedEverywhere(path));
}

// ---- a list held in memory ------------------------------------------------------------------

// The list of a shortcut's bytes: everything from offset 78 on.
std::vector<uint8_t> ListOf(const std::vector<uint8_t>& link) {
    return std::vector<uint8_t>(link.begin() + 78, link.end());
}

// Two pages, the second one inaccessible: a list placed to end right at the boundary.
class GuardedPages {
public:
    GuardedPages()
        : m_pb(static_cast<uint8_t*>(VirtualAlloc(nullptr, 2 * kcbPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))) {
        DWORD dwOld = 0;
        VirtualProtect(m_pb + kcbPage, kcbPage, PAGE_NOACCESS, &dwOld);
    }
    ~GuardedPages() { VirtualFree(m_pb, 0, MEM_RELEASE); }
    GuardedPages(const GuardedPages&) = delete;
    GuardedPages& operator=(const GuardedPages&) = delete;
    const uint8_t* EndingAtTheBoundary(const std::vector<uint8_t>& bytes) {
        uint8_t* const pb = m_pb + kcbPage - bytes.size();
        std::copy(bytes.begin(), bytes.end(), pb);
        return pb;
    }

private:
    static constexpr size_t kcbPage = 4096;
    uint8_t* m_pb;
};

TEST(HeldList, IsJudgedByTheWalkOfAShortcutFile) {
    const PrefixFolders folders;
    LnkBuilder longList;
    for (int n = 0; n < 3; ++n)
        longList.Item(0x1F, 21845);  // 3 x 21,845 bytes and the terminator: 65,537
    LnkBuilder longestList;
    for (int n = 0; n < 3; ++n)
        longestList.Item(0x1F, n < 2 ? 21845 : 21843);  // 65,535 with the terminator
    struct Case {
        const char* pszName;
        std::vector<uint8_t> list;
        LinkVerdict expected;
    };
    const Case cases[] = {
        {"trusted path", ListOf(ControlPanelThen(folders.system + "\\main.cpl", false)), LinkVerdict::Harmless},
        // Trusted by the 32-bit build as by the 64-bit one, whose program-files folder it is.
        {"64-bit program files", ListOf(ControlPanelThen("C:\\Program Files\\Vendor\\x.cpl", false)),
         LinkVerdict::Harmless},
        {"32-bit program files", ListOf(ControlPanelThen("C:\\Program Files (x86)\\Vendor\\x.cpl", true)),
         LinkVerdict::Harmless},
        {"untrusted path", ListOf(ControlPanelThen("C:\\users\\x.cpl", false)), LinkVerdict::Blocked},
        {"untrusted wide path", ListOf(ControlPanelThen("C:\\users\\x.cpl", true)), LinkVerdict::Blocked},
        {"no Control Panel item", ListOf(LnkBuilder().Item(0x1F).Item(0x31).End().Build()), LinkVerdict::Harmless},
        {"empty list", {0, 0}, LinkVerdict::Harmless},
        {"65,535 bytes", ListOf(longestList.End().Build()), LinkVerdict::Harmless},
        {"longer than any shortcut's list", ListOf(longList.End().Build()), LinkVerdict::Blocked},
        // Nothing after the terminator is looked at: the walk's input ends there.
        {"items behind the terminator",
         ListOf(LnkBuilder().Item(0x1F).End().ControlPanel().NarrowPath("C:\\users\\x.cpl").End().Build()),
         LinkVerdict::Harmless},
    };
    const SystemFolderSource source;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(InspectItemIdList(c.list.data(), source), c.expected);
        EXPECT_EQ(InspectItemIdList(c.list.data()), c.expected);
    }
    EXPECT_EQ(InspectItemIdList(nullptr), LinkVerdict::Harmless);
}

// The list is read up to its terminator and no further; a list that runs into memory it
// may not read is a fault the guard catches, as in the walk of a file, and the list that
// could not be judged is Blocked, whatever its items before the fault say.
TEST(HeldList, IsReadToItsTerminatorOnlyAndFaultsAreBlocked) {
    GuardedPages pages;
    const std::vector<uint8_t> blocked = ListOf(ControlPanelThen("C:\\users\\x.cpl", false));
    const uint8_t* const pbWhole = pages.EndingAtTheBoundary(blocked);
    LinkVerdict verdict = LinkVerdict::Unreadable;
    EXPECT_EQ(CaptureStdout([&] { verdict = InspectItemIdList(pbWhole); }), "");
    EXPECT_EQ(verdict, LinkVerdict::Blocked);

    const std::vector<uint8_t> unterminated(blocked.begin(), blocked.end() - 2);
    const uint8_t* const pbCut = pages.EndingAtTheBoundary(unterminated);
    verdict = LinkVerdict::Unreadable;
    EXPECT_EQ(CaptureStdout([&] { verdict = InspectItemIdList(pbCut); }), "in filter.\n");
    EXPECT_EQ(verdict, LinkVerdict::Blocked);

    // A list of harmless items, whole and cut before its terminator.
    const std::vector<uint8_t> harmless = ListOf(LnkBuilder().Item(0x1F).Item(0x31, 40).End().Build());
    const uint8_t* const pbHarmless = pages.EndingAtTheBoundary(harmless);
    EXPECT_EQ(CaptureStdout([&] { verdict = InspectItemIdList(pbHarmless); }), "");
    EXPECT_EQ(verdict, LinkVerdict::Harmless);
    const uint8_t* const pbHarmlessCut =
        pages.EndingAtTheBoundary(std::vector<uint8_t>(harmless.begin(), harmless.end() - 2));
    EXPECT_EQ(CaptureStdout([&] { verdict = InspectItemIdList(pbHarmlessCut); }), "in filter.\n");
    EXPECT_EQ(verdict, LinkVerdict::Blocked);

    // A fault inside the walk itself (the folders' source): Blocked as well; a file's first
    // look keeps Harmless for the same fault (LinkFileGuard above).
    const FaultingSource faulting;
    const std::vector<uint8_t> trusted = ListOf(ControlPanelThen("C:\\WINDOWS\\system32\\main.cpl", false));
    EXPECT_EQ(CaptureStdout([&] { verdict = InspectItemIdList(trusted.data(), faulting); }), "in filter.\n");
    EXPECT_EQ(verdict, LinkVerdict::Blocked);
}

// After the first look at a file, a held list with the bytes of the list that look walked on
// its own is Harmless without a walk: the folders it would need for its judged path are not
// asked again. A held list with any other bytes is walked, and a dangerous one is Blocked.
TEST(HeldList, TheListTheFirstLookWalkedIsNotWalkedAgain) {
    TempDir dir;
    const std::string trusted = "C:\\WINDOWS\\system32\\main.cpl";  // FixedFolderSource's system folder
    // A file large enough to be kept: 8,200 items of two bytes before the Control Panel item.
    std::vector<uint8_t> padding;
    for (int n = 0; n < 8200; ++n)
        padding.insert(padding.end(), {2, 0});
    const auto paddedThen = [&](const std::string& p, bool bWide) {
        LnkBuilder lnk;
        lnk.Raw(padding).Item(0x1F).ControlPanel();
        if (bWide)
            lnk.WidePath(Widen(p));
        else
            lnk.NarrowPath(p);
        return lnk.End().Build();
    };
    const std::vector<uint8_t> file = paddedThen(trusted, false);
    ASSERT_GE(file.size(), kKeepFirstLookFrom);
    const std::string path = dir.Write("trusted.lnk", file);
    const FixedFolderSource source;
    std::unique_ptr<FirstLook> pFirst;
    ASSERT_EQ(InspectLinkFile(WidePath(path).c_str(), source, &pFirst), LinkVerdict::Harmless);
    ASSERT_TRUE(pFirst);
    ASSERT_EQ(source.Calls(), 1);
    const FirstLook& first = *pFirst;

    const std::vector<uint8_t> same = ListOf(file);
    EXPECT_EQ(InspectItemIdList(same.data(), source, &first), LinkVerdict::Harmless);
    EXPECT_EQ(source.Calls(), 1);

    struct Case {
        const char* pszName;
        std::vector<uint8_t> list;
        LinkVerdict expected;
    };
    const Case cases[] = {
        {"the file swapped for a dangerous one", ListOf(paddedThen("C:\\users\\x.cpl", false)), LinkVerdict::Blocked},
        {"the same path, wide", ListOf(paddedThen(trusted, true)), LinkVerdict::Harmless},
        {"an item more behind the judged one",
         ListOf(LnkBuilder().Item(0x1F).ControlPanel().NarrowPath(trusted).Item(0x31).End().Build()),
         LinkVerdict::Blocked},
    };
    int cCalls = source.Calls();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(InspectItemIdList(c.list.data(), source, &first), c.expected);
        EXPECT_EQ(source.Calls(), ++cCalls) << "walked, with the folders asked";
    }

    // A blocked file keeps nothing, nor does a small one, whose second look walks again.
    std::unique_ptr<FirstLook> pOther;
    const std::string blockedPath = dir.Write("blocked.lnk", paddedThen("C:\\users\\x.cpl", false));
    EXPECT_EQ(InspectLinkFile(WidePath(blockedPath).c_str(), source, &pOther), LinkVerdict::Blocked);
    EXPECT_FALSE(pOther);
    const std::string smallPath = dir.Write("small.lnk", ControlPanelThen(trusted, false));
    EXPECT_EQ(InspectLinkFile(WidePath(smallPath).c_str(), source, &pOther), LinkVerdict::Harmless);
    EXPECT_FALSE(pOther);
}

// A shortcut as Wine's own shell link object writes it.
TEST(LinkFile, ShortcutWrittenByTheShellIsHarmless) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    TempDir dir;
    const std::wstring wpath = std::wstring(dir.path().begin(), dir.path().end()) + L"\\notepad.lnk";
    {
        IShellLinkW* pLink = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&pLink)),
                  S_OK);
        wchar_t szTarget[MAX_PATH];
        GetSystemDirectoryW(szTarget, MAX_PATH);
        lstrcatW(szTarget, L"\\notepad.exe");
        EXPECT_EQ(pLink->SetPath(szTarget), S_OK);
        IPersistFile* pFile = nullptr;
        ASSERT_EQ(pLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&pFile)), S_OK);
        EXPECT_EQ(pFile->Save(wpath.c_str(), TRUE), S_OK);
        pFile->Release();
        pLink->Release();
    }
    CoUninitialize();

    const std::string path(wpath.begin(), wpath.end());
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 80u);
    ASSERT_EQ(bytes[20] & 0x01, 0x01) << "the shortcut should carry an item-identifier list";
    EXPECT_EQ(InspectLinkFile(wpath.c_str()), LinkVerdict::Harmless);
}

}  // namespace
