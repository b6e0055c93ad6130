// Shortcut files laid out the way Windows writes them ([MS-SHLLINK]): the whole 76-byte header,
// the item list with the list size, link information, string data and extra data blocks. Used
// as harmless regressions: what the shell itself writes must stay Harmless.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace windows_shortcuts {

using Bytes = std::vector<uint8_t>;
using Guid = uint8_t[16];

// Link flags.
constexpr uint32_t kHasLinkTargetIdList = 0x00000001;
constexpr uint32_t kHasLinkInfo = 0x00000002;
constexpr uint32_t kHasName = 0x00000004;
constexpr uint32_t kHasRelativePath = 0x00000008;
constexpr uint32_t kHasWorkingDir = 0x00000010;
constexpr uint32_t kHasArguments = 0x00000020;
constexpr uint32_t kHasIconLocation = 0x00000040;
constexpr uint32_t kIsUnicode = 0x00000080;
constexpr uint32_t kHasExpString = 0x00000200;
constexpr uint32_t kEnableTargetMetadata = 0x00080000;

// CSIDLs and folder identifiers as stored.
constexpr uint32_t kCsidlControls = 0x03;
constexpr uint32_t kCsidlPersonal = 0x05;
constexpr uint32_t kCsidlSystem = 0x25;
constexpr uint32_t kCsidlProgramFiles = 0x26;
inline constexpr Guid kMyComputer = {0xE0, 0x4F, 0xD0, 0x20, 0xEA, 0x3A, 0x69, 0x10,
                                     0xA2, 0xD8, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D};
inline constexpr Guid kControlPanel = {0x20, 0x20, 0xEC, 0x21, 0xEA, 0x3A, 0x69, 0x10,
                                       0xA2, 0xDD, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D};
inline constexpr Guid kControlPanelCategory = {0x68, 0x06, 0xEE, 0x26, 0x0A, 0xA0, 0xD7, 0x44,
                                               0x93, 0x71, 0xBE, 0xB0, 0x64, 0xC9, 0x86, 0x83};
inline constexpr Guid kFolderControlPanel = {0xEB, 0x4A, 0xA7, 0x82, 0xB4, 0xAE, 0x5C, 0x46,
                                             0xA0, 0x14, 0xD0, 0x97, 0xEE, 0x34, 0x6D, 0x63};
inline constexpr Guid kFolderDocuments = {0xD0, 0x9A, 0xD3, 0xFD, 0x8F, 0x23, 0xAF, 0x46,
                                          0xAD, 0xB4, 0x6C, 0x85, 0x48, 0x03, 0x69, 0xC7};
inline constexpr Guid kFolderSystem = {0x77, 0x4E, 0xC1, 0x1A, 0xE7, 0x02, 0x5D, 0x4E,
                                       0xB7, 0x44, 0x2E, 0xB1, 0xAE, 0x51, 0x98, 0xB7};
inline constexpr Guid kFolderProgramFiles = {0xB6, 0x63, 0x5E, 0x90, 0xBF, 0xC1, 0x4E, 0x49,
                                             0xB2, 0x9C, 0x65, 0xB7, 0x32, 0xD3, 0xD2, 0x1A};
// The Mouse applet's canonical identifier {6C8EEC18-8D75-41B2-A177-8831D59D2D50}.
inline constexpr Guid kMouseApplet = {0x18, 0xEC, 0x8E, 0x6C, 0x75, 0x8D, 0xB2, 0x41,
                                      0xA1, 0x77, 0x88, 0x31, 0xD5, 0x9D, 0x2D, 0x50};

// The System applet {BB06C0E4-D293-4F75-8A90-CB05B6477EEE}, as the category view names it.
inline constexpr Guid kSystemApplet = {0xE4, 0xC0, 0x06, 0xBB, 0x93, 0xD2, 0x75, 0x4F,
                                       0x8A, 0x90, 0xCB, 0x05, 0xB6, 0x47, 0x7E, 0xEE};
// The Control Panel's own namespace children on Windows XP: Printers and Faxes
// {2227A280-3AEA-1069-A2DE-08002B30309D}, Fonts {D20EA4E1-3957-11D2-A40B-0C5020524152},
// Administrative Tools {D20EA4E1-3957-11D2-A40B-0C5020524153}, Scheduled Tasks
// {D6277990-4C6A-11CF-8D87-00AA0060F5BF}.
inline constexpr Guid kPrintersAndFaxes = {0x80, 0xA2, 0x27, 0x22, 0xEA, 0x3A, 0x69, 0x10,
                                           0xA2, 0xDE, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D};
