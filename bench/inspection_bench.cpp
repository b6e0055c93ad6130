// The inspection's cost beside the cost of just touching the same bytes: the walk against
// one memchr pass over the data, InspectLinkFile against a bare read of the file with the same
// system calls (open, fstat, read, close).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "inspection/control_panel_scan.h"
#include "inspection/link_inspection.h"
#include "tests/support/fixed_folder_source.h"
#include "shortcuts/windows_shortcuts.h"
#include "shortcuts/lnk_builder.h"
#include "platform/link_file.h"

namespace {

constexpr uint32_t kMaxItem = 65535;

// Terminates the list and pads the data to the full read size.
std::vector<uint8_t> TerminateAndPad(std::vector<uint8_t> data) {
    data.push_back(0x00);
    data.push_back(0x00);
    data.resize(kLinkReadSize, 0x00);
    return data;
}

// A shortcut of a few hundred bytes, as the shell writes them for a file on disk.
std::vector<uint8_t> Typical() {
    return LnkBuilder()
        .Item(0x1F, 20)
        .Item(0x2F, 25)
        .Item(0x31, 80)
        .Item(0x31, 84)
        .Item(0x32, 96)
        .End()
        .Raw(std::vector<uint8_t>(180, 0x41))
        .Build();
}

// A Control Panel shortcut: the item and a trusted applet path behind it.
std::vector<uint8_t> TypicalControlPanel() {
    return LnkBuilder()
        .Item(0x1F, 20)
        .Item(0x2E, 30)
        .ControlPanel(30, 10)
        .NarrowPath("C:\\WINDOWS\\system32\\main.cpl")
        .End()
        .Raw(std::vector<uint8_t>(180, 0x41))
        .Build();
}

// One type-0x2E item of the largest size whose bytes after the type are fill(n).
template <typename Fill>
std::vector<uint8_t> ScanItem(Fill fill) {
    std::vector<uint8_t> data = LnkBuilder().Item(0x2E, kMaxItem).Build();
    for (uint32_t n = 3; n < kMaxItem; ++n)
        data[78 + n] = fill(n);
    return TerminateAndPad(data);
}

std::vector<uint8_t> ScanPrefixRepeated() {
    return ScanItem([](uint32_t n) { return kControlPanelId[n % 15]; });
}

std::vector<uint8_t> ScanRunOf20() {
    return ScanItem([](uint32_t) { return uint8_t{0x20}; });
}

// The identifier's last byte everywhere: the search's first method gives way to its second.
std::vector<uint8_t> ScanRunOf9D() {
    return ScanItem([](uint32_t) { return uint8_t{0x9D}; });
}

// Against the second method in particular: the last byte is everywhere but in the pieces,
// and about half of the words it looks at (every ninth
// byte) are one of the identifier's 8-byte pieces, chosen at random, so that its one
// data-dependent branch goes either way unpredictably and the second compare runs often.
std::vector<uint8_t> ScanPiecesAtRandom() {
    std::vector<uint8_t> data = ScanItem([](uint32_t) { return uint8_t{0x9D}; });
    std::mt19937 random(1);
    for (uint32_t q = 0; q + 8 <= kMaxItem; q += 9) {
        if (q < 3 || random() % 2 == 0)
            continue;
        std::memcpy(data.data() + 78 + q, kControlPanelId + random() % 9, 8);
    }
    return data;
}

// The data followed by items of size 2 up to the end of the read.
std::vector<uint8_t> PaddedWithItemsOfSizeTwo(std::vector<uint8_t> data) {
    while (data.size() + 2 <= kLinkReadSize) {
        data.push_back(0x02);
        data.push_back(0x00);
    }
    data.resize(kLinkReadSize, 0x02);
    return data;
}

// Items of size 2, the smallest that can follow each other ("01 00" cannot: the next
// item would begin with its 00), behind a Control Panel item so that each one is judged.
std::vector<uint8_t> ItemsOfSizeTwo() {
    LnkBuilder lnk;
    lnk.ControlPanel();
    return PaddedWithItemsOfSizeTwo(lnk.Build());
}

// A shortcut to a document as Windows writes it: the whole header, six items, link
// information, two strings, special-folder, known-folder and tracker blocks.
std::vector<uint8_t> WindowsDocument(bool bAlternateList) {
    using namespace windows_shortcuts;
    return FileShortcut(DocumentItems(), 5, kCsidlPersonal, kFolderDocuments, "C:\\Users\\alice\\Documents\\report.txt",
                        bAlternateList);
}

// A Control Panel applet as Vista and later write it: root item, type-0x71 item, the
// Control Panel's known-folder block at the applet item.
std::vector<uint8_t> WindowsApplet() {
    using namespace windows_shortcuts;
    return VistaAppletShortcut(kControlPanelCategory, true);
}

// Control Panel items, each followed by a 13-byte path item that is judged: the folders are
// asked for once for the whole walk.
std::vector<uint8_t> ControlPanelAndPathRepeated() {
    LnkBuilder lnk;
    while (lnk.Offset() + 20 + 13 + 2 <= kLinkReadSize)
        lnk.ControlPanel().Item(0x00, 13, 0x43);
    std::vector<uint8_t> data = lnk.End().Build();
    data.resize(kLinkReadSize, 0x00);
    return data;
}

// The category view's last byte everywhere in a large type-0x2E item: both searches run over
// the whole item, the second one in its word form.
std::vector<uint8_t> ScanRunOf83() {
    return ScanItem([](uint32_t) { return uint8_t{0x83}; });
}

// A short main list, then the alternate list: a Control Panel item and items of size 2 to the
// end of the read, each judged.
std::vector<uint8_t> AlternateListOfSizeTwo() {
    LnkBuilder lnk;
    lnk.Item(0x1F, 20).EndList();
    const uint32_t cbBlock = kLinkReadSize - lnk.Offset();
    lnk.Le32(cbBlock).Le32(0xA000000C).ControlPanel();
    return PaddedWithItemsOfSizeTwo(lnk.Build());
}

// Extra data of nothing but 8-byte blocks of an unknown signature, to the end of the read.
std::vector<uint8_t> ManySmallBlocks() {
    LnkBuilder lnk;
    lnk.Item(0x1F, 20).EndList();
    while (lnk.Offset() + 8 <= kLinkReadSize)
        lnk.Le32(8).Le32(0xA0000099);
    std::vector<uint8_t> data = lnk.Build();
    data.resize(kLinkReadSize, 0x00);
    return data;
}

// A harmless file that asks both forms of the folders: a Control Panel item and a narrow path
// in the system folder, a Control Panel item and the same path wide; behind cPadding items of
// size 2 (typed by the next one's size byte: no anchor among them).
std::vector<uint8_t> NarrowAndWideTrusted(uint32_t cPadding) {
    LnkBuilder lnk;
    for (uint32_t n = 0; n < cPadding; ++n)
        lnk.Raw({0x02, 0x00});
    lnk.ControlPanel().NarrowPath("C:\\WINDOWS\\system32\\main.cpl");
    lnk.ControlPanel().WidePath(u"C:\\WINDOWS\\system32\\main.cpl");
    return lnk.EndList().Build();
}

// A file-system item of 65,535 bytes for the junction folder's text search: braces everywhere
// (every one the start of a compare), or the identifier's text cut one character short and
// repeated, narrow or wide (each compare as long as it gets).
std::vector<uint8_t> FolderItemOf(const std::vector<uint8_t>& fill) {
    std::vector<uint8_t> data = LnkBuilder().Item(0x31, kMaxItem, 0x00).Build();
    for (uint32_t n = 3; n < kMaxItem; ++n)
        data[78 + n] = fill[n % fill.size()];
    data.resize(kLinkReadSize, 0x00);
    return data;
}
std::vector<uint8_t> TextPrefixFill(bool bWide) {
    std::vector<uint8_t> fill;
    for (uint32_t n = 0; n + 1 < kcchIdText; ++n) {
        fill.push_back(static_cast<uint8_t>(kControlPanelIdText[n]));
        if (bWide)
            fill.push_back(0);
    }
    return fill;
}

// File-system items of 48 bytes to the end of the read, each searched for a junction's name
// and class: their bytes the identifiers' last bytes (0x9D, 0x83) and braces, densely, so that
// each search compares at every hit and none finds anything.
std::vector<uint8_t> FolderItemsOfNearMisses() {
    LnkBuilder lnk;
    while (lnk.Offset() + 48 + 2 <= kLinkReadSize) {
        std::vector<uint8_t> item = {48, 0, 0xB1};
        for (uint32_t n = 3; n < 48; ++n)
            item.push_back(n % 3 == 0 ? 0x9D : n % 3 == 1 ? 0x83 : '{');
        lnk.Raw(item);
    }
    return TerminateAndPad(lnk.Build());
}

// One file-system item of 65,535 bytes of both identifiers' last bytes in turn: both binary
// searches give way to their word form over the whole item.
std::vector<uint8_t> FolderItemRunOf9DAnd83() { return FolderItemOf({0x9D, 0x83}); }

// The Control Panel's own folders behind anchors, to the end of the read: a Control Panel
// item and a namespace child's class item (each pair ends its run), or the category root and
// type-0x71 items naming the Control Panel (each one judged, then an anchor).
std::vector<uint8_t> NamespaceChildrenRepeated() {
    LnkBuilder lnk;
    while (lnk.Offset() + 40 + 2 <= kLinkReadSize)
        lnk.ControlPanel().Raw(windows_shortcuts::ClassItem(windows_shortcuts::kPrintersAndFaxes));
    return TerminateAndPad(lnk.Build());
}
std::vector<uint8_t> ControlPanelItemsRepeated() {
    LnkBuilder lnk;
    lnk.RootItem(kControlPanelCategoryId);
    while (lnk.Offset() + 30 + 2 <= kLinkReadSize)
        lnk.Raw(windows_shortcuts::CategoryAppletItem(windows_shortcuts::kControlPanel));
    return TerminateAndPad(lnk.Build());
}

// Windows 10's shortcut to a document under the user's files root (a delegate item, folders).
std::vector<uint8_t> WindowsUsersFilesDocument() {
    using namespace windows_shortcuts;
    return UsersFilesShortcut(
        {DelegateFolderItem("DOCUME~1", u"Documents"), FileItem(true, "Projects", u"Projects", 0)},
        FileItem(false, "report.txt", u"report.txt", 0x1234));
}

struct Input {
    const char* name;
    std::vector<uint8_t> data;
};

std::vector<Input> Inputs() {
    return {
        {"typical", Typical()},
        {"typical_control_panel", TypicalControlPanel()},
        {"windows_document", WindowsDocument(false)},
        {"windows_document_alternate_list", WindowsDocument(true)},
        {"windows_applet", WindowsApplet()},
        {"scan_prefix15_repeated", ScanPrefixRepeated()},
        {"scan_run_of_0x20", ScanRunOf20()},
        {"scan_pieces_at_random", ScanPiecesAtRandom()},
        {"scan_run_of_0x9D", ScanRunOf9D()},
        {"items_of_size_2", ItemsOfSizeTwo()},
        {"scan_category_run_of_0x83", ScanRunOf83()},
        {"control_panel_and_path_x1981", ControlPanelAndPathRepeated()},
        {"alternate_list_items_of_size_2", AlternateListOfSizeTwo()},
        {"many_small_blocks", ManySmallBlocks()},
        {"junction_text_run_of_braces", FolderItemOf({'{'})},
        {"junction_text_run_of_braces_wide", FolderItemOf({'{', 0})},
        {"junction_text_prefix_repeated", FolderItemOf(TextPrefixFill(false))},
        {"junction_text_prefix_repeated_wide", FolderItemOf(TextPrefixFill(true))},
        {"narrow_and_wide_trusted", NarrowAndWideTrusted(0)},
        {"narrow_and_wide_trusted_behind_32000_items", NarrowAndWideTrusted(32000)},
        {"windows_users_files_document", WindowsUsersFilesDocument()},
        {"folder_items_of_near_misses", FolderItemsOfNearMisses()},
        {"folder_item_run_of_0x9D_and_0x83", FolderItemRunOf9DAnd83()},
        {"namespace_children_repeated", NamespaceChildrenRepeated()},
        {"control_panel_items_repeated", ControlPanelItemsRepeated()},
    };
}

// One full pass: memchr for a byte value that the data does not hold.
void Memchr(benchmark::State& state, const std::vector<uint8_t>& data) {
    int nAbsent = 0;
    while (std::memchr(data.data(), nAbsent, data.size()) != nullptr)
        ++nAbsent;
    for (auto _ : state)
        benchmark::DoNotOptimize(std::memchr(data.data(), nAbsent, data.size()));
    state.SetBytesProcessed(state.iterations() * data.size());
}

void Walk(benchmark::State& state, const std::vector<uint8_t>& data) {
    const FixedFolderSource source;
    for (auto _ : state)
        benchmark::DoNotOptimize(InspectLinkData(data.data(), static_cast<uint32_t>(data.size()), source));
    state.SetBytesProcessed(state.iterations() * data.size());
}

std::string WriteTemp(const std::vector<uint8_t>& data) {
    char szPath[] = "/tmp/drovik-bench.XXXXXX";
    const int fd = mkstemp(szPath);
    if (write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
        std::abort();
    close(fd);
    return szPath;
}

// The system calls InspectLinkFile makes, in its order and with its flags (open that never
// waits, fstat for the size, one read that the size ends, close), and nothing else.
ssize_t ReadLikeTheInspection(const std::string& path, uint8_t* pbBuffer) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st;
    fstat(fd, &st);
    const ssize_t cb = read(fd, pbBuffer, kLinkReadSize);
    close(fd);
    return cb;
}

void BareRead(benchmark::State& state, const std::string& path) {
    static uint8_t buffer[kLinkBufferSize];
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadLikeTheInspection(path, buffer));
}

