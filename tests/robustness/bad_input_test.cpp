// Bad input to Drovik.dll, loaded by path in front of the stand-in previous handler: files
// of awkward sizes, files that change between two Load calls, paths at and past MAX_PATH,
// and registry values of every type and of sizes around the 520-byte buffer. Every table
// runs twice, and the second run must leave the process's handle count where the first did.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "tests/support/link_files.h"
#include "tests/robustness/robustness_support.h"
#include "tests/standin/standin.h"

namespace {

using drovik_test::RegValue;
using robustness::Outcome;

}  // namespace

namespace drovik_test {
// Readable failures: type, size and bytes.
void PrintTo(const RegValue& v, std::ostream* os) {
    *os << "type " << v.dwType << ", " << v.data.size() << " bytes:";
    for (BYTE b : v.data)
        *os << ' ' << std::hex << static_cast<int>(b) << std::dec;
}
}  // namespace drovik_test

namespace {

enum class Expect { PassedOn, Blocked, Failed };

void ExpectOutcome(const Outcome& out, Expect expect, const std::string& what) {
    SCOPED_TRACE(what);
    switch (expect) {
    case Expect::PassedOn:
        EXPECT_EQ(out.hrLoad, S_OK);
        EXPECT_TRUE(out.bPassedOn);
        EXPECT_FALSE(out.bBlockedIcon);
        break;
    case Expect::Blocked:
        EXPECT_EQ(out.hrLoad, S_OK);
        EXPECT_FALSE(out.bPassedOn);
        EXPECT_TRUE(out.bBlockedIcon);
        break;
    case Expect::Failed:
        EXPECT_EQ(out.hrLoad, E_FAIL);
        EXPECT_FALSE(out.bPassedOn);
        EXPECT_FALSE(out.bBlockedIcon);
        break;
    }
}

std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }
std::string Narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }

class BadInput : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        m_bComInitialized = true;
        ASSERT_EQ(m_standIn.hrRegister, S_OK);
        ASSERT_TRUE(m_server.Loaded());
        ASSERT_EQ(m_server.DllGetClassObject(drovik_test::kClsidHandler, IID_IClassFactory, m_pFactory.put_void()),
                  S_OK);
    }
    void TearDown() override {
        m_pFactory.reset();
        EXPECT_EQ(StandInLiveObjects(), 0);
        EXPECT_EQ(StandInOutstandingRefs(), 0);
        if (m_server.Loaded())
            EXPECT_EQ(m_server.DllCanUnloadNow(), S_OK);
        if (m_bComInitialized)
            CoUninitialize();
    }

    com_ptr<IPersistFile> Create() {
        com_ptr<IPersistFile> pFile;
        EXPECT_EQ(m_pFactory->CreateInstance(nullptr, IID_IPersistFile, pFile.put_void()), S_OK);
        return pFile;
    }
    Outcome OnFreshObject(LPCOLESTR pszPath) {
        com_ptr<IPersistFile> pFile = Create();
        return pFile ? robustness::LoadAndLocate(pFile.get(), pszPath) : Outcome{};
    }
    // The table twice; the second round must not leave more handles than the first.
    void TwiceWithSteadyHandles(const std::function<void()>& round) {
        round();
        const DWORD cAfterFirst = robustness::HandleCount();
        round();
        EXPECT_NE(cAfterFirst, 0u);
        EXPECT_EQ(robustness::HandleCount(), cAfterFirst);
    }

    bool m_bComInitialized = false;
    drovik_test::StandInAsPreviousHandler m_standIn;
    drovik_test::ServerDll m_server;
    com_ptr<IClassFactory> m_pFactory;
    TempFolder m_folder;
};

// ---- file sizes ---------------------------------------------------------------------------

constexpr size_t kcbRead = 65791;
constexpr size_t kcb10MB = 10 * 1024 * 1024;

std::string Item(unsigned char bType, size_t cbItem, const std::string& body = std::string()) {
    std::string item(3, '\0');
    item[0] = static_cast<char>(cbItem & 0xFF);
    item[1] = static_cast<char>(cbItem >> 8);
    item[2] = static_cast<char>(bType);
    item += body;
    if (item.size() < cbItem)
        item.resize(cbItem, '\x1F');
    return item;
}