inline constexpr Guid kFonts = {0xE1, 0xA4, 0x0E, 0xD2, 0x57, 0x39, 0xD2, 0x11,
                                0xA4, 0x0B, 0x0C, 0x50, 0x20, 0x52, 0x41, 0x52};
inline constexpr Guid kAdministrativeTools = {0xE1, 0xA4, 0x0E, 0xD2, 0x57, 0x39, 0xD2, 0x11,
                                              0xA4, 0x0B, 0x0C, 0x50, 0x20, 0x52, 0x41, 0x53};
inline constexpr Guid kScheduledTasks = {0x90, 0x79, 0x27, 0xD6, 0x6A, 0x4C, 0xCF, 0x11,
                                         0x8D, 0x87, 0x00, 0xAA, 0x00, 0x60, 0xF5, 0xBF};
// Network Connections {7007ACC7-3202-11D1-AAD2-00805FC1270E}, a namespace child on Windows XP and
// a folder of the category view later; Devices and Printers {A8A91A66-3A7D-4424-8D24-04E180695C7A}.
inline constexpr Guid kNetworkConnections = {0xC7, 0xAC, 0x07, 0x70, 0x02, 0x32, 0xD1, 0x11,
                                             0xAA, 0xD2, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E};
inline constexpr Guid kDevicesAndPrinters = {0x66, 0x1A, 0xA9, 0xA8, 0x7D, 0x3A, 0x24, 0x44,
                                             0x8D, 0x24, 0x04, 0xE1, 0x80, 0x69, 0x5C, 0x7A};
// The user's files root {59031A47-3F72-44A7-89C5-5595FE6B30EE} of Windows 10, the delegate
// folder's identifier {5E591A74-DF96-48D3-8D67-1733BCEE28BA} and the file-system folder's class
// CLSID_ShellFSFolder {0E5AAE11-A475-4C5B-AB00-C66DE400274E}, which its delegate items carry.
inline constexpr Guid kUsersFiles = {0x47, 0x1A, 0x03, 0x59, 0x72, 0x3F, 0xA7, 0x44,
                                     0x89, 0xC5, 0x55, 0x95, 0xFE, 0x6B, 0x30, 0xEE};
inline constexpr Guid kDelegateFolder = {0x74, 0x1A, 0x59, 0x5E, 0x96, 0xDF, 0xD3, 0x48,
                                         0x8D, 0x67, 0x17, 0x33, 0xBC, 0xEE, 0x28, 0xBA};
inline constexpr Guid kShellFsFolder = {0x11, 0xAE, 0x5A, 0x0E, 0x75, 0xA4, 0x5B, 0x4C,
                                        0xAB, 0x00, 0xC6, 0x6D, 0xE4, 0x00, 0x27, 0x4E};

inline void Le16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Le32(Bytes& b, uint32_t v) {
    Le16(b, v & 0xFFFF);
    Le16(b, v >> 16);
}
inline void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
inline void AppendGuid(Bytes& b, const Guid& g) { b.insert(b.end(), g, g + 16); }
inline void AppendAnsi(Bytes& b, const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
}
inline void AppendUtf16(Bytes& b, const std::u16string& s, bool bNul = true) {
    for (char16_t ch : s)
        Le16(b, ch);
    if (bNul)
        Le16(b, 0);
}
// The item's size in its first two bytes.
inline Bytes Sized(Bytes item) {
    item[0] = static_cast<uint8_t>(item.size());
    item[1] = static_cast<uint8_t>(item.size() >> 8);
    return item;
}

// A root item of the desktop: size 0x14, type 0x1F, sort byte, class identifier.
inline Bytes RootItem(const Guid& id, uint8_t bSort) {
    Bytes item = {0, 0, 0x1F, bSort};
    AppendGuid(item, id);
    return Sized(item);
}

// The classic Control Panel item under My Computer (type 0x2E).
inline Bytes ControlPanelItem() {
    Bytes item = {0, 0, 0x2E, 0x80};
    AppendGuid(item, kControlPanel);
    return Sized(item);
}

// A plain class item: size 0x14, type 0x2E, one byte, the class identifier.
inline Bytes ClassItem(const Guid& id) {
    Bytes item = {0, 0, 0x2E, 0x80};
    AppendGuid(item, id);
    return Sized(item);
}

// The category view's category item: 12 bytes, type 0x01, the marker 84 21 DE 39, the number
// of the category (5: System and Security).
inline Bytes CategoryItem(uint32_t nCategory = 5) {
    Bytes item = {0, 0, 0x01, 0x00, 0x84, 0x21, 0xDE, 0x39};
    Le32(item, nCategory);
    return Sized(item);
}