// Both sides must have read the same bytes, or the ratio compares different work.
void CheckSameBytes(const std::string& path, const std::vector<uint8_t>& data) {
    static uint8_t buffer[kLinkBufferSize];
    static LinkData inspected;
    const FixedFolderSource source;
    InspectLinkFileInto(path.c_str(), source, nullptr, &inspected);
    const ssize_t cb = ReadLikeTheInspection(path, buffer);
    const size_t cbExpected = data.size() < kLinkReadSize ? data.size() : kLinkReadSize;
    if (cb != static_cast<ssize_t>(cbExpected) || inspected.cbRead != cbExpected ||
        std::memcmp(buffer, inspected.ab, cbExpected) != 0 || std::memcmp(buffer, data.data(), cbExpected) != 0) {
        std::fprintf(stderr, "inspection_bench: the bare read and the inspection read different bytes of %s\n",
                     path.c_str());
        std::abort();
    }
}

void File(benchmark::State& state, const std::string& path) {
    const FixedFolderSource source;
    for (auto _ : state)
        benchmark::DoNotOptimize(InspectLinkFile(path.c_str(), source));
}

}  // namespace

int main(int argc, char** argv) {
    static const std::vector<Input> inputs = Inputs();
    for (const Input& input : inputs) {
        benchmark::RegisterBenchmark((std::string("memchr/") + input.name).c_str(), Memchr, input.data);
        benchmark::RegisterBenchmark((std::string("walk/") + input.name).c_str(), Walk, input.data);
    }
    static std::vector<std::string> files;
    for (const Input& input : inputs) {
        const std::string name = input.name;
        if (name != "typical" && name != "scan_prefix15_repeated" && name != "windows_document" &&
            name != "windows_applet")
            continue;
        files.push_back(WriteTemp(input.data));
        CheckSameBytes(files.back(), input.data);
        benchmark::RegisterBenchmark((std::string("bare_read/") + input.name).c_str(), BareRead, files.back());
        benchmark::RegisterBenchmark((std::string("inspect_file/") + input.name).c_str(), File, files.back());
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const std::string& path : files)
        unlink(path.c_str());
    return 0;
}