std::string Header() {
    std::string data(78, '\0');
    data[0] = 0x4C;
    data[20] = 0x01;
    return data;
}

std::string ControlPanelItem() { return robustness::BlockedBytes().substr(78, 20); }

std::string SystemFolder() {
    char sz[MAX_PATH];
    const UINT cch = GetSystemDirectoryA(sz, MAX_PATH);
    return std::string(sz, cch);
}

// A judged type-0 item whose path, the system folder and a file in it with its NUL, is cut by
// the end of the read: nShift bytes before its last character of the folder would have
// fitted. With nShift 0 the folder's last character lies at offset 65,791, the first byte not
// read, so the folder takes no part and the item is untrusted. With nShift 1 the folder is
// read whole but the rest of the path and its NUL are not: the shell would read on past what
// was judged, so the item is untrusted too. With nShift 11 the NUL is the last byte read.
// The file goes on with the rest of the path and filler up to cb bytes.
std::string CutAtReadEnd(size_t cb, size_t nShift) {
    const std::string path = SystemFolder() + "\\main.cpl";
    const size_t cchFolder = SystemFolder().size();
    const size_t pJudged = kcbRead - 12 - (cchFolder - 1) - nShift;
    const size_t pControlPanel = pJudged - 20;
    std::string data = Header();
    data += Item(0x1F, 40000);
    data += Item(0x1F, pControlPanel - data.size());
    data += ControlPanelItem();
    data += Item(0x00, 0xFFFF, std::string(9, '\x01') + path + std::string(1, '\0'));
    data.resize(cb, 'A');
    return data;
}

// A harmless run: a Control Panel item and a type-0x71 item whose declared size ends at
// cbEnd; there an item of type 0x01 follows, which would block if the walk saw it.
std::string TrailingItemAt(size_t cb, size_t cbEnd) {
    std::string data = Header() + Item(0x1F, 1000) + ControlPanelItem();
    data += Item(0x71, cbEnd - data.size());
    data += Item(0x01, 4) + std::string(2, '\0');
    data.resize(cb, 'B');
    return data;
}

struct SizeCase {
    const char* pszName;
    std::function<std::string()> make;
    Expect expect;
};

TEST_F(BadInput, FileSizes) {
    const std::string blocked = robustness::BlockedBytes();
    auto prefix = [blocked](size_t cb) { return [blocked, cb] { return blocked.substr(0, cb); }; };
    const SizeCase cases[] = {
        // Cut short, the blocked shortcut holds no complete item to judge.
        {"0 bytes", prefix(0), Expect::PassedOn},
        {"1 byte", prefix(1), Expect::PassedOn},
        {"20 bytes: no byte 20", prefix(20), Expect::PassedOn},
        {"21 bytes: list flag, no item", prefix(21), Expect::PassedOn},
        {"79 bytes: one size byte", prefix(79), Expect::PassedOn},
        {"80 bytes: Control Panel item cut to its size", prefix(80), Expect::PassedOn},
        {"whole blocked shortcut", prefix(blocked.size()), Expect::Blocked},
        // The read ends at 65,791 bytes: an item cut there is judged on what was read.
        {"65,791 bytes, path cut at the read's end", [] { return CutAtReadEnd(kcbRead, 0); }, Expect::Blocked},
        {"65,791 bytes, folder complete one byte earlier, path's NUL not read", [] { return CutAtReadEnd(kcbRead, 1); },
         Expect::Blocked},
        {"65,791 bytes, path and its NUL read", [] { return CutAtReadEnd(kcbRead, 11); }, Expect::PassedOn},
        {"65,792 bytes, path's next byte beyond the read", [] { return CutAtReadEnd(kcbRead + 1, 0); },
         Expect::Blocked},
        {"10 MB, path's rest beyond the read", [] { return CutAtReadEnd(kcb10MB, 0); }, Expect::Blocked},
        // Nothing beyond the first 65,791 bytes is walked.
        {"65,791 bytes, harmless run to the end", [] { return TrailingItemAt(kcbRead, kcbRead); }, Expect::PassedOn},
        {"65,792 bytes, blocking item beyond the read", [] { return TrailingItemAt(kcbRead + 1, kcbRead); },
         Expect::PassedOn},
        {"10 MB, blocking item beyond the read", [] { return TrailingItemAt(kcb10MB, kcbRead); }, Expect::PassedOn},
        {"10 MB, blocking item inside the read", [] { return TrailingItemAt(kcb10MB, kcbRead - 10); }, Expect::Blocked},
    };
    std::vector<std::wstring> paths;
    for (const SizeCase& c : cases) {
        paths.push_back(m_folder.Path() + L"size" + std::to_wstring(paths.size()) + L".lnk");
        ASSERT_TRUE(robustness::WriteFileBytes(paths.back(), c.make())) << c.pszName;
    }
    TwiceWithSteadyHandles([&] {
        for (size_t n = 0; n < paths.size(); ++n)
            ExpectOutcome(OnFreshObject(paths[n].c_str()), cases[n].expect, cases[n].pszName);
    });
}