// The applet item the category view writes: type 0x71, ten zero bytes, the applet's identifier.
inline Bytes CategoryAppletItem(const Guid& applet = kSystemApplet) {
    Bytes item = {0, 0, 0x71, 0x80};
    item.resize(14, 0);
    AppendGuid(item, applet);
    return Sized(item);
}

// An item of a namespace folder of the Control Panel (a printer of Devices and Printers, a
// connection of Network Connections): that folder's own layout, here a signature, a type
// and the name in UTF-16 as such folders write them; it is for the folder to parse.
inline Bytes FolderOwnItem(uint8_t bType, uint32_t signature, const std::u16string& name) {
    Bytes item = {0, 0, bType, 0x00};
    Le32(item, signature);
    Le32(item, 0x00000001);
    AppendUtf16(item, name);
    Le16(item, 0);
    return Sized(item);
}

// A drive item: "C:\" and padding, 25 bytes.
inline Bytes DriveItem(char chDrive = 'C') {
    Bytes item = {0, 0, 0x2F};
    AppendAnsi(item, std::string(1, chDrive) + ":\\");
    item.resize(25, 0);
    return Sized(item);
}

// The file-system part of a file item: type, size, date and attributes, the 8.3 name padded
// to an even length.
inline Bytes FileEntry(uint8_t bType, const std::string& shortName, uint32_t cbFile) {
    Bytes item = {0, 0, bType, 0x00};
    Le32(item, cbFile);
    Le32(item, 0x5A2B4C91);  // DOS date and time
    Le16(item, (bType & 0x01) != 0 ? 0x10 : 0x20);
    AppendAnsi(item, shortName);
    if (item.size() % 2)
        item.push_back(0);
    return item;
}

// The 0xBEEF0004 extension with the long name, appended to a file entry.
inline void AppendLongName(Bytes& item, const std::u16string& longName) {
    const size_t ibExtension = item.size();
    Le16(item, 0);       // the extension's size, below
    Le16(item, 0x0008);  // version
    Le32(item, 0xBEEF0004);
    Le32(item, 0x5A2B4C91);  // created
    Le32(item, 0x5A2B4C91);  // accessed
    Le16(item, 0x002A);      // identifier
    Le16(item, 0);
    Le32(item, 0x00012345);  // file reference
    Le32(item, 0x00010000);
    Le32(item, 0);
    AppendUtf16(item, longName);
    Le16(item, static_cast<uint32_t>(ibExtension - 2 + 4));  // offset of the version field
    const uint32_t cbExtension = static_cast<uint32_t>(item.size() - ibExtension);
    item[ibExtension] = static_cast<uint8_t>(cbExtension);
    item[ibExtension + 1] = static_cast<uint8_t>(cbExtension >> 8);
}

// A file-system item (0x31 folder, 0x32 file): its file entry, then the 0xBEEF0004 extension
// with the long name.
inline Bytes FileItem(bool bFolder, const std::string& shortName, const std::u16string& longName, uint32_t cbFile) {
    Bytes item = FileEntry(bFolder ? 0x31 : 0x32, shortName, cbFile);
    AppendLongName(item, longName);
    return Sized(item);
}

// A folder item that records a junction class in binary (type flag 0x80, "has class
// identifier": 0xB1, 0xB5): in the 0xBEEF0003 extension before the long name (Windows XP and
// later), or as 16 bytes right behind the 8.3 name (the earlier layout, no extension).
inline Bytes ClassFolderItem(uint8_t bType, const std::string& shortName, const Guid& junction, bool bExtension) {
    Bytes item = FileEntry(bType, shortName, 0);
    if (!bExtension) {
        AppendGuid(item, junction);
        return Sized(item);
    }
    const size_t ibExtension = item.size();
    Le16(item, 0x1A);  // size: header, identifier, offset
    Le16(item, 0x0000);
    Le32(item, 0xBEEF0003);
    AppendGuid(item, junction);
    Le16(item, static_cast<uint32_t>(ibExtension));
    AppendLongName(item, std::u16string(shortName.begin(), shortName.end()));
    return Sized(item);
}

// The delegate item Windows 10 writes under the user's files root: type 0x74, the size of the
// wrapped data, "CFSF", the wrapped file entry with its own size, then the delegate folder's
// identifier, the wrapped item's class and the 0xBEEF0004 extension with the long name.
inline Bytes DelegateFolderItem(const std::string& shortName, const std::u16string& longName) {
    Bytes entry = FileEntry(0x31, shortName, 0);
    Bytes item = {0, 0, 0x74, 0x00};
    Le16(item, static_cast<uint32_t>(4 + entry.size()));
    item.insert(item.end(), {'C', 'F', 'S', 'F'});
    Le16(item, static_cast<uint32_t>(entry.size()));
    item.insert(item.end(), entry.begin() + 2, entry.end());
    Le16(item, 0);
    AppendGuid(item, kDelegateFolder);
    AppendGuid(item, kShellFsFolder);
    AppendLongName(item, longName);
    return Sized(item);
}

// The item Windows XP writes for an applet in the Control Panel: type 0, the applet's icon
// index, then at offset 12 its path, its name and its description, each NUL-terminated.
inline Bytes
XpAppletItem(const std::string& path, const std::string& name = "Mouse",
             const std::string& description = "Customize your mouse settings, such as the button configuration.") {
    Bytes item = {0, 0, 0x00, 0x00};
    Le32(item, 0xFFFFFFFF);
    Le32(item, 0);  // icon index
    AppendAnsi(item, path);
    AppendAnsi(item, name);
    AppendAnsi(item, description);
    Le16(item, 0);
    return Sized(item);
}

// The same item with its path in UTF-16 from offset 24 (byte 12 zero), as an attacker may
// write it.
inline Bytes XpAppletItemWide(const std::u16string& path) {
    Bytes item = {0, 0, 0x00, 0x00};
    Le32(item, 0xFFFFFFFF);
    Le32(item, 0);
    item.resize(24, 0);
    AppendUtf16(item, path);
    AppendUtf16(item, u"Mouse");
    Le16(item, 0);
    return Sized(item);
}

// The item Vista and later write for a Control Panel applet: type 0x71, the applet's
// canonical identifier and name.
inline Bytes VistaAppletItem() {
    Bytes item = {0, 0, 0x71, 0x80};
    Le32(item, 0);
    Le32(item, 0);
    AppendGuid(item, kMouseApplet);
    AppendUtf16(item, u"Microsoft.Mouse");
    return Sized(item);
}

inline Bytes List(const std::vector<Bytes>& items) {
    Bytes list;
    for (const Bytes& item : items)
        Append(list, item);
    Le16(list, 0);
    return list;
}
// Where the item number n begins, counted from the list's first item.
inline uint32_t OffsetOfItem(const std::vector<Bytes>& items, size_t n) {
    uint32_t ib = 0;
    for (size_t k = 0; k < n; ++k)
        ib += static_cast<uint32_t>(items[k].size());
    return ib;
}

inline Bytes LinkInfo(const std::string& localPath) {
    Bytes info;
    Le32(info, 0);     // size, below
    Le32(info, 0x1C);  // header size
    Le32(info, 0x01);  // VolumeIDAndLocalBasePath
    Le32(info, 0x1C);  // volume ID offset
    Le32(info, 0x1C + 0x11);
    Le32(info, 0);  // no network link
    Le32(info, static_cast<uint32_t>(0x1C + 0x11 + localPath.size() + 1));
    Le32(info, 0x11);  // volume ID: size, fixed drive, serial, label offset, empty label
    Le32(info, 3);
    Le32(info, 0x1A2B3C4D);
    Le32(info, 0x10);
    info.push_back(0);
    AppendAnsi(info, localPath);
    info.push_back(0);  // common path suffix
    const uint32_t cb = static_cast<uint32_t>(info.size());
    for (int n = 0; n < 4; ++n)
        info[n] = static_cast<uint8_t>(cb >> (8 * n));
    return info;
}

inline Bytes CountedString(const std::u16string& s) {
    Bytes b;
    Le16(b, static_cast<uint32_t>(s.size()));
    AppendUtf16(b, s, false);
    return b;
}