// ---- files that change between two Load calls on one object ---------------------------------

TEST_F(BadInput, FileDeletedBetweenLoads) {
    TwiceWithSteadyHandles([&] {
        const std::wstring path = m_folder.Write(L"deleted.lnk", LinkKind::Harmless);
        ASSERT_FALSE(path.empty());
        com_ptr<IPersistFile> pFile = Create();
        ASSERT_TRUE(pFile);
        ExpectOutcome(robustness::LoadAndLocate(pFile.get(), path.c_str()), Expect::PassedOn, "before");
        ASSERT_TRUE(DeleteFileW(path.c_str()));
        ExpectOutcome(robustness::LoadAndLocate(pFile.get(), path.c_str()), Expect::Failed, "deleted");
    });
}

TEST_F(BadInput, FileHeldOpenForWritingBetweenLoads) {
    const std::wstring harmless = m_folder.Write(L"held-harmless.lnk", LinkKind::Harmless);
    const std::wstring blocked = m_folder.Path() + L"held-blocked.lnk";
    ASSERT_FALSE(harmless.empty());
    ASSERT_TRUE(robustness::WriteFileBytes(blocked, robustness::BlockedBytes()));
    auto holdForWriting = [](const std::wstring& path) {
        return unique_hfile(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    };
    TwiceWithSteadyHandles([&] {
        {
            com_ptr<IPersistFile> pFile = Create();
            ASSERT_TRUE(pFile);
            ExpectOutcome(robustness::LoadAndLocate(pFile.get(), harmless.c_str()), Expect::PassedOn, "harmless, free");
            unique_hfile writer = holdForWriting(harmless);
            ASSERT_TRUE(writer);
            ExpectOutcome(robustness::LoadAndLocate(pFile.get(), harmless.c_str()), Expect::Failed, "harmless, held");
        }
        {
            // A blocked object stays blocked through the failed Load, and judges the file again
            // once the writer has let go.
            com_ptr<IPersistFile> pFile = Create();
            ASSERT_TRUE(pFile);
            ExpectOutcome(robustness::LoadAndLocate(pFile.get(), blocked.c_str()), Expect::Blocked, "blocked, free");
            {
                unique_hfile writer = holdForWriting(blocked);
                ASSERT_TRUE(writer);
                const Outcome held = robustness::LoadAndLocate(pFile.get(), blocked.c_str());
                EXPECT_EQ(held.hrLoad, E_FAIL);
                EXPECT_FALSE(held.bPassedOn);
                EXPECT_TRUE(held.bBlockedIcon);
            }
            ExpectOutcome(robustness::LoadAndLocate(pFile.get(), blocked.c_str()), Expect::Blocked,
                          "blocked, free again");
        }
    });
}

// ---- path lengths ---------------------------------------------------------------------------

TEST_F(BadInput, PathLengths) {
    // A harmless file whose path is 259 bytes, and blocked files whose paths of 260 and 261
    // bytes begin with exactly those 259: cut to the 259 bytes that fit, they would name
    // the harmless file. They are read by their whole wide paths, and so blocked.
    const std::string folder = Narrow(m_folder.Path());
    ASSERT_LT(folder.size() + 16, 259u);
    const std::string path259 = folder + std::string(259 - folder.size(), 'n');
    const std::string path260 = path259 + "x";
    const std::string path261 = path259 + "xy";
    ASSERT_TRUE(robustness::WriteFileBytes(L"\\\\?\\" + Widen(path259), LinkBytes(LinkKind::Harmless)));
    ASSERT_TRUE(robustness::WriteFileBytes(L"\\\\?\\" + Widen(path260), robustness::BlockedBytes()));
    ASSERT_TRUE(robustness::WriteFileBytes(L"\\\\?\\" + Widen(path261), robustness::BlockedBytes()));
    // 32,000 characters, beginning with the harmless file's path.
    std::wstring path32000 = Widen(path259) + L"\\";
    path32000.resize(32000, L'z');

    struct PathCase {
        const char* pszName;
        const wchar_t* pszPath;
        Expect expect;
    };
    const std::wstring w259 = Widen(path259), w260 = Widen(path260), w261 = Widen(path261);
    const PathCase cases[] = {
        {"259 bytes", w259.c_str(), Expect::PassedOn}, {"260 bytes", w260.c_str(), Expect::Blocked},
        {"261 bytes", w261.c_str(), Expect::Blocked},  {"32,000 characters", path32000.c_str(), Expect::Failed},
        {"null path", nullptr, Expect::Failed},
    };
    TwiceWithSteadyHandles([&] {
        for (const PathCase& c : cases)
            ExpectOutcome(OnFreshObject(c.pszPath), c.expect, c.pszName);
    });
    for (const std::string& p : {path259, path260, path261})
        DeleteFileW((L"\\\\?\\" + Widen(p)).c_str());
}

// ---- registry values ------------------------------------------------------------------------

const std::string kStandInText = STANDIN_CLSID_STRING;

std::string Padded(std::string s, size_t cb, char ch) {
    s.resize(cb, ch);
    return s;
}

struct ValueCase {
    const char* pszName;
    RegValue value;
    bool bFits;  // read whole by a 520-byte buffer
    // What the ANSI read reports when it has room: the value itself, except that a REG_SZ
    // stored without its NUL comes back with one (and so is copied with one).
    std::optional<RegValue> read;
    const RegValue& Read() const { return read ? *read : value; }
};

// Values of every type and of sizes around 520 bytes, most holding the stand-in's class.
std::vector<ValueCase> ValueCases() {
    using drovik_test::Raw;
    const std::string z = kStandInText + '\0';
    return {
        {"REG_NONE", Raw(REG_NONE, z), true},
        {"REG_SZ", Raw(REG_SZ, z), true},
        {"REG_SZ without NUL", Raw(REG_SZ, kStandInText), true, Raw(REG_SZ, z)},
        {"REG_EXPAND_SZ", Raw(REG_EXPAND_SZ, z), true},
        {"REG_BINARY", Raw(REG_BINARY, kStandInText), true},
        {"REG_DWORD", Raw(REG_DWORD, kStandInText.substr(0, 4)), true},
        {"REG_DWORD_BIG_ENDIAN", Raw(REG_DWORD_BIG_ENDIAN, kStandInText.substr(0, 4)), true},
        {"REG_LINK", Raw(REG_LINK, z), true},
        {"REG_MULTI_SZ", Raw(REG_MULTI_SZ, z + '\0'), true},
        {"REG_RESOURCE_LIST", Raw(REG_RESOURCE_LIST, z), true},
        {"REG_QWORD", Raw(REG_QWORD, kStandInText.substr(0, 8)), true},
        {"REG_SZ, 0 bytes", Raw(REG_SZ, ""), true},
        {"REG_BINARY, 0 bytes", Raw(REG_BINARY, ""), true},
        {"REG_BINARY, 519 bytes", Raw(REG_BINARY, Padded(kStandInText, 519, '\0')), true},
        {"REG_BINARY, 520 bytes", Raw(REG_BINARY, Padded(kStandInText, 520, '\0')), true},
        {"REG_BINARY, 521 bytes", Raw(REG_BINARY, Padded(kStandInText, 521, '\0')), false},
        {"REG_BINARY, 520 bytes without NUL", Raw(REG_BINARY, Padded(kStandInText, 520, 'x')), true},
        {"REG_SZ, 520 bytes", Raw(REG_SZ, Padded(kStandInText, 520, '\0')), true},
        {"REG_SZ, 521 bytes", Raw(REG_SZ, Padded(kStandInText, 521, '\0')), false},
    };
}

// Whether "OldIconHandler" holding this value names the stand-in for a handler object:
// the text up to the first NUL or the end of the data must be the class in braces.
bool NamesStandIn(const ValueCase& c) {
    if (!c.bFits)
        return false;
    const std::string data(c.value.data.begin(), c.value.data.end());
    return data.substr(0, data.find('\0')) == kStandInText;
}

TEST_F(BadInput, OldIconHandlerOfEveryTypeAndSize) {
    const std::wstring harmless = m_folder.Write(L"old-handler.lnk", LinkKind::Harmless);
    ASSERT_FALSE(harmless.empty());
    const std::vector<ValueCase> cases = ValueCases();
    TwiceWithSteadyHandles([&] {
        for (const ValueCase& c : cases) {
            SCOPED_TRACE(c.pszName);
            drovik_test::WriteValue(HKEY_CLASSES_ROOT, drovik_test::kIconHandlerKey, "OldIconHandler", c.value);
            ASSERT_EQ(drovik_test::ReadValue(HKEY_CLASSES_ROOT, drovik_test::kIconHandlerKey, "OldIconHandler"),
                      c.value);
            const LONG cCreatedBefore = StandInObjectsCreated();
            com_ptr<IPersistFile> pFile = Create();
            ASSERT_TRUE(pFile);
            CLSID clsid = CLSID_NULL;
            const HRESULT hrClass = pFile->GetClassID(&clsid);
            if (NamesStandIn(c)) {
                EXPECT_EQ(StandInObjectsCreated(), cCreatedBefore + 1);
                EXPECT_EQ(hrClass, S_OK);
                EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_StandIn));
                ExpectOutcome(robustness::LoadAndLocate(pFile.get(), harmless.c_str()), Expect::PassedOn, "load");
            } else {
                // The shell's shortcut object, which under Wine answers no IExtractIconA: the
                // object then has no usable previous handler.
                EXPECT_EQ(StandInObjectsCreated(), cCreatedBefore);
                EXPECT_TRUE(hrClass == E_NOTIMPL || (hrClass == S_OK && IsEqualCLSID(clsid, CLSID_ShellLink)))
                    << std::hex << hrClass;
            }
        }
    });
}