inline Bytes SpecialFolderBlock(uint32_t csidl, uint32_t ibOffset) {
    Bytes b;
    Le32(b, 0x10);
    Le32(b, 0xA0000005);
    Le32(b, csidl);
    Le32(b, ibOffset);
    return b;
}
inline Bytes KnownFolderBlock(const Guid& id, uint32_t ibOffset) {
    Bytes b;
    Le32(b, 0x1C);
    Le32(b, 0xA000000B);
    AppendGuid(b, id);
    Le32(b, ibOffset);
    return b;
}
inline Bytes AlternateListBlock(const Bytes& list) {
    Bytes b;
    Le32(b, static_cast<uint32_t>(8 + list.size()));
    Le32(b, 0xA000000C);
    Append(b, list);
    return b;
}
// The target as given with environment variables (with kHasExpString): the ANSI form in 260
// bytes, the UTF-16 form in 520, both NUL-padded. The shell expands it when it opens the link.
inline Bytes EnvironmentBlock(const std::string& target) {
    Bytes b;
    Le32(b, 0x314);
    Le32(b, 0xA0000001);
    Bytes ansi(target.begin(), target.end());
    ansi.resize(260, 0);
    Append(b, ansi);
    Bytes wide;
    AppendUtf16(wide, std::u16string(target.begin(), target.end()));
    wide.resize(520, 0);
    Append(b, wide);
    return b;
}
// The tracker block every shortcut to a file on NTFS carries.
inline Bytes TrackerBlock() {
    Bytes b;
    Le32(b, 0x60);
    Le32(b, 0xA0000003);
    Le32(b, 0x58);
    Le32(b, 0);
    Bytes machine = {'a', 'l', 'i', 'c', 'e', '-', 'p', 'c'};
    machine.resize(16, 0);
    Append(b, machine);
    for (int n = 0; n < 4; ++n)
        AppendGuid(b, kMouseApplet);
    return b;
}

struct Parts {
    uint32_t flags = kHasLinkTargetIdList | kIsUnicode;
    uint32_t attributes = 0x20;
    Bytes list;
    Bytes linkInfo;
    std::vector<Bytes> strings;  // in flag order, as counted strings
    std::vector<Bytes> blocks;
};

inline Bytes Shortcut(const Parts& parts) {
    Bytes b;
    Le32(b, 0x4C);
    const Guid kShellLink = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    AppendGuid(b, kShellLink);
    Le32(b, parts.flags);
    Le32(b, parts.attributes);
    for (int n = 0; n < 3; ++n) {  // creation, access, write times
        Le32(b, 0xD53E8000);
        Le32(b, 0x01D9A3C2);
    }
    Le32(b, 0x1234);  // file size
    Le32(b, 0);       // icon index
    Le32(b, 1);       // SW_SHOWNORMAL
    Le16(b, 0);       // hot key
    b.resize(76, 0);  // reserved
    if (parts.flags & kHasLinkTargetIdList) {
        Le16(b, static_cast<uint32_t>(parts.list.size()));
        Append(b, parts.list);
    }
    Append(b, parts.linkInfo);
    for (const Bytes& s : parts.strings)
        Append(b, s);
    for (const Bytes& block : parts.blocks)
        Append(b, block);
    Le32(b, 0);  // terminal block
    return b;
}

// ---- the shortcuts ---------------------------------------------------------------------

struct Sample {
    const char* name;
    Bytes data;
};

// C:\Users\alice\Documents\report.txt, C:\Program Files\Tool\tool.exe and the folder
// C:\Users\alice\Documents\Projects, each with the blocks of its ordinary known folder.
inline std::vector<Bytes> DocumentItems() {
    return {RootItem(kMyComputer, 0x50),
            DriveItem(),
            FileItem(true, "Users", u"Users", 0),
            FileItem(true, "alice", u"alice", 0),
            FileItem(true, "DOCUME~1", u"Documents", 0),
            FileItem(false, "report.txt", u"report.txt", 0x1234)};
}
inline std::vector<Bytes> ProgramItems() {
    return {RootItem(kMyComputer, 0x50), DriveItem(), FileItem(true, "PROGRA~1", u"Program Files", 0),
            FileItem(true, "Tool", u"Tool", 0), FileItem(false, "tool.exe", u"tool.exe", 0x9000)};
}
inline std::vector<Bytes> FolderItems() {
    return {RootItem(kMyComputer, 0x50),
            DriveItem(),
            FileItem(true, "Users", u"Users", 0),
            FileItem(true, "alice", u"alice", 0),
            FileItem(true, "DOCUME~1", u"Documents", 0),
            FileItem(true, "Projects", u"Projects", 0)};
}

// A shortcut to a file-system target with its link information, relative path, working
// folder, and the special-folder and known-folder blocks of the folder the target lies in.
inline Bytes FileShortcut(const std::vector<Bytes>& items, size_t nInFolder, uint32_t csidl, const Guid& folder,
                          const std::string& localPath, bool bAlternate, uint32_t attributes = 0x20) {
    Parts parts;
    parts.flags =
        kHasLinkTargetIdList | kHasLinkInfo | kHasRelativePath | kHasWorkingDir | kIsUnicode | kEnableTargetMetadata;
    parts.attributes = attributes;
    parts.list = List(items);
    parts.linkInfo = LinkInfo(localPath);
    std::u16string wide(localPath.begin(), localPath.end());
    parts.strings = {CountedString(u"..\\..\\" + wide.substr(3)), CountedString(wide.substr(0, wide.rfind(u'\\')))};
    const uint32_t ibOffset = OffsetOfItem(items, nInFolder);
    parts.blocks = {SpecialFolderBlock(csidl, ibOffset), KnownFolderBlock(folder, ibOffset), TrackerBlock()};
    if (bAlternate)
        parts.blocks.push_back(AlternateListBlock(parts.list));
    return Shortcut(parts);
}

// A shortcut to the Control Panel itself: its root item and the Control Panel's known-folder
// block pointing at the list's end.
inline Bytes ControlPanelShortcut(const Guid& root, bool bSpecialFolderToo) {
    Parts parts;
    parts.list = List({RootItem(root, 0x70)});
    parts.blocks = {KnownFolderBlock(kFolderControlPanel, 20)};
    if (bSpecialFolderToo)
        parts.blocks.push_back(SpecialFolderBlock(kCsidlControls, 20));
    return Shortcut(parts);
}

// A shortcut to the Mouse applet: Windows XP's form (My Computer, Control Panel, the applet
// in the system folder) and the form of Vista and later (the Control Panel's root item and a
// type-0x71 item, with or without the known-folder block pointing at the applet item).
inline Bytes XpAppletShortcut(const std::string& systemFolder) {
    Parts parts;
    parts.flags = kHasLinkTargetIdList;
    parts.list = List({RootItem(kMyComputer, 0x50), ControlPanelItem(), XpAppletItem(systemFolder + "\\main.cpl")});
    return Shortcut(parts);
}
inline Bytes VistaAppletShortcut(const Guid& root, bool bKnownFolder) {
    Parts parts;
    parts.flags = kHasLinkTargetIdList | kIsUnicode | kHasIconLocation;
    parts.list = List({RootItem(root, 0x70), VistaAppletItem()});
    parts.strings = {CountedString(u"%SystemRoot%\\system32\\main.cpl")};
    if (bKnownFolder)
        parts.blocks = {KnownFolderBlock(kFolderControlPanel, 20)};
    return Shortcut(parts);
}

// A shortcut to an applet or a page of the category view: the category view's root item, one
// category item, then (for an applet) its type-0x71 item; with or without the Control Panel's
// known-folder block at the category item.
inline Bytes CategoryViewShortcut(bool bApplet, bool bKnownFolder) {
    Parts parts;
    parts.flags = kHasLinkTargetIdList | kIsUnicode;
    std::vector<Bytes> items = {RootItem(kControlPanelCategory, 0x70), CategoryItem()};
    if (bApplet)
        items.push_back(CategoryAppletItem());
    parts.list = List(items);
    if (bKnownFolder)
        parts.blocks = {KnownFolderBlock(kFolderControlPanel, 20)};
    return Shortcut(parts);
}

// Windows XP's shortcuts into the Control Panel's namespace: My Computer, the Control Panel,
// then one of its children as a plain class item.
inline Bytes XpNamespaceChildShortcut(const Guid& child) {
    Parts parts;
    parts.flags = kHasLinkTargetIdList;
    parts.list = List({RootItem(kMyComputer, 0x50), ControlPanelItem(), ClassItem(child)});
    return Shortcut(parts);
}

// A shortcut to an object inside a namespace folder of the Control Panel, as Windows XP writes
// it (My Computer, the Control Panel, the child's class item, the object) and as the category
// view writes it later (its root item, the category item, the folder's type-0x71 item, the
// object).
inline Bytes XpNamespaceObjectShortcut(const Guid& child, const Bytes& object) {
    Parts parts;
    parts.flags = kHasLinkTargetIdList;
    parts.list = List({RootItem(kMyComputer, 0x50), ControlPanelItem(), ClassItem(child), object});
    return Shortcut(parts);
}
inline Bytes CategoryFolderObjectShortcut(uint32_t nCategory, const Guid& folder, const Bytes& object) {
    Parts parts;
    parts.flags = kHasLinkTargetIdList | kIsUnicode;
    parts.list =
        List({RootItem(kControlPanelCategory, 0x70), CategoryItem(nCategory), CategoryAppletItem(folder), object});
    return Shortcut(parts);
}