TEST_F(BadInput, IconHandlerDefaultValueOfEveryTypeAndSizeThroughRegistration) {
    const drovik_test::RegistryState before = drovik_test::TakeRegistryState();
    const std::vector<ValueCase> cases = ValueCases();
    TwiceWithSteadyHandles([&] {
        for (const ValueCase& c : cases) {
            SCOPED_TRACE(c.pszName);
            drovik_test::DeleteValue(HKEY_CLASSES_ROOT, drovik_test::kIconHandlerKey, "OldIconHandler");
            drovik_test::WriteValue(HKEY_CLASSES_ROOT, drovik_test::kIconHandlerKey, nullptr, c.value);
            ASSERT_EQ(m_server.DllRegisterServer(), S_OK);
            const auto saved =
                drovik_test::ReadValue(HKEY_CLASSES_ROOT, drovik_test::kIconHandlerKey, "OldIconHandler");
            EXPECT_EQ(drovik_test::ReadValue(HKEY_CLASSES_ROOT, drovik_test::kIconHandlerKey, nullptr),
                      drovik_test::Sz(drovik_test::kClsidText));
            if (c.bFits)
                EXPECT_EQ(saved, c.Read());
            else
                EXPECT_FALSE(saved.has_value());

            ASSERT_EQ(m_server.DllUnregisterServer(), S_OK);
            EXPECT_FALSE(
                drovik_test::ReadValue(HKEY_CLASSES_ROOT, drovik_test::kIconHandlerKey, "OldIconHandler").has_value());
            EXPECT_EQ(drovik_test::ReadValue(HKEY_CLASSES_ROOT, drovik_test::kIconHandlerKey, nullptr),
                      c.bFits ? c.Read() : drovik_test::Sz(drovik_test::kClsidText));
        }
    });
    drovik_test::RestoreRegistryState(before);
    EXPECT_EQ(drovik_test::TakeRegistryState(), before);
}

}  // namespace