// A shortcut to a file in a folder under the user's files root, as Windows 10 writes it: the
// root, a delegate item for the first folder, ordinary folders, the file.
inline Bytes UsersFilesShortcut(const std::vector<Bytes>& folders, const Bytes& file) {
    Parts parts;
    parts.flags = kHasLinkTargetIdList | kIsUnicode;
    std::vector<Bytes> items = {RootItem(kUsersFiles, 0x50)};
    items.insert(items.end(), folders.begin(), folders.end());
    items.push_back(file);
    parts.list = List(items);
    return Shortcut(parts);
}

// Windows XP's "Network Connections" and "Scheduled Tasks" shortcuts: explorer.exe, with the
// folder to open in its arguments (text that names the Control Panel, but not the target).
inline Bytes XpExplorerShortcut(const std::u16string& childId, const std::u16string& iconLocation) {
    Parts parts;
    parts.flags =
        kHasLinkTargetIdList | kHasLinkInfo | kHasRelativePath | kHasArguments | kHasIconLocation | kIsUnicode;
    parts.list = List({RootItem(kMyComputer, 0x50), DriveItem(), FileItem(true, "WINDOWS", u"WINDOWS", 0),
                       FileItem(false, "explorer.exe", u"explorer.exe", 0xFE000)});
    parts.linkInfo = LinkInfo("C:\\WINDOWS\\explorer.exe");
    parts.strings = {CountedString(u"..\\..\\..\\WINDOWS\\explorer.exe"),
                     CountedString(u"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{21EC2020-3AEA-1069-A2DD-08002B30309D}"
                                   u"\\::" +
                                   childId),
                     CountedString(iconLocation)};
    return Shortcut(parts);
}

// A shortcut to a file on a removable drive: My Computer, the drive, a folder, the file.
inline Bytes RemovableFileShortcut(const std::string& folderShort, const std::u16string& folderLong) {
    Parts parts;
    parts.flags = kHasLinkTargetIdList | kIsUnicode;
    parts.list = List({RootItem(kMyComputer, 0x50), DriveItem('E'), FileItem(true, folderShort, folderLong, 0),
                       FileItem(false, "x.cpl", u"x.cpl", 0x3000)});
    return Shortcut(parts);
}

// A program in the system folder, given as %windir%\system32\NAME: the list and the link
// information for C:\Windows, the environment block with the path as given, and the system
// folder's special-folder and known-folder blocks at the program's item (another known
// folder for an attack's twin). No tracker block: it would name the machine the shortcut was
// made on.
inline Bytes SystemProgramShortcut(const std::string& name, uint32_t cbFile, const Guid& folder = kFolderSystem) {
    const std::vector<Bytes> items = {RootItem(kMyComputer, 0x50), DriveItem(),
                                      FileItem(true, "Windows", u"Windows", 0),
                                      FileItem(true, "System32", u"System32", 0),
                                      FileItem(false, name, std::u16string(name.begin(), name.end()), cbFile)};
    Parts parts;
    parts.flags = kHasLinkTargetIdList | kHasLinkInfo | kIsUnicode | kHasExpString | kEnableTargetMetadata;
    parts.list = List(items);
    parts.linkInfo = LinkInfo("C:\\Windows\\System32\\" + name);
    const uint32_t ibOffset = OffsetOfItem(items, 4);
    parts.blocks = {EnvironmentBlock("%windir%\\system32\\" + name), SpecialFolderBlock(kCsidlSystem, ibOffset),
                    KnownFolderBlock(folder, ibOffset)};
    return Shortcut(parts);
}

// Every harmless sample, for a system folder of C:\WINDOWS\system32.
inline std::vector<Sample> HarmlessSamples() {
    return {
        {"Control Panel itself (category root item, known folder at the list's end)",
         ControlPanelShortcut(kControlPanelCategory, false)},
        {"Control Panel itself (classic root item, known and special folder at the list's end)",
         ControlPanelShortcut(kControlPanel, true)},
        {"applet, Windows XP form", XpAppletShortcut("C:\\WINDOWS\\system32")},
        {"applet, Vista form", VistaAppletShortcut(kControlPanelCategory, false)},
        {"applet, Vista form, known folder at the applet item", VistaAppletShortcut(kControlPanelCategory, true)},
        {"applet, classic root item, known folder at the applet item", VistaAppletShortcut(kControlPanel, true)},
        {"document in Documents", FileShortcut(DocumentItems(), 5, kCsidlPersonal, kFolderDocuments,
                                               "C:\\Users\\alice\\Documents\\report.txt", false)},
        {"document, alternate list", FileShortcut(DocumentItems(), 5, kCsidlPersonal, kFolderDocuments,
                                                  "C:\\Users\\alice\\Documents\\report.txt", true)},
        {"program in Program Files", FileShortcut(ProgramItems(), 3, kCsidlProgramFiles, kFolderProgramFiles,
                                                  "C:\\Program Files\\Tool\\tool.exe", false)},
        {"program, alternate list", FileShortcut(ProgramItems(), 3, kCsidlProgramFiles, kFolderProgramFiles,
                                                 "C:\\Program Files\\Tool\\tool.exe", true)},
        {"folder in Documents", FileShortcut(FolderItems(), 5, kCsidlPersonal, kFolderDocuments,
                                             "C:\\Users\\alice\\Documents\\Projects", false, 0x10)},
        {"folder, alternate list", FileShortcut(FolderItems(), 5, kCsidlPersonal, kFolderDocuments,
                                                "C:\\Users\\alice\\Documents\\Projects", true, 0x10)},
        {"applet, category view", CategoryViewShortcut(true, false)},
        {"applet, category view, known folder at the category item", CategoryViewShortcut(true, true)},
        {"category page", CategoryViewShortcut(false, false)},
        {"category page, known folder at the category item", CategoryViewShortcut(false, true)},
        {"Printers and Faxes, Windows XP", XpNamespaceChildShortcut(kPrintersAndFaxes)},
        {"Fonts, Windows XP", XpNamespaceChildShortcut(kFonts)},
        {"Administrative Tools, Windows XP", XpNamespaceChildShortcut(kAdministrativeTools)},
        {"Scheduled Tasks, Windows XP", XpNamespaceChildShortcut(kScheduledTasks)},
        {"Network Connections, Windows XP", XpNamespaceChildShortcut(kNetworkConnections)},
        {"a printer in Printers and Faxes, Windows XP",
         XpNamespaceObjectShortcut(kPrintersAndFaxes, FolderOwnItem(0x70, 0x00000002, u"Office Printer"))},
        {"a connection in Network Connections, Windows XP",
         XpNamespaceObjectShortcut(kNetworkConnections, FolderOwnItem(0x00, 0x4C644E00, u"Local Area Connection"))},
        {"a printer in Devices and Printers",
         CategoryFolderObjectShortcut(2, kDevicesAndPrinters, FolderOwnItem(0x00, 0x00000002, u"Office Printer"))},
        {"a connection in Network Connections",
         CategoryFolderObjectShortcut(3, kNetworkConnections, FolderOwnItem(0x00, 0x4C644E00, u"Ethernet"))},
        {"file in a folder named for the class, then more of its name",
         RemovableFileShortcut("{21EC2~1", u"{21EC2020-3AEA-1069-A2DD-08002B30309D} notes")},
        {"file in a folder with the class in the middle of its name",
         RemovableFileShortcut("X{21EC~1.OLD", u"x.{21EC2020-3AEA-1069-A2DD-08002B30309D}.old")},
        {"file in Documents under the user's files root, Windows 10",
         UsersFilesShortcut({DelegateFolderItem("DOCUME~1", u"Documents"), FileItem(true, "Projects", u"Projects", 0)},
                            FileItem(false, "report.txt", u"report.txt", 0x1234))},
        {"folder in Downloads under the user's files root, Windows 10",
         UsersFilesShortcut({DelegateFolderItem("DOWNLO~1", u"Downloads")}, FileItem(true, "Tools", u"Tools", 0))},
        {"file in a folder named for the class under the user's files root",
         UsersFilesShortcut({DelegateFolderItem("DOCUME~1", u"Documents"),
                             FileItem(true, "{21EC2~1", u"{21EC2020-3AEA-1069-A2DD-08002B30309D} notes", 0)},
                            FileItem(false, "x.cpl", u"x.cpl", 0x3000))},
        {"Network Connections, Windows XP (explorer.exe)",
         XpExplorerShortcut(u"{7007ACC7-3202-11D1-AAD2-00805FC1270E}", u"%SystemRoot%\\system32\\netshell.dll")},
        {"Scheduled Tasks, Windows XP (explorer.exe)",
         XpExplorerShortcut(u"{D6277990-4C6A-11CF-8D87-00AA0060F5BF}", u"%SystemRoot%\\system32\\mstask.dll")},
        {"file in a folder on a removable drive", RemovableFileShortcut("TOOLS", u"Tools")},
        {"program in the system folder, given with %windir%", SystemProgramShortcut("notepad.exe", 0x30000)},
    };
}

}  // namespace windows_shortcuts
