/*
 * Makes shortcut files and judges two independent walks over them: the production inspection and
 * the reference. The inputs come from random draws, from mutations of existing data and from a
 * hand-built list. Generation and comparison take the same folder set, because random paths are
 * derived from its values so as to land just inside or just outside a trusted folder. A comparison
 * gives both walks the same bytes and folders, then sets verdict, finding and number of folder
 * queries side by side. Its result is an empty string when they agree, or else text naming the
 * difference followed by a dump of the input.
 */
#include "tests/reference/differential.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "inspection/link_inspection.h"

namespace differential {
namespace {

using reference::Folders;

// Identifiers are kept in the byte order they have inside an item: the first three groups of the
// text form are little-endian, the rest run as written. So {7007ACC7-3202-11D1-AAD2-...} further
// down begins C7 AC 07 70 02 32 D1 11 AA D2. A new one typed in the text's order would match
// nothing.
const uint8_t kControlPanelId[16] = {0x20, 0x20, 0xEC, 0x21, 0xEA, 0x3A, 0x69, 0x10,
                                     0xA2, 0xDD, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D};
// Shortcut puts this at offset 4 of the file header. RandomItem also places it in type-0x71 items,
// as an identifier that belongs to none of the folders here.
const uint8_t kShellLinkId[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                  0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
// Agrees with the Control Panel's identifier in its last six bytes and in five before them, as
// kPrintersId does, so a comparison of the tail alone would take one for the other.
const uint8_t kMyComputerId[16] = {0xE0, 0x4F, 0xD0, 0x20, 0xEA, 0x3A, 0x69, 0x10,
                                   0xA2, 0xD8, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D};
// The second identifier that opens the Control Panel: Fixtures expects an untrusted path behind it
// to be blocked, whether it stands in a root item or in a type-0x2E item.
const uint8_t kCategoryId[16] = {0x68, 0x06, 0xEE, 0x26, 0x0A, 0xA0, 0xD7, 0x44,
                                 0x93, 0x71, 0xBE, 0xB0, 0x64, 0xC9, 0x86, 0x83};
// Used in known-folder blocks, which name the Control Panel by another identifier than items do.
// It is not interchangeable with kControlPanelId.
const uint8_t kControlPanelFolderId[16] = {0xEB, 0x4A, 0xA7, 0x82, 0xB4, 0xAE, 0x5C, 0x46,
                                           0xA0, 0x14, 0xD0, 0x97, 0xEE, 0x34, 0x6D, 0x63};
// A known folder other than the Control Panel, for blocks that are well formed but name something
// else.
const uint8_t kDocumentsId[16] = {0xD0, 0x9A, 0xD3, 0xFD, 0x8F, 0x23, 0xAF, 0x46,
                                  0xAD, 0xB4, 0x6C, 0x85, 0x48, 0x03, 0x69, 0xC7};
// Network Connections {7007ACC7-3202-11D1-AAD2-00805FC1270E}, Printers and Faxes
// {2227A280-3AEA-1069-A2DE-08002B30309D} and Devices and Printers
// {A8A91A66-3A7D-4424-8D24-04E180695C7A}.
const uint8_t kNetworkConnectionsId[16] = {0xC7, 0xAC, 0x07, 0x70, 0x02, 0x32, 0xD1, 0x11,
                                           0xAA, 0xD2, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E};
const uint8_t kPrintersId[16] = {0x80, 0xA2, 0x27, 0x22, 0xEA, 0x3A, 0x69, 0x10,
                                 0xA2, 0xDE, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D};
const uint8_t kDevicesAndPrintersId[16] = {0x66, 0x1A, 0xA9, 0xA8, 0x7D, 0x3A, 0x24, 0x44,
                                           0x8D, 0x24, 0x04, 0xE1, 0x80, 0x69, 0x5C, 0x7A};
// Fonts {D20EA4E1-3957-11D2-A40B-0C5020524152}; Administrative Tools ends in 53 instead.
const uint8_t kFontsId[16] = {0xE1, 0xA4, 0x0E, 0xD2, 0x57, 0x39, 0xD2, 0x11,
                              0xA4, 0x0B, 0x0C, 0x50, 0x20, 0x52, 0x41, 0x52};
const uint8_t kAdministrativeToolsId[16] = {0xE1, 0xA4, 0x0E, 0xD2, 0x57, 0x39, 0xD2, 0x11,
                                            0xA4, 0x0B, 0x0C, 0x50, 0x20, 0x52, 0x41, 0x53};
// Scheduled Tasks {D6277990-4C6A-11CF-8D87-00AA0060F5BF}.
const uint8_t kScheduledTasksId[16] = {0x90, 0x79, 0x27, 0xD6, 0x6A, 0x4C, 0xCF, 0x11,
                                       0x8D, 0x87, 0x00, 0xAA, 0x00, 0x60, 0xF5, 0xBF};

// Gives a value from 0 to n - 1. An n of 0 gives 0 without dividing and without drawing from rng,
// so callers may pass the size of something empty. Each draw moves rng on, so a draw added
// anywhere changes what is generated after it.
uint32_t Below(Rng& rng, uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(rng() % n); }
// Below gives 0 to 99, so 0 percent never holds and 100 always does. It draws once whatever the
// outcome.
bool Chance(Rng& rng, uint32_t percent) { return Below(rng, 100) < percent; }

std::u16string Widen(const std::string& s) {
    std::u16string w;
    // Taken as unsigned char, since a signed char of 0xC4 would widen to 0xFFC4 instead of U+00C4.
    for (unsigned char c : s)
        w.push_back(c);
    return w;
}

// ---- item builders -------------------------------------------------------------------------

// The differential side's own shortcut builder, kept apart from shortcuts/lnk_builder.h
// on purpose: the inputs that judge the production walk must not come from the tests' own
// idea of the format, or a fault shared by that builder and the walk would never show.
void PutSize(Bytes& item, uint32_t cbItem) {
    // The size is 16 bits, low byte first: 300 is 0x012C and is stored as 2C 01. The item must
    // already hold two bytes, and a size above 0xFFFF keeps its low 16 bits only. Builders that
    // append must call this after the last byte is in, or the declared size stays behind the real
    // one.
    item[0] = static_cast<uint8_t>(cbItem & 0xFF);
    item[1] = static_cast<uint8_t>(cbItem >> 8);
}

// An item whose declared size and real size are both cbItem, with fill from offset 3 on. Sizes
// below 3 are allowed and leave no type byte: cbItem 2 gives just 02 00.
Bytes PlainItem(uint8_t type, uint32_t cbItem, uint8_t fill = 0x41) {
    // At least three bytes while building, so that the size and the type are written inside the
    // vector even for a cbItem of 0, 1 or 2. The resize further down takes the surplus off again.
    Bytes item(std::max<uint32_t>(cbItem, 3), fill);
    PutSize(item, cbItem);
    item[2] = type;
    item.resize(cbItem);
    return item;
}

// A type-0x1F item with byte 3 set to 0x50 and the identifier at offsets 4 to 19; without
// arguments it is the My Computer root that most lists here begin with.
Bytes RootItem(const uint8_t* id = kMyComputerId, uint32_t cbItem = 20) {
    // Built with at least 20 bytes because the identifier's copy ends at 4 + 16 = 20; any shorter
    // length is made afterwards by the resize.
    Bytes item = PlainItem(0x1F, std::max<uint32_t>(cbItem, 20), 0);
    item[3] = 0x50;
    std::memcpy(&item[4], id, 16);
    item.resize(cbItem);
    return item;
}

// A type-0x2E item with the identifier at ibId, which may be any offset from 3 on. The item grows
// when cbItem is too small to hold it: ibId 9 with cbItem 20 gives 9 + 16 = 25 bytes. A cbItem of
// 0 therefore means as short as the identifier allows.
Bytes ControlPanelItem(uint32_t ibId = 4, uint32_t cbItem = 20, const uint8_t* id = kControlPanelId) {
    Bytes item = PlainItem(0x2E, std::max(cbItem, ibId + 16), 0);
    // Written before the identifier on purpose of order: with ibId 3 the identifier's first byte
    // takes this place, and the other way round it would be damaged.
    item[3] = 0x80;
    std::memcpy(&item[ibId], id, 16);
    return item;
}

// A plain class item: 20 bytes, type 0x2E or 0x1F, one byte, the identifier at offset 4.
Bytes ClassItem(uint8_t type, const uint8_t* id) {
    Bytes item = PlainItem(type, 20, 0);
    // For type 0x2E and the Control Panel's identifier this gives the same bytes as
    // ControlPanelItem() does. For type 0x1F it differs from RootItem, which has 0x50 here.
    item[3] = 0x80;
    std::memcpy(&item[4], id, 16);
    return item;
}

// A type-0x71 item as Windows writes it for a folder of the Control Panel's namespace: 30
// bytes, the identifier in the last 16.
Bytes NamespaceItem(const uint8_t* id) {
    Bytes item = PlainItem(0x71, 30, 0);
    item[3] = 0x80;
    std::memcpy(&item[14], id, 16);
    return item;
}

// The category view's category item: 12 bytes, type 0x01, its marker, the category's number.
Bytes CategoryItem(uint32_t nCategory = 5) {
    Bytes item = {12, 0, 0x01, 0x00, 0x84, 0x21, 0xDE, 0x39};
    // Low byte first: category 5 becomes 05 00 00 00. These four bytes bring the item to the 12
    // that its first byte already declares.
    for (int i = 0; i < 4; ++i)
        item.push_back(static_cast<uint8_t>(nCategory >> (8 * i)));
    return item;
}

// An applet item of Windows XP's shape (icon index at 4, path at 12, or wide at 24) under
// another type byte, perhaps with the Control Panel's identifier behind its path's NUL.
Bytes AppletShaped(uint8_t type, const std::string& path, bool bWide, bool bIdBehind) {
    // Twelve zero bytes stand before a narrow path, so its first character falls on offset 12. An
    // empty narrow path leaves its NUL there instead, and a zero at offset 12 is what marks the
    // wide form.
    Bytes item(12, 0);
    item[2] = type;
    if (bWide) {
        // Growing with zeros keeps byte 12 zero, the mark of a wide path, and puts the first
        // UTF-16 unit at offset 24.
        item.resize(24, 0);
        for (char ch : path)
            item.insert(item.end(), {static_cast<uint8_t>(ch), 0});
        item.insert(item.end(), {0, 0});
    } else {
        item.insert(item.end(), path.begin(), path.end());
        item.push_back(0);
    }
    if (bIdBehind)
        item.insert(item.end(), kControlPanelId, kControlPanelId + 16);
    // Taken last, so that the terminator and the identifier behind it are counted. "D:\x.cpl" has
    // 8 characters: 12 + 8 + 1 = 21 bytes, one more than a plain class item, or 37 with the
    // identifier.
    PutSize(item, static_cast<uint32_t>(item.size()));
    return item;
}

// A file-system item (type 0x31, 0x32, 0xB1, ...) with a name at item offset ibName, 8-bit or
// UTF-16LE; bytes before it are filler.
Bytes NamedFileSystemItem(uint8_t type, const std::string& name, bool bWide, uint32_t ibName) {
    // An ibName below 3 still leaves room for size and type, and the name then begins at 3. An odd
    // ibName puts a wide name's units on odd offsets, which the walks have to read just the same.
    Bytes item(std::max<uint32_t>(ibName, 3), 0x11);
    item[2] = type;
    for (char ch : name) {
        item.push_back(static_cast<uint8_t>(ch));
        if (bWide)
            item.push_back(0);
    }
    // The terminator has the width of a character, one byte or two. The name "x" at offset 14 thus
    // makes an item of 16 bytes narrow and 18 wide.
    item.push_back(0);
    if (bWide)
        item.push_back(0);
    PutSize(item, static_cast<uint32_t>(item.size()));
    return item;
}

// Low byte first: 0xA0000005 is appended as 05 00 00 A0.
void AppendLe32(Bytes& data, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        data.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// An extra data block: its size, its signature, then the payload. The size counts its own four
// bytes and the signature's four, so an 8-byte payload declares 16. A reader adds that size to the
// block's start to find the next block.
Bytes Block(uint32_t signature, const Bytes& payload) {
    Bytes b;
    AppendLe32(b, static_cast<uint32_t>(8 + payload.size()));
    AppendLe32(b, signature);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}
// The offset counts bytes from the first item of the list, not from the start of the file: behind
// a 20-byte root item, 20 names the second item. The whole block has 16 bytes.
Bytes SpecialFolderBlock(uint32_t csidl, uint32_t offset) {
    Bytes p;
    AppendLe32(p, csidl);
    AppendLe32(p, offset);
    return Block(0xA0000005, p);
}
// Reads 16 bytes from id, so the pointer must reach that far. The payload is 16 + 4 bytes and the
// block 28 in all.
Bytes KnownFolderBlock(const uint8_t* id, uint32_t offset) {
    Bytes p(id, id + 16);
    AppendLe32(p, offset);
    return Block(0xA000000B, p);
}
// A second item list inside a block. Without bTerminated the two zero bytes are left out, and the
// list ends where the block's declared size says.
Bytes AlternateListBlock(const std::vector<Bytes>& items, bool bTerminated = true) {
    Bytes p;
    for (const Bytes& item : items)
        p.insert(p.end(), item.begin(), item.end());
    if (bTerminated)
        p.insert(p.end(), {0, 0});
    return Block(0xA000000C, p);
}

// A type-0 item holding a narrow path at offset 12; bNul adds the terminator inside the item.
Bytes NarrowPathItem(const std::string& path, bool bNul = true) {
    // Offsets 3 to 11 hold 0x33, which belongs to no path. The declared 12 is provisional and is
    // rewritten when the path is in.
    Bytes item = PlainItem(0x00, 12, 0x33);
    item.insert(item.end(), path.begin(), path.end());
    if (bNul)
        item.push_back(0);
    // Reached with an empty path and no NUL. Without this byte there would be no offset 12 to
    // read, and the item could not show which form it has.
    if (item.size() == 12)
        item.push_back(0x5A);  // byte 12 must be non-zero for the narrow form
    // An empty path with a NUL, or a path that begins with one, would put zero here and turn the
    // item into the wide form. The byte is replaced, so in the empty case the item ends up without
    // a terminator.
    if (item[12] == 0)
        item[12] = 0x5A;
    // For "C:\WINDOWS\system32", 19 characters, the size is 12 + 19 + 1 = 32, or 31 when bNul is
    // false and the path runs to the item's end.
    PutSize(item, static_cast<uint32_t>(item.size()));
    return item;
}

// A type-0 item with byte 12 zero and a UTF-16 path at offset 24.
Bytes WidePathItem(const std::u16string& path, bool bNul = true, uint8_t filler = 0x77) {
    Bytes item = PlainItem(0x00, 24, filler);
    // This zero alone marks the path as wide; the other bytes from 3 to 23 keep the filler. With a
    // filler of 0 they are zero as well, which must make no difference.
    item[12] = 0;
    for (char16_t ch : path) {
        item.push_back(static_cast<uint8_t>(ch & 0xFF));
        item.push_back(static_cast<uint8_t>(ch >> 8));
    }
    if (bNul)
        item.insert(item.end(), {0, 0});
    // A path of 19 units makes 24 + 38 = 62 bytes, or 64 with its two-byte NUL.
    PutSize(item, static_cast<uint32_t>(item.size()));
    return item;
}

// Joins header, list size, items and terminator into a file. Items are written as they are given,
// so one whose declared size differs from its length shifts how everything behind it is read. A
// negative flags value chooses the usual flags byte; a value from 0 on replaces it, and bHasIdList
// then has no effect.
Bytes Shortcut(const std::vector<Bytes>& items, bool bHasIdList = true, bool bTerminated = true, int flags = -1) {
    // The 76-byte header and the two bytes of the list's size, so the first item begins at offset
    // 78.
    Bytes data(78, 0);
    data[0] = 0x4C;
    std::memcpy(&data[4], kShellLinkId, 16);
    // Bit 0 announces the list, and it is all that 0x9B and 0x9A differ in. The items are written
    // even when the bit is clear, so a walk that ignores the bit would find them.
    data[20] = flags >= 0 ? static_cast<uint8_t>(flags) : bHasIdList ? 0x9B : 0x9A;
    uint32_t cbList = 0;
    for (const Bytes& item : items) {
        data.insert(data.end(), item.begin(), item.end());
        cbList += static_cast<uint32_t>(item.size());
    }
    if (bTerminated)
        data.insert(data.end(), {0, 0});
    // The terminator is counted whether it was written or not. An unterminated list of one 20-byte
    // item therefore declares 22 bytes with 20 present, and bytes a caller appends next fall
    // partly inside the declared list.
    cbList += 2;
    // Two bytes hold the size, so a longer list wraps around: 65557 is stored as 21.
    data[76] = static_cast<uint8_t>(cbList & 0xFF);
    data[77] = static_cast<uint8_t>((cbList >> 8) & 0xFF);
    return data;
}

// Cuts longer data to kLinkReadSize and leaves shorter data alone. Cutting can split an item or a
// block, which is one more state the walks must agree on.
void CapToRead(Bytes& data) {
    if (data.size() > kLinkReadSize)
        data.resize(kLinkReadSize);
}

// ---- random folder values and paths near them ----------------------------------------------

char RandomFolderChar(Rng& rng) {
    // About two thirds of the characters are typical of Windows paths, the rest lie beyond ASCII.
    // The index excludes the array's own NUL, since a NUL inside a folder value would end it
    // early.
    static const char kPlain[] = "C:\\WINDOWSsystem32Program Files(x86)~1abcXYZ";
    switch (Below(rng, 6)) {
    case 0: return static_cast<char>(0x80 + Below(rng, 0x80));  // high bytes, folded by nobody
    // 0xC4 and 0xE4 differ in bit 0x20 just as an ASCII letter's two cases do. A comparison that
    // folds by that bit without checking for a letter would take them as equal.
    case 1: return static_cast<char>(Chance(rng, 50) ? 0xC4 : 0xE4);
    default: return kPlain[Below(rng, sizeof kPlain - 1)];
    }
}

// Half of the draws widen the narrow character, the others put in a unit beyond ASCII. The range
// in case 4 runs from 0x0100 to 0xFEFF and includes lone surrogates. Zero comes out only if narrow
// is zero.
char16_t RandomWideUnit(Rng& rng, char narrow) {
    switch (Below(rng, 10)) {
    case 0: return u'\u00C4';
    case 1: return u'\u00E4';
    case 2: return u'\u0130';  // capital I with dot: not an ASCII letter
    case 3: return u'\uFF21';  // fullwidth A
    case 4: return static_cast<char16_t>(0x0100 + Below(rng, 0xFE00));
    // Through unsigned char for the same reason as in Widen: 0xC4 has to become U+00C4.
    default: return static_cast<unsigned char>(narrow);
    }
}

// Lengths gather at the ends: one in ten is 1, one in ten is 259, one in ten lies in 200 to 259,
// and the rest are 2 to 31. With its NUL a value of 259 fills 260 characters, Windows' MAX_PATH. A
// length of 0 never occurs, and PathNear relies on that.
uint32_t RandomFolderLength(Rng& rng) {
    switch (Below(rng, 10)) {
    case 0: return 1;
    case 1: return 259;
    case 2: return 200 + Below(rng, 60);
    default: return 2 + Below(rng, 30);
    }
}

char FlipAsciiCase(char c) {
    // Letters only, because flipping bit 0x20 elsewhere gives another character: '\' (0x5C) would
    // become '|' (0x7C).
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return static_cast<char>(c ^ 0x20);
    return c;
}

// A path that begins with (or narrowly misses) a folder value of the given form.
template <typename Str>
Str PathNear(Rng& rng, const std::optional<Str>* entries, Str (*randomPath)(Rng&)) {
    // Picks one of the six entries, changes it in at most one way and then often adds a file name.
    // Three of the eleven draws change nothing, so that plainly trusted paths appear too. An
    // absent entry falls back to randomPath.
    const std::optional<Str>& entry = entries[Below(rng, 6)];
    if (!entry || Chance(rng, 10))
        return randomPath(rng);
    Str path = *entry;
    using Ch = typename Str::value_type;
    switch (Below(rng, 11)) {
    case 0:  // ASCII letters in the other case: still trusted
        // The test for ASCII comes before the narrowing cast. Without it U+0141 would be cut to
        // 0x41, taken for 'A' and replaced by 'a'.
        for (auto& ch : path)
            if (Chance(rng, 50) && ch < 0x80)
                ch = static_cast<typename Str::value_type>(FlipAsciiCase(static_cast<char>(ch)));
        break;
    case 1:  // the folder's last character differs: another folder
        // back() needs a character to be there, so a folder value that is present must not be
        // empty.
        path.back() = static_cast<typename Str::value_type>('#');
        break;
    case 5:  // a longer folder name that merely starts with the value
        path.push_back(static_cast<Ch>(Chance(rng, 50) ? 'x' : ' '));
        break;
    case 6:  // climbing back out of the folder
        // The bytes follow the whole folder value, so a plain prefix comparison would still accept
        // the path. Fixtures expects the form with "\..\" to be blocked.
        for (const char* p = Chance(rng, 50) ? "\\..\\x" : "/. .\\..."; *p; ++p)
            path.push_back(static_cast<Ch>(*p));
        break;
    case 7:  // the folder itself, ended by a forward slash
        path.push_back(static_cast<Ch>('/'));
        break;
    case 2:  // one character before the last differs
        // A one-character value has no character before its last and stays as it is.
        if (path.size() >= 2)
            path[path.size() - 2] = static_cast<typename Str::value_type>('#');
        break;
    case 3:  // a non-ASCII character in the other "case"
        // The cast to the unsigned type makes a char of 0xC4 compare as 196 instead of a negative
        // number. The first such character is changed, 0xC4 to 0xE4 for instance, and the loop
        // stops there. A value of pure ASCII passes unchanged.
        for (auto& ch : path)
            if (static_cast<uint32_t>(static_cast<std::make_unsigned_t<typename Str::value_type>>(ch)) >= 0x80) {
                ch = static_cast<typename Str::value_type>(ch ^ 0x20);
                break;
            }
        break;
    case 4:  // cut short
        // Any length from empty to the whole value. It returns at once, since a tail would put
        // further characters where the missing ones belong.
        path.resize(Below(rng, static_cast<uint32_t>(path.size()) + 1));
        return path;
    default: break;
    }
    static const char kTail[] = "\\control.exe";
    // Without the tail the path ends right after the folder value, the case in which the
    // terminator and the room left in the item decide.
    if (Chance(rng, 70))
        for (const char* p = kTail; *p; ++p)
            path.push_back(static_cast<typename Str::value_type>(*p));
    return path;
}

// Up to 39 bytes with values from 1 to 255. Zero is left out because it would end the path before
// its drawn length.
std::string RandomNarrowPath(Rng& rng) {
    std::string s;
    uint32_t n = Below(rng, 40);
    for (uint32_t i = 0; i < n; ++i)
        s.push_back(static_cast<char>(1 + Below(rng, 255)));
    return s;
}

// Mostly units from 0x20 to 0x7F, otherwise anything from 1 to 0xFFFF, so again no terminator in
// the middle.
std::u16string RandomWidePath(Rng& rng) {
    std::u16string s;
    uint32_t n = Below(rng, 40);
    for (uint32_t i = 0; i < n; ++i)
        s.push_back(Chance(rng, 70) ? static_cast<char16_t>(0x20 + Below(rng, 0x60))
                                    : static_cast<char16_t>(1 + Below(rng, 0xFFFF)));
    return s;
}

// An item with a path that is trusted or close to it, in either form with equal chance. In four of
// ten the path has no NUL and runs to the item's end.
Bytes RandomTypeZeroItem(Rng& rng, const Folders& folders) {
    bool bNul = Chance(rng, 60);
    if (Chance(rng, 50)) {
        std::string path = PathNear<std::string>(rng, folders.narrow, RandomNarrowPath);
        // NarrowPathItem would replace a missing or zero first byte by one of its own; putting a
        // letter in front keeps the rest of the path as it was drawn.
        if (path.empty() || path[0] == 0)
            path.insert(path.begin(), 'C');
        return NarrowPathItem(path, bNul);
    }
    std::u16string path = PathNear<std::u16string>(rng, folders.wide, RandomWidePath);
    Bytes item = WidePathItem(path, bNul, static_cast<uint8_t>(Below(rng, 256)));
    // Takes off 0, 1 or 2 bytes. One byte leaves half a UTF-16 unit at the end, two remove the
    // last unit or the NUL. A wide item above 24 bytes has at least 26, so the 24 bytes before the
    // path survive.
    if (Chance(rng, 20) && item.size() > 24) {  // exactly at, or one byte short of, a boundary
        item.resize(item.size() - Below(rng, 3));
        PutSize(item, static_cast<uint32_t>(item.size()));
    }
    return item;
}

// A folder name ending in either identifier's text, letters in any case, or a near miss: one
// character changed, a brace missing, the text cut short.
std::string RandomJunctionName(Rng& rng) {
    // Both texts have 38 characters: a brace, 36 characters of identifier and a brace. They spell
    // the same identifiers as kControlPanelId and kCategoryId.
    std::string text =
        Chance(rng, 50) ? "{21EC2020-3AEA-1069-A2DD-08002B30309D}" : "{26EE0668-A00A-44D7-9371-BEB064C98683}";
    // A quarter is all lower case, a quarter mixed, and half stays in upper case; letter case does
    // not decide whether the text names the class.
    switch (Below(rng, 4)) {
    case 0:
        for (char& ch : text)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        break;
    case 1:
        for (char& ch : text)
            if (Chance(rng, 50))
                ch = FlipAsciiCase(ch);
        break;
    default: break;
    }
    if (Chance(rng, 25)) {
        switch (Below(rng, 4)) {
        // 'G' is no hexadecimal digit, so wherever it lands, on a brace or a hyphen as well, the
        // text no longer spells an identifier.
        case 0: text[Below(rng, static_cast<uint32_t>(text.size()))] = 'G'; break;
        case 1: text.erase(text.begin()); break;
        case 2: text.pop_back(); break;
        // Offsets 1 to 36 lie between the braces. Setting the high bit turns 'A' (0x41) into 0xC1,
        // which a comparison of the low seven bits would miss.
        default: text[1 + Below(rng, 36)] ^= static_cast<char>(0x80); break;  // a letter beyond ASCII
        }
    }
    // Where it stands in the name: its extension, or followed by more of the name.
    static const char* const kAfter[] = {"", "", "", "", ".old", " notes", " ", ".", "}"};
    // The text stands behind "x." in 70 percent of the names, behind "x" in 15 and alone in 15.
    // Four of the nine endings are empty; the others put more of the name behind the closing
    // brace, and Fixtures expects a folder with " notes" or ".old" there not to count as the
    // class.
    return (Chance(rng, 70)   ? "x."
            : Chance(rng, 50) ? "x"
                              : "") +
           text + kAfter[Below(rng, sizeof kAfter / sizeof kAfter[0])];
}

// One roll from 0 to 123 chooses the kind of item, and the width of each range is its weight: a
// roll below 30 gives a Control Panel item in 30 of 124 cases. To add a kind, raise the bound here
// or divide a range, and keep the comparisons below in rising order.
Bytes RandomItem(Rng& rng, const Folders& folders) {
    uint32_t roll = Below(rng, 124);
    if (roll >= 100) {
        switch (roll) {
        case 100:
        case 101:
        case 102: return CategoryItem(Below(rng, 12));
        case 103: {  // near misses: another size, marker or type
            Bytes item = CategoryItem();
            switch (Below(rng, 3)) {
            case 0:
                item.push_back(0);
                PutSize(item, 13);
                break;
            // Flips one bit in one of the four marker bytes at offsets 4 to 7, leaving size and
            // type correct.
            case 1: item[4 + Below(rng, 4)] ^= 1; break;
            default: item[2] = static_cast<uint8_t>(Below(rng, 256)); break;
            }
            return item;
        }
        case 104:
        case 105:
        case 106:
        case 107: {
            // The text for the applet is borrowed from a type-0 item, so it too lies in or near a
            // trusted folder.
            const Bytes path = RandomTypeZeroItem(rng, folders);
            const bool bWide = path.size() > 12 && path[12] == 0;
            std::string text;
            // Starts at the path's offset for its form. For a wide path it steps over the high
            // bytes, so U+0130 comes out as 0x30. Zero bytes are dropped, and with them the
            // terminator, which AppletShaped adds again.
            for (size_t i = bWide ? 24 : 12; i < path.size(); i += bWide ? 2 : 1)
                if (path[i] != 0)
                    text.push_back(static_cast<char>(path[i]));
            Bytes item = AppletShaped(Chance(rng, 50) ? 0x2E : 0x1F, text, bWide, Chance(rng, 40));
            // Cuts or pads to 20 bytes, so that the size alone cannot tell this layout from a
            // class item. A path may lose its end and its NUL here.
            if (Chance(rng, 10)) {  // exactly the plain class item's size
                item.resize(20, 0);
                PutSize(item, 20);
            }
            return item;
        }
        case 112:
        case 113:
        case 114: {  // plain class items naming the Control Panel, its children or anything else
            const uint8_t* const ids[] = {
                kControlPanelId,   kCategoryId,           kPrintersId,           kFontsId,     kAdministrativeToolsId,
                kScheduledTasksId, kNetworkConnectionsId, kDevicesAndPrintersId, kMyComputerId};
            Bytes item = ClassItem(Chance(rng, 50) ? 0x2E : 0x1F, ids[Below(rng, sizeof ids / sizeof ids[0])]);
            // Changes one byte at offsets 4 to 19, where the identifier lies. The XOR value is 1
            // to 255, never 0, so the byte really does change.
            if (Chance(rng, 15))
                item[4 + Below(rng, 16)] ^= static_cast<uint8_t>(1 + Below(rng, 255));
            return item;
        }
        case 115:
        case 116:
        case 117: {  // type-0x71 items naming a folder, and near misses of their size
            const uint8_t* const ids[] = {kControlPanelId, kCategoryId, kNetworkConnectionsId, kDevicesAndPrintersId,
                                          kShellLinkId};
            Bytes item = NamespaceItem(ids[Below(rng, sizeof ids / sizeof ids[0])]);
            // 29 or 31 bytes, one on either side of the 30 that NamespaceItem makes.
            if (Chance(rng, 15)) {
                item.resize(29 + 2 * Below(rng, 2), 0);
                PutSize(item, static_cast<uint32_t>(item.size()));
            }
            return item;
        }
        case 118:
        case 119: {  // a folder or delegate item that carries the class as its 16 bytes
            static const uint8_t kTypes[] = {0x31, 0xB1, 0xB5, 0x35, 0x74, 0x2F, 0x71};
            Bytes item = NamedFileSystemItem(kTypes[Below(rng, sizeof kTypes)], "x", Chance(rng, 50), 14);
            const uint8_t* id = Chance(rng, 50) ? kControlPanelId : kCategoryId;
            // A varying gap before the identifier, so that it lies at odd and even offsets and a
            // walk has to search for it.
            const uint32_t cbBefore = Below(rng, 30);
            item.insert(item.end(), cbBefore, 0x04);
            item.insert(item.end(), id, id + 16);
            // Comes before the zero bytes are appended: at this point the last 16 bytes are the
            // identifier, and the change is bound to hit it.
            if (Chance(rng, 20))
                item[item.size() - 1 - Below(rng, 16)] ^= 0x10;
            item.insert(item.end(), Below(rng, 8), 0x00);
            PutSize(item, static_cast<uint32_t>(item.size()));
            return item;
        }
        default: {
            static const uint8_t kTypes[] = {0x30, 0x31, 0x32, 0x35, 0x3F, 0xB1, 0xB2, 0x74, 0x71, 0x2F, 0x41};
            const uint8_t type = kTypes[Below(rng, sizeof kTypes)];
            const bool bWide = Chance(rng, 50);
            // The name begins anywhere from offset 3 to 32, so a walk that looks at one usual
            // offset would miss many of them.
            Bytes item = NamedFileSystemItem(type, RandomJunctionName(rng), bWide, 3 + Below(rng, 30));
            if (Chance(rng, 15)) {  // the name runs to the item's end, or leaves one byte of a unit
                // Narrow, the one byte removed is the NUL. Wide, two bytes remove the NUL and one
                // byte leaves half of it.
                item.resize(item.size() - (bWide ? 1 + Below(rng, 2) : 1));
                PutSize(item, static_cast<uint32_t>(item.size()));
            }
            return item;
        }
        }
    }
    if (roll < 30) {
        uint32_t cbItem = 19 + Below(rng, Chance(rng, 5) ? 3000 : 30);
        // The greatest offset is 3 + (cbItem - 19) = cbItem - 16, where the identifier ends
        // exactly with the item. The smallest item, 19 bytes, has room at offset 3 only.
        uint32_t ibId = 3 + Below(rng, cbItem - 18);
        return ControlPanelItem(ibId, cbItem);
    }
    if (roll < 55)
        return RandomTypeZeroItem(rng, folders);
    // Sizes 3 to 32 with arbitrary filler, which takes in the 30 bytes at which a type-0x71 item
    // can name a folder.
    if (roll < 63)
        return PlainItem(0x71, 3 + Below(rng, 30), static_cast<uint8_t>(Below(rng, 256)));
    if (roll < 71)
        return PlainItem(static_cast<uint8_t>(Below(rng, 256)), 3 + Below(rng, 40),
                         static_cast<uint8_t>(Below(rng, 256)));
    // 0x20 is the value of the identifier's first two bytes, so a search finds the start of a
    // match at every place in the filler and has to give it up at the third byte.
    if (roll < 76)
        return PlainItem(0x2E, 16 + Below(rng, 30), 0x20);  // candidate without the identifier
    if (roll < 80) {                                        // identifier that does not fit wholly in the item
        Bytes item = ControlPanelItem(4, 20);
        // The identifier at offset 4 needs 20 bytes; sizes 16 to 19 take its last four to one
        // away. What follows in the data then is the next item, which must not be read as the
        // missing part.
        uint32_t cbCut = 16 + Below(rng, 4);
        item.resize(cbCut);
        PutSize(item, cbCut);
        return item;
    }
    if (roll < 83)
        return PlainItem(0x2E, 3 + Below(rng, 13), 0x20);  // too short to be scanned
    if (roll < 87) {                                       // sizes 1 and 2: the next item overlaps
        // A two-byte item has its size and nothing else, so its type is read from the next item's
        // first byte. A one-byte item holds just the low half of its size, and the byte after it
        // supplies the high half.
        Bytes item(1 + Below(rng, 2), 0);
        item[0] = static_cast<uint8_t>(item.size());
        return item;
    }
    // With 0x9D throughout, a search that looks at the identifier's last byte first stops at each
    // position and has to compare the rest.
    if (roll < 94) {  // the identifier's last byte everywhere, its pieces and near misses
        uint32_t cbItem = 20 + Below(rng, Chance(rng, 20) ? 4000 : 300);
        Bytes item = PlainItem(0x2E, cbItem, 0x9D);
        // Copies eight consecutive bytes of the identifier, beginning at its byte 0 to 8, so the
        // source stays within 16. The condition ib + 8 <= cbItem keeps the copy within the item.
        for (uint32_t ib = 3; ib + 8 <= cbItem; ib += 1 + Below(rng, 12)) {
            if (Chance(rng, 40))
                std::memcpy(&item[ib], kControlPanelId + Below(rng, 9), 8);
            else if (Chance(rng, 20))
                item[ib] = static_cast<uint8_t>(rng());
        }
        // Placed after the fragments, which would otherwise overwrite it. Three in ten of these
        // get a byte changed, so a lone near miss occurs among the fragments as well.
        if (Chance(rng, 50)) {
            uint32_t ibId = 3 + Below(rng, cbItem - 18);
            std::memcpy(&item[ibId], kControlPanelId, 16);
            if (Chance(rng, 30))
                item[ibId + Below(rng, 16)] ^= static_cast<uint8_t>(1 + Below(rng, 255));
        }
        return item;
    }
    if (roll < 96) {  // root items of the Control Panel, and near misses: too short, identifier elsewhere
        const uint8_t* id = Chance(rng, 50) ? kControlPanelId : kCategoryId;
        switch (Below(rng, 4)) {
        case 0: return RootItem(id, 19 + Below(rng, 3));
        case 1: {
            // The identifier begins at 3, 4, 5 or 6 and the type is then changed to 0x1F. In a
            // root item it counts at offset 4 only, so one draw in four is a real anchor.
            Bytes item = ControlPanelItem(3 + Below(rng, 4), 24, id);
            item[2] = 0x1F;
            return item;
        }
        default: return RootItem(id, 20 + Below(rng, 10));
        }
    }
    if (roll < 98) {  // the category identifier in a type-0x2E item
        uint32_t cbItem = 19 + Below(rng, 30);
        return ControlPanelItem(3 + Below(rng, cbItem - 18), cbItem, kCategoryId);
    }
    // The remaining rolls give the ordinary root item, which names My Computer and opens no
    // Control Panel by itself.
    return RootItem();
}

// What may follow the list: link information, strings in the flags' order, extra data blocks
// (re-rooting ones at offsets on and off the item boundaries, alternate lists, others), and
// perhaps the terminal block. *pFlags gets the link flags that announce them.
Bytes RandomTail(Rng& rng, const Folders& folders, const std::vector<Bytes>& items, bool bHasIdList, uint8_t* pFlags) {
    // Bit 0 must agree with whether the file has a list, so it comes from the caller. Each of the
    // other bits is set in one of five files, and what it announces is appended below.
    uint8_t flags = bHasIdList ? 0x01 : 0x00;
    for (uint8_t bit : {0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80})
        if (Chance(rng, 20))
            flags |= bit;
    *pFlags = flags;
    Bytes tail;
    if (flags & 0x02) {
        // The size counts its own four bytes, so the loop adds cb - 4 more. The rare draw from 0
        // to 7 can declare less than the size field itself takes, and then nothing is added.
        uint32_t cb = Chance(rng, 5) ? Below(rng, 8) : 4 + Below(rng, 60);
        AppendLe32(tail, cb);
        for (uint32_t i = 4; i < cb; ++i)
            tail.push_back(static_cast<uint8_t>(rng()));
    }
    for (uint8_t bit : {0x04, 0x08, 0x10, 0x20, 0x40}) {
        if (!(flags & bit))
            continue;
        // The count is in characters, not bytes: 10 characters take 10 bytes, or 20 when flag 0x80
        // is set. No terminator follows, so a walk that measures them wrongly starts on the next
        // part at the wrong place.
        uint32_t cch = Below(rng, 20);
        tail.push_back(static_cast<uint8_t>(cch));
        tail.push_back(0);
        for (uint32_t i = 0; i < cch * ((flags & 0x80) ? 2 : 1); ++i)
            tail.push_back(static_cast<uint8_t>(0x20 + Below(rng, 0x60)));
    }
    // Running sums of the item sizes: items of 20 and 30 bytes give 0, 20 and 50. The last is the
    // end of the list before its terminator. It holds at least the 0, so back() is valid for an
    // empty list.
    std::vector<uint32_t> boundaries = {0};
    for (const Bytes& item : items)
        boundaries.push_back(boundaries.back() + static_cast<uint32_t>(item.size()));
    // A third of the offsets are item boundaries. The others are the list's end, up to three bytes
    // past it, some place within the list or any 32-bit value, since the offset in a file need not
    // be sensible.
    auto offset = [&]() -> uint32_t {
        switch (Below(rng, 6)) {
        case 0: return boundaries.back();  // the list's end
        case 1: return boundaries.back() + Below(rng, 4);
        case 2: return static_cast<uint32_t>(rng());
        case 3: return Below(rng, boundaries.back() + 2);
        default: return boundaries[Below(rng, static_cast<uint32_t>(boundaries.size()))];
        }
    };
    uint32_t nBlocks = Below(rng, 5);
    for (uint32_t n = 0; n < nBlocks; ++n) {
        Bytes block;
        switch (Below(rng, 7)) {
        case 0:
        case 1: {
            // Fixtures expects 3 to re-root the list and 5 not to. 3 stands here twice to come up
            // more often, and 0x8003 and 0x103 have it as their low byte, so a comparison of that
            // byte alone would take them for it.
            static const uint32_t kCsidls[] = {3, 3, 0x8003, 0x103, 5, 0x26, 0x13};
            block = SpecialFolderBlock(kCsidls[Below(rng, 7)], offset());
            break;
        }
        case 2:
        case 3: {
            // A copy, because one bit of it may be flipped and the constant is shared.
            Bytes id(kControlPanelFolderId, kControlPanelFolderId + 16);
            if (Chance(rng, 25))
                id.assign(kDocumentsId, kDocumentsId + 16);
            else if (Chance(rng, 15))
                id[Below(rng, 16)] ^= 1;
            block = KnownFolderBlock(id.data(), offset());
            break;
        }
        case 4:
        case 5: {
            std::vector<Bytes> alternate;
            uint32_t nItems = Below(rng, 5);
            for (uint32_t i = 0; i < nItems; ++i)
                alternate.push_back(RandomItem(rng, folders));
            // The items inside are drawn like those of the main list, so a block can hold an
            // anchor and a dangerous item that the main list lacks.
            block = AlternateListBlock(alternate, !Chance(rng, 15));
            break;
        }
        default: {
            Bytes payload(Below(rng, 30));
            for (uint8_t& b : payload)
                b = static_cast<uint8_t>(rng());
            // The signature lies between 0xA0000000 and 0xA000000F and may be one of the three
            // kinds above, then with a payload of the wrong length or with meaningless contents.
            block = Block(0xA0000000 | Below(rng, 16), payload);
            break;
        }
        }
        if (Chance(rng, 8)) {  // a declared size that lies: short, long or below 8
            // The false size is 0 to 11, or the true one plus 0 to 99. It decides where a walk
            // looks for the next block, so it affects the blocks behind this one too. The four
            // bytes exist, as Block writes at least eight.
            uint32_t cb = Chance(rng, 50) ? Below(rng, 12) : static_cast<uint32_t>(block.size()) + Below(rng, 100);
            for (int i = 0; i < 4; ++i)
                block[i] = static_cast<uint8_t>(cb >> (8 * i));
        }
        tail.insert(tail.end(), block.begin(), block.end());
    }
    // A size below 4 marks the end of the extra data. In one of five files it is missing, and the
    // walk has to stop at the end of the data instead.
    if (Chance(rng, 80))
        AppendLe32(tail, Below(rng, 4));
    return tail;
}

}  // namespace

// ---- folder sets ---------------------------------------------------------------------------

Folders FixedFolders() {
    // Folder values as an ordinary system would give them, the same in both forms, with the 8.3
    // short names beside the long ones. The trusted paths in Fixtures lie in these folders, so a
    // change here can change which of those cases are harmless.
    Folders f;
    const char* values[6] = {"C:\\WINDOWS\\system32", "C:\\WINDOWS\\SYSTEM~1",   "C:\\Program Files",
                             "C:\\PROGRA~1",          "C:\\Program Files (x86)", nullptr};
    for (int i = 0; i < 6; ++i) {
        // Left without a value, so the sixth entry is absent in both forms.
        if (!values[i])
            continue;
        f.narrow[i] = values[i];
        f.wide[i] = Widen(values[i]);
    }
    return f;
}

// Folder sets at the edges of what a source can give. Several fill different entries, or different
// values, in the two forms, so that a walk which asks for one form and compares the other is found
// out.
std::vector<Folders> FolderTable() {
    std::vector<Folders> table;
    table.push_back(FixedFolders());
    table.emplace_back();  // nothing can be had
    {
        Folders f;  // one-character values: nothing is compared, only the room counts
        f.narrow[2] = "C";
        f.wide[4] = u"C";
        table.push_back(f);
    }
    {
        Folders f;  // the longest values there are
        // 3 + 256 = 259 characters, the same length as the two values of one repeated letter
        // below.
        f.narrow[0] = "C:\\" + std::string(256, 'a');
        f.wide[0] = u"C:\\" + std::u16string(256, u'a');
        f.narrow[5] = std::string(259, 'Z');
        f.wide[5] = std::u16string(259, u'Z');
        table.push_back(f);
    }
    {
        Folders f;  // non-ASCII letters, which never fold
        // The escape ends after C4 because 'n' is no hexadecimal digit. A letter from a to f in
        // its place would be read as part of the escape.
        f.narrow[0] = "C:\\Programme\\\xC4nderung";
        f.wide[0] = u"C:\\Programme\\\u00C4nderung";
        f.narrow[1] = "C:\\PROGRA~2\\\xE4";
        // Unlike its narrow counterpart, and made of units that have no place in ASCII, so nothing
        // in them may be folded.
        f.wide[1] = u"C:\\\u0130\uFF21\u4E2D";
        table.push_back(f);
    }
    {
        Folders f;  // only the last entry, and different values in the two forms
        f.narrow[5] = "D:\\x86";
        f.wide[5] = u"E:\\WIDE\\only";
        table.push_back(f);
    }
    return table;
}

// For each of the six entries either form is present in three of four cases, independently of the
// other. Both, one or neither may therefore be there.
Folders RandomFolders(Rng& rng) {
    Folders f;
    for (int i = 0; i < 6; ++i) {
        if (Chance(rng, 75)) {
            std::string s;
            uint32_t n = RandomFolderLength(rng);
            for (uint32_t k = 0; k < n; ++k)
                s.push_back(RandomFolderChar(rng));
            f.narrow[i] = s;
        }
        if (Chance(rng, 75)) {
            std::u16string w;
            // Derived unit by unit from the narrow value, so the lengths agree while about half of
            // the units differ in kind. Otherwise the wide value is drawn afresh and has nothing
            // in common with the narrow one.
            if (f.narrow[i] && Chance(rng, 60)) {
                for (char c : *f.narrow[i])
                    w.push_back(RandomWideUnit(rng, c));
            } else {
                uint32_t n = RandomFolderLength(rng);
                for (uint32_t k = 0; k < n; ++k)
                    w.push_back(RandomWideUnit(rng, RandomFolderChar(rng)));
            }
            f.wide[i] = w;
        }
    }
    return f;
}

// ---- random data ---------------------------------------------------------------------------

Bytes RandomShortcut(Rng& rng, const Folders& folders) {
    // Up to eight items in any order, an empty list included. The order is not made to be
    // sensible; anchors and what follows them meet by chance.
    std::vector<Bytes> items;
    uint32_t nItems = Below(rng, 9);
    for (uint32_t i = 0; i < nItems; ++i)
        items.push_back(RandomItem(rng, folders));
    if (Chance(rng, 2)) {  // one item of up to the largest declared size, often past the data
        // With a cbItem of 0 the item is just long enough for its identifier, which can lie as far
        // in as offset 60002.
        Bytes big = Chance(rng, 50) ? ControlPanelItem(3 + Below(rng, 60000), 0) : RandomTypeZeroItem(rng, folders);
        // The sum is at most 65535, the largest size the 16-bit field can declare. From a start of
        // 60018 bytes, for example, up to 5517 are added.
        uint32_t cbItem = static_cast<uint32_t>(big.size()) + Below(rng, 65536 - static_cast<uint32_t>(big.size()));
        big.resize(cbItem, 0x20);
        PutSize(big, cbItem);
        items.insert(items.begin() + Below(rng, static_cast<uint32_t>(items.size()) + 1), big);
    }
    bool bHasIdList = !Chance(rng, 3);
    bool bTerminated = !Chance(rng, 10);
    if (Chance(rng, 40)) {  // a list followed by what the format lets follow it
        uint8_t flags = 0;
        // Made before the file, because the flags it chooses go into the header, and from the bare
        // items, because the offsets in its blocks count from the first of them.
        Bytes tail = RandomTail(rng, folders, items, bHasIdList, &flags);
        Bytes data = Shortcut(items, bHasIdList, bTerminated, flags);
        if (!bHasIdList)
            data.resize(76);  // without a list there is no list size either
        data.insert(data.end(), tail.begin(), tail.end());
        CapToRead(data);
        return data;
    }
    Bytes data = Shortcut(items, bHasIdList, bTerminated);
    if (Chance(rng, 30)) {  // extra data after the list, which the walk may run into
        uint32_t n = Below(rng, 60);
        for (uint32_t i = 0; i < n; ++i)
            data.push_back(static_cast<uint8_t>(Below(rng, 256)));
    }
    // The size is at least kLinkReadSize here, so after the cap below the data fills the read
    // exactly. The filler, read as an item's size, is 0x2E2E.
    if (Chance(rng, 1))
        data.resize(kLinkReadSize + Below(rng, 1000), 0x2E);
    CapToRead(data);
    return data;
}

// Takes its own copy and applies one to four small changes, each to the result of the one before.
// The declared sizes are not put right afterwards, so an inserted or removed byte displaces all
// that follows it.
Bytes Mutate(Rng& rng, Bytes data) {
    // Small sizes, type bytes that have a meaning to the walk, and bytes of the Control Panel's
    // identifier.
    static const uint8_t kInteresting[] = {0, 1, 2, 3, 0x1F, 0x2E, 0x71, 0x20, 0xEC, 0x9D, 0xFF};
    // Sizes on both sides of those at which an item gains a meaning, such as 12 and 13, 19 and 20,
    // 24 and 25, and the largest ones.
    static const uint16_t kSizes[] = {0, 1, 2, 3, 12, 13, 15, 16, 17, 18, 19, 20, 24, 25, 0x7FFF, 0xFFFF};
    uint32_t nMutations = 1 + Below(rng, 4);
    for (uint32_t m = 0; m < nMutations; ++m) {
        uint32_t cb = static_cast<uint32_t>(data.size());
        // May equal cb, the place just behind the data. Insertion and truncation allow that; the
        // cases that write a byte test for it first. It also keeps data that an earlier change
        // emptied from being indexed.
        uint32_t ib = Below(rng, cb + 1);
        switch (Below(rng, 8)) {
        case 0:
            if (ib < cb)
                data[ib] ^= static_cast<uint8_t>(1u << Below(rng, 8));
            break;
        case 1:
            if (ib < cb)
                data[ib] = kInteresting[Below(rng, sizeof kInteresting)];
            break;
        case 2:
            // Writes a 16-bit value at any offset, so it may hit a size, straddle two fields or
            // fall into a path.
            if (ib + 1 < cb) {
                uint16_t v = Chance(rng, 70) ? kSizes[Below(rng, sizeof kSizes / sizeof kSizes[0])]
                                             : static_cast<uint16_t>(rng());
                data[ib] = static_cast<uint8_t>(v & 0xFF);
                data[ib + 1] = static_cast<uint8_t>(v >> 8);
            }
            break;
        case 3: data.resize(ib); break;
        case 4: {
            uint32_t n = 1 + Below(rng, 8);
            Bytes ins;
            for (uint32_t i = 0; i < n; ++i)
                ins.push_back(static_cast<uint8_t>(rng()));
            data.insert(data.begin() + ib, ins.begin(), ins.end());
            break;
        }
        case 5:
            // Removes one to eight bytes, fewer near the end, where min keeps the range inside the
            // data.
            if (ib < cb)
                data.erase(data.begin() + ib, data.begin() + std::min(cb, ib + 1 + Below(rng, 8)));
            break;
        case 6:
            // Byte 20 holds the flag for the list in bit 0. Toggling it makes a walk skip a list
            // that is there, or look for one in a file that had none.
            if (cb > 20)
                data[20] ^= 1;
            break;
        default:
            // Puts a whole identifier over whatever is there, which can turn an item into an
            // anchor or destroy the size of the next one.
            if (ib + 16 <= cb)
                std::memcpy(&data[ib], kControlPanelId, 16);
            break;
        }
    }
    CapToRead(data);
    return data;
}

// Input for CompareTrusted, which hands over one item without a file around it. The length given
// there is the vector's, so the cut below leaves the size field as it was and the two may differ.
Bytes RandomPathItem(Rng& rng, const Folders& folders) {
    Bytes item = RandomTypeZeroItem(rng, folders);
    if (Chance(rng, 30))
        item.resize(Below(rng, static_cast<uint32_t>(item.size()) + 1));
    // 0x20 turns a letter into its other case, which must not matter, and nearly any other byte
    // into a different character, which must.
    if (Chance(rng, 20) && !item.empty())
        item[Below(rng, static_cast<uint32_t>(item.size()))] ^= 0x20;
    // The result has at least one byte, so the trusted-folder test is never handed a null pointer
    // with no length.
    if (item.empty())
        item.push_back(1);
    return item;
}

// ---- hand-built cases ----------------------------------------------------------------------

std::vector<Fixture> Fixtures() {
    // The bool that ends a case is true where the shortcut has to be blocked. The names cp, root,
    // trusted and untrusted stand for the same items throughout, and the lambdas, called on the
    // spot, capture them to build what one expression cannot.
    const Bytes trusted = NarrowPathItem("C:\\WINDOWS\\system32\\control.exe");
    const Bytes untrusted = NarrowPathItem("C:\\Users\\Public\\evil.cpl");
    const Bytes cp = ControlPanelItem();
    const Bytes root = RootItem();
    std::vector<Fixture> f = {
        {"trusted item behind control panel", Shortcut({root, cp, trusted}), false},
        {"untrusted item behind control panel", Shortcut({root, cp, untrusted}), true},
        {"any fourth item", Shortcut({root, cp, trusted, PlainItem(0x1F, 8)}), true},
        {"type 0x71 behind control panel", Shortcut({cp, PlainItem(0x71, 10)}), false},
        {"type 0x01 behind control panel", Shortcut({cp, PlainItem(0x01, 10)}), true},
        {"last judgement counts", Shortcut({cp, untrusted, cp, trusted}), false},
        {"untrusted after trusted", Shortcut({cp, trusted, cp, untrusted}), true},
        {"20-byte 0x2E without identifier behind the anchor is judged",
         Shortcut({cp, PlainItem(0x2E, 20, 0x20), PlainItem(0x01, 9)}), true},
        {"0x2E without identifier further on ends the run",
         Shortcut({cp, PlainItem(0x71, 10), PlainItem(0x2E, 20, 0x20), PlainItem(0x01, 9)}), false},
        {"no control panel item", Shortcut({root, untrusted, PlainItem(0x01, 9)}), false},
        {"flag bit clear", Shortcut({cp, untrusted}, false), false},
        {"zero size ends the walk", Shortcut({root, {0, 0}, cp, untrusted}), false},
        {"control panel item last", Shortcut({root, cp}), false},
        {"control panel item last, unterminated", Shortcut({root, cp}, true, false), false},
        {"0x71 then one more item", Shortcut({cp, PlainItem(0x71, 10), PlainItem(0x01, 10)}), true},
        {"short 0x2E behind control panel", Shortcut({cp, PlainItem(0x2E, 15)}), true},
        {"second control panel item becomes anchor", Shortcut({cp, cp, PlainItem(0x71, 10)}), false},
        {"earlier judgement stands", Shortcut({cp, untrusted, PlainItem(0x2E, 20, 0x20)}), true},
        {"identifier at offset 4 of type 0x1F: a root item",
         [&] {
             Bytes i = cp;
             // Byte 3 stays 0x80, where RootItem writes 0x50, so the case also shows that this
             // byte does not decide.
             i[2] = 0x1F;
             return Shortcut({i, untrusted});
         }(),
         true},
        {"identifier at offset 5 of type 0x1F is no anchor",
         [&] {
             Bytes i = ControlPanelItem(5, 24);
             i[2] = 0x1F;
             return Shortcut({i, untrusted});
         }(),
         false},
        {"root item of the category view", Shortcut({RootItem(kCategoryId), untrusted}), true},
        {"root item of 19 bytes", Shortcut({RootItem(kControlPanelId, 19), untrusted}), false},
        {"category identifier in a type-0x2E item", Shortcut({root, ControlPanelItem(9, 30, kCategoryId), untrusted}),
         true},
        {"category identifier, trusted behind", Shortcut({root, ControlPanelItem(4, 20, kCategoryId), trusted}), false},
        {"known folder at the file item",
         [&] {
             // 0x81 announces the list and sets 0x80, but none of the strings or the link
             // information. The block therefore begins directly behind the list's terminator.
             Bytes d = Shortcut({root, PlainItem(0x32, 30)}, true, true, 0x81);
             // The root item takes bytes 0 to 19 of the list, so 20 is where the file item begins.
             Bytes b = KnownFolderBlock(kControlPanelFolderId, 20);
             d.insert(d.end(), b.begin(), b.end());
             return d;
         }(),
         true},
        {"known folder at the list's end",
         [&] {
             Bytes d = Shortcut({RootItem(kCategoryId)}, true, true, 0x81);
             // The same offset as in the case before, but here it is the end of the list: no item
             // stands behind it that could be judged.
             Bytes b = KnownFolderBlock(kControlPanelFolderId, 20);
             d.insert(d.end(), b.begin(), b.end());
             return d;
         }(),
         false},
        {"special folder off the item boundary",
         [&] {
             Bytes d = Shortcut({root, PlainItem(0x71, 30)}, true, true, 0x01);
             // One byte into the second item, which begins at 20. The case is to be blocked even
             // though the item is of type 0x71.
             Bytes b = SpecialFolderBlock(3, 21);
             d.insert(d.end(), b.begin(), b.end());
             return d;
         }(),
         true},
        {"special folder of Documents",
         [&] {
             Bytes d = Shortcut({root, PlainItem(0x32, 30)}, true, true, 0x01);
             // On the boundary, with nothing else changed from a dangerous case but the folder's
             // number.
             Bytes b = SpecialFolderBlock(5, 20);
             d.insert(d.end(), b.begin(), b.end());
             return d;
         }(),
         false},
        {"dangerous alternate list",
         [&] {
             Bytes d = Shortcut({root, PlainItem(0x32, 30)}, true, true, 0x01);
             // The main list is harmless by itself; what has to be blocked stands in the block
             // alone.
             Bytes b = AlternateListBlock({root, cp, untrusted});
             d.insert(d.end(), b.begin(), b.end());
             return d;
         }(),
         true},
        {"alternate list equal to the main one",
         [&] {
             Bytes d = Shortcut({root, cp, trusted}, true, true, 0x01);
             Bytes b = AlternateListBlock({root, cp, trusted});
             d.insert(d.end(), b.begin(), b.end());
             return d;
         }(),
         false},
        {"identifier at offset 3", Shortcut({ControlPanelItem(3, 19), untrusted}), true},
        {"identifier cut by the item's end",
         [&] {
             Bytes i = cp;
             // Both the declared and the real size become 19, and the identifier would need 4 + 16
             // = 20.
             PutSize(i, 19);
             i.resize(19);
             return Shortcut({i, untrusted});
         }(),
         false},
        {"identifier cut by the data's end",
         [&] {
             Bytes d = Shortcut({PlainItem(0x2E, 4000, 0x20)});
             // The item still declares 4000 bytes but has 3990. The first 15 bytes of the
             // identifier end with the data, so a search that went by the declared size would read
             // past it for the sixteenth.
             d.resize(78 + 3990);
             std::memcpy(&d[d.size() - 15], kControlPanelId, 15);
             return d;
         }(),
         false},
        {"lower-case system folder", Shortcut({cp, NarrowPathItem("c:\\windows\\system32\\x.cpl")}), false},
        {"system folder differing in its last character", Shortcut({cp, NarrowPathItem("C:\\WINDOWS\\system3X\\x")}),
         true},
        {"a longer folder name", Shortcut({cp, NarrowPathItem("C:\\WINDOWS\\system32X\\x")}), true},
        {"climbing out of the system folder", Shortcut({cp, NarrowPathItem("C:\\WINDOWS\\system32\\..\\x")}), true},
        {"path room one short of the folder", Shortcut({cp, NarrowPathItem("C:\\WINDOWS\\system3", false)}), true},
        {"path room exactly the folder, no NUL", Shortcut({cp, NarrowPathItem("C:\\WINDOWS\\system32", false)}), true},
        {"path room the folder and its NUL", Shortcut({cp, NarrowPathItem("C:\\WINDOWS\\system32", true)}), false},
        {"path room exactly another folder", Shortcut({cp, NarrowPathItem("C:\\WINDOWS\\system3X", false)}), true},
        {"wide trusted path", Shortcut({cp, WidePathItem(u"C:\\WINDOWS\\system32\\a.cpl")}), false},
        {"wide path exactly 24 + 2 x cchFolder, no NUL", Shortcut({cp, WidePathItem(u"C:\\WINDOWS\\system32", false)}),
         true},
        {"wide path, the folder and its NUL", Shortcut({cp, WidePathItem(u"C:\\WINDOWS\\system32", true)}), false},
        {"wide path one byte short",
         [&] {
             Bytes i = WidePathItem(u"C:\\WINDOWS\\system32", false);
             // 24 + 38 = 62 bytes become 61, and the folder's last character keeps only its low
             // byte.
             i.pop_back();
             PutSize(i, static_cast<uint32_t>(i.size()));
             return Shortcut({cp, i});
         }(),
         true},
        {"short program files form", Shortcut({cp, NarrowPathItem("C:\\PROGRA~1\\x.cpl")}), false},
        {"absent entry does not count", Shortcut({cp, NarrowPathItem("C:\\Program Files (x86)\\x.cpl")}), false},
        {"size 2 item typed by the last byte",
         [&] {
             Bytes d = Shortcut({cp}, true, false);
             // The item's size is 2, so the byte at offset 2, which gives the type, already lies
             // beyond it. It is also the last byte of the data.
             d.insert(d.end(), {2, 0, 0x71});
             return d;
         }(),
         false},
        {"size 2 item typed by the terminator", Shortcut({cp, {2, 0}}), true},
        {"size 1 item: the next begins one byte on",
         [&] {
             Bytes d = Shortcut({cp}, true, false);
             // One byte on, 00 71 is read as a size of 0x7100. That is not zero, so a further item
             // stands behind the 0x71 one.
             d.insert(d.end(), {1, 0, 0x71});
             return d;
         }(),
         true},
        {"empty data", Bytes(), false},
        {"twenty bytes", Bytes(20, 0xFF), false},
        {"flag set, 79 bytes",
         [] {
             Bytes d(79, 0);
             // The list would begin at 78, and one byte is too few for an item's size.
             d[20] = 1;
             return d;
         }(),
         false},
        {"item two bytes before the end",
         [&] {
             Bytes d = Shortcut({cp}, true, false);
             // A size of 64 with no byte left for a type. An item that cannot be identified behind
             // an anchor is to be blocked.
             d.insert(d.end(), {0x40, 0x00});
             return d;
         }(),
         true},
        {"category form: root item, category item, applet",
         Shortcut({RootItem(kCategoryId), CategoryItem(), PlainItem(0x71, 30)}), false},
        {"category form: a category page", Shortcut({RootItem(kCategoryId), CategoryItem()}), false},
        {"category item behind a classic item, then an applet", Shortcut({root, cp, CategoryItem(), PlainItem(0x71, 30)}),
         false},
        {"category item, then a trusted path", Shortcut({RootItem(kCategoryId), CategoryItem(), trusted}), false},
        {"category item, then an untrusted path", Shortcut({RootItem(kCategoryId), CategoryItem(), untrusted}), true},
        {"category item, then an untrusted wide path",
         Shortcut({RootItem(kControlPanelId), CategoryItem(), WidePathItem(u"\\\\host\\share\\x.cpl")}), true},
        {"category item, then a path on a share",
         Shortcut({RootItem(kCategoryId), CategoryItem(), NarrowPathItem("\\\\host\\share\\a\\x.cpl")}), true},
        {"two category items", Shortcut({RootItem(kCategoryId), CategoryItem(), CategoryItem(), PlainItem(0x71, 30)}),
         true},
        {"category item of 13 bytes",
         [&] {
             Bytes i = CategoryItem();
             i.push_back(0);
             PutSize(i, 13);
             return Shortcut({RootItem(kCategoryId), i, PlainItem(0x71, 30)});
         }(),
         true},
        {"category item with another marker",
         [&] {
             Bytes i = CategoryItem();
             // The marker's last byte is 0x39 in a real category item; one bit is enough to make
             // it something else.
             i[7] = 0x38;
             return Shortcut({RootItem(kCategoryId), i, PlainItem(0x71, 30)});
         }(),
         true},
        {"category item cut by the data's end",
         [&] {
             Bytes d = Shortcut({RootItem(kCategoryId), CategoryItem()}, true, false);
             // The item goes on declaring 12 bytes and has 11.
             d.pop_back();
             return d;
         }(),
         true},
        {"a known folder at the second category item: still the second",
         [&] {
             Bytes d = Shortcut({RootItem(kCategoryId), CategoryItem(), CategoryItem(), PlainItem(0x71, 30)}, true,
                                true, 0x81);
             // 20 + 12 = 32 is the start of the second category item. Starting again from there
             // must not make it count as the first.
             Bytes b = KnownFolderBlock(kControlPanelFolderId, 32);
             d.insert(d.end(), b.begin(), b.end());
             return d;
         }(),
         true},
        {"a known folder at the category item", [&] {
             Bytes d = Shortcut({RootItem(kCategoryId), CategoryItem(), PlainItem(0x71, 30)}, true, true, 0x81);
             Bytes b = KnownFolderBlock(kControlPanelFolderId, 20);
             d.insert(d.end(), b.begin(), b.end());
             return d;
         }(),
         false},
        {"applet-shaped type-0x2E item", Shortcut({RootItem(kCategoryId), AppletShaped(0x2E, "D:\\x.cpl", false, false)}),
         true},
        {"applet-shaped type-0x2E item, identifier behind its path",
         Shortcut({root, cp, AppletShaped(0x2E, "D:\\x.cpl", false, true), PlainItem(0x71, 30)}), true},
        {"applet-shaped type-0x1F item, wide",
         Shortcut({RootItem(kControlPanelId), AppletShaped(0x1F, "\\\\h\\s\\x.cpl", true, false)}), true},
        {"applet-shaped type-0x2E item behind a category item",
         Shortcut({RootItem(kCategoryId), CategoryItem(), AppletShaped(0x2E, "D:\\x.cpl", false, true)}), true},
        {"21-byte type-0x2E item without identifier behind a classic item",
         Shortcut({root, cp, PlainItem(0x2E, 21, 0x20), untrusted}), true},
        {"20-byte class item without identifier behind a category item is judged",
         Shortcut({RootItem(kCategoryId), CategoryItem(), PlainItem(0x2E, 20, 0x20), untrusted}), true},
        {"junction folder, then an untrusted path",
         Shortcut({root, PlainItem(0x2F, 25),
                   NamedFileSystemItem(0x31, "x.{21EC2020-3AEA-1069-A2DD-08002B30309D}", false, 14), untrusted}),
         true},
        {"junction folder, wide, lower case, category view",
         Shortcut({root, PlainItem(0x2F, 25),
                   NamedFileSystemItem(0xB1, "x.{26ee0668-a00a-44d7-9371-beb064c98683}", true, 21), untrusted}),
         true},
        {"junction folder, then an applet",
         Shortcut({root, PlainItem(0x2F, 25),
                   NamedFileSystemItem(0x35, "x.{21ec2020-3AEA-1069-a2dd-08002B30309D}", false, 14), PlainItem(0x71, 30)}),
         false},
        {"folder named one character off",
         Shortcut({root, PlainItem(0x2F, 25),
                   NamedFileSystemItem(0x31, "x.{21EC2020-3AEA-1069-A2DD-08002B30309E}", false, 14), untrusted}),
         false},
        {"identifier text in an item of no file-system type",
         Shortcut({root, NamedFileSystemItem(0x2F, "x.{21EC2020-3AEA-1069-A2DD-08002B30309D}", false, 14), untrusted}),
         false},
        {"junction folder directly behind an anchor is judged",
         Shortcut({RootItem(kCategoryId), NamedFileSystemItem(0x31, "x.{21EC2020-3AEA-1069-A2DD-08002B30309D}", false, 14),
                   PlainItem(0x71, 30)}),
         true},
        {"Printers and Faxes behind the Control Panel ends the run",
         Shortcut({root, cp, ClassItem(0x2E, kPrintersId), untrusted}), false},
        {"Scheduled Tasks behind the Control Panel ends the run",
         Shortcut({root, cp, ClassItem(0x2E, kScheduledTasksId), PlainItem(0x31, 40)}), false},
        {"Network Connections as a 0x1F class item behind a root item ends the run",
         Shortcut({RootItem(kCategoryId), ClassItem(0x1F, kNetworkConnectionsId), untrusted}), false},
        {"a class item of another class behind the Control Panel is judged",
         Shortcut({root, cp, ClassItem(0x2E, kMyComputerId), trusted}), true},
        {"the Control Panel as a class item behind the Control Panel anchors",
         Shortcut({root, cp, ClassItem(0x2E, kControlPanelId), untrusted}), true},
        {"the category view as a class item behind the Control Panel, then a trusted path",
         Shortcut({root, cp, ClassItem(0x2E, kCategoryId), trusted}), false},
        {"an applet's layout in 20 bytes behind the Control Panel",
         Shortcut({root, cp,
                   {0x14, 0x00, 0x2E, 0x00, 0, 0, 0, 0, 0x07, 0x00, 0x07, 0x00, 0x5C, 0x5C, 0x61, 0x5C, 0x62, 0x5C, 0x63,
                    0x00}}),
         true},
        {"an applet's layout in 20 bytes, its path running on into the next item",
         Shortcut({RootItem(kCategoryId), CategoryItem(),
                   {0x14, 0x00, 0x1F, 0x00, 0, 0, 0, 0, 0x07, 0x00, 0x07, 0x00, 0x5C, 0x5C, 0x73, 0x72, 0x76, 0x5C, 0x73,
                    0x5C},
                   PlainItem(0x2E, 24, 0x20)}),
         true},
        {"a printer of Devices and Printers",
         Shortcut({RootItem(kCategoryId), CategoryItem(2), NamespaceItem(kDevicesAndPrintersId), PlainItem(0x00, 60, 0x55)}),
         false},
        {"a network connection",
         Shortcut({RootItem(kCategoryId), CategoryItem(3), NamespaceItem(kNetworkConnectionsId), PlainItem(0x00, 80, 0x56)}),
         false},
        {"a 0x71 item naming the Control Panel, then an untrusted path",
         Shortcut({RootItem(kCategoryId), CategoryItem(), NamespaceItem(kControlPanelId), untrusted}), true},
        {"a 0x71 item naming the category view, then a trusted path",
         Shortcut({root, cp, NamespaceItem(kCategoryId), trusted}), false},
        {"a 0x71 item naming another folder, then a junction folder and an untrusted path",
         Shortcut({RootItem(kCategoryId), CategoryItem(), NamespaceItem(kNetworkConnectionsId),
                   NamedFileSystemItem(0x31, "x.{21EC2020-3AEA-1069-A2DD-08002B30309D}", false, 14), untrusted}),
         true},
        {"a 0x71 item of 31 bytes keeps the items behind it dangerous",
         [&] {
             Bytes i = NamespaceItem(kNetworkConnectionsId);
             i.push_back(0);
             // One byte above the size NamespaceItem makes. The identifier is still at offset 14,
             // but no longer in the last 16 bytes.
             PutSize(i, 31);
             return Shortcut({RootItem(kCategoryId), i, PlainItem(0x00, 40)});
         }(),
         true},
        {"a folder named for the class, then more of its name",
         Shortcut({root, PlainItem(0x2F, 25),
                   NamedFileSystemItem(0x31, "{21EC2020-3AEA-1069-A2DD-08002B30309D} notes", false, 14), untrusted}),
         false},
        {"a folder with the class in the middle of its name",
         Shortcut({root, PlainItem(0x2F, 25),
                   NamedFileSystemItem(0x31, "x.{21EC2020-3AEA-1069-A2DD-08002B30309D}.old", true, 14), untrusted}),
         false},
        {"a junction folder whose name runs to the item's end",
         [&] {
             Bytes i = NamedFileSystemItem(0xB1, "x.{21EC2020-3AEA-1069-A2DD-08002B30309D}", true, 14);
             // The name has 40 characters, so the item has 14 + 80 + 2 = 96 bytes, and removing
             // the NUL leaves 94.
             i.resize(i.size() - 2);
             PutSize(i, static_cast<uint32_t>(i.size()));
             return Shortcut({root, PlainItem(0x2F, 25), i, untrusted});
         }(),
         true},
        {"a folder carrying the class as its bytes",
         [&] {
             Bytes i = NamedFileSystemItem(0xB1, "x", false, 14);
             // The item with the name "x" has 16 bytes, so the identifier takes offsets 16 to 31,
             // behind the name's NUL.
             i.insert(i.end(), kControlPanelId, kControlPanelId + 16);
             PutSize(i, static_cast<uint32_t>(i.size()));
             return Shortcut({root, PlainItem(0x2F, 25), i, untrusted});
         }(),
         true},
        {"a delegate item named for the class",
         Shortcut({RootItem(kMyComputerId), NamedFileSystemItem(0x74, "x.{26EE0668-A00A-44D7-9371-BEB064C98683}", true, 26),
                   untrusted}),
         true},
        {"item running past the read",
         [&] {
             Bytes big = ControlPanelItem(65000, 65535);
             // The list's size wraps: 20 + 65535 + 2 = 65557 is stored as 21. The large item
             // itself still declares 65535, far more than the cut below leaves of it.
             Bytes d = Shortcut({PlainItem(0x1F, 20), big});
             d.resize(kLinkReadSize);
             return d;
         }(),
         false},
    };
    return f;
}

// ---- comparison ----------------------------------------------------------------------------

namespace {

// Stands in for the system's folders when the production walk asks for them, and counts how often
// it asks for either form. The counts start at zero and are never set back, so each comparison
// needs a new object.
class CountingSource final : public TrustedFolderSource {
public:
    explicit CountingSource(const Folders& folders) : m_folders(folders) {}
    void GetNarrow(NarrowFolderSet& set) const override {
        ++m_nNarrow;
        Fill(set, m_folders.narrow);
    }
    void GetWide(WideFolderSet& set) const override {
        ++m_nWide;
        Fill(set, m_folders.wide);
    }
    uint32_t Narrow() const { return m_nNarrow; }
    uint32_t Wide() const { return m_nWide; }

private:
    // Absent entries carry a plausible value behind their zero length, so that a walk that
    // looks at the characters of an absent entry trusts paths it must not.
    template <typename Char, typename Str>
    static void Fill(TrustedFolderSetT<Char>& set, const std::optional<Str>* values) {
        // The values must have at least kCount entries, as the arrays in Folders are indexed
        // without a check.
        for (int i = 0; i < TrustedFolderSetT<Char>::kCount; ++i) {
            TrustedFolder<Char>& entry = set.entries[i];
            std::fill(std::begin(entry.sz), std::end(entry.sz), static_cast<Char>('C'));
            if (!values[i]) {
                // The entry reads "CCC" with a length of 0: absent by its length, though not by
                // its characters.
                entry.sz[3] = 0;
                entry.cchFolder = 0;
                continue;
            }
            const Str& value = *values[i];
            // The value and its NUL must fit in sz, since nothing is checked here; the folder sets
            // in this program go up to 259 characters. Behind the NUL the 'C' filler remains, so a
            // comparison that reads too far meets text and not zeros.
            std::copy(value.begin(), value.end(), entry.sz);
            entry.sz[value.size()] = 0;
            entry.cchFolder = static_cast<uint32_t>(value.size());
        }
    }

    // A reference, not a copy: the folders have to outlive the source. Both comparisons keep them
    // in the caller's hands for that time.
    const Folders& m_folders;
    // Mutable because the interface's getters are const and have to count all the same.
    mutable uint32_t m_nNarrow = 0;
    mutable uint32_t m_nWide = 0;
};

// The two walks name the ways in with their own enumerations: compared by name.
const char* WayName(LinkWay way) {
    // CompareOutcome compares these texts, so both overloads must spell a way alike. A new way
    // needs a line in each, since "?" from both would count as agreement. There is no default,
    // which lets a compiler warn of an enumerator left out.
    switch (way) {
    case LinkWay::None: return "none";
    case LinkWay::ClassicItem: return "classic item";
    case LinkWay::CategoryItem: return "category identifier";
    case LinkWay::RootItem: return "root item";
    case LinkWay::SpecialFolderBlock: return "special-folder block";
    case LinkWay::KnownFolderBlock: return "known-folder block";
    case LinkWay::JunctionFolder: return "junction folder";
    case LinkWay::JunctionClass: return "junction folder (class in the item)";
    case LinkWay::ControlPanelItem: return "Control Panel item";
    }
    return "?";
}
const char* WayName(reference::Way way) {
    switch (way) {
    case reference::Way::None: return "none";
    case reference::Way::ClassicItem: return "classic item";
    case reference::Way::CategoryItem: return "category identifier";
    case reference::Way::RootItem: return "root item";
    case reference::Way::SpecialFolderBlock: return "special-folder block";
    case reference::Way::KnownFolderBlock: return "known-folder block";
    case reference::Way::JunctionFolder: return "junction folder";
    case reference::Way::JunctionClass: return "junction folder (class in the item)";
    case reference::Way::ControlPanelItem: return "Control Panel item";
    }
    return "?";
}

void AppendEscaped(std::string& out, const std::string& s) {
    char buf[8];
    // As unsigned char, or 0xC4 would be passed to snprintf as a negative int and printed as
    // FFFFFFC4.
    for (unsigned char c : s) {
        // The backslash is escaped as well, so that an escape in the dump cannot be confused with
        // text from the path: C:\x is shown as C:\x5Cx.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
}

void AppendEscaped(std::string& out, const std::u16string& s) {
    // An escape takes six characters and the NUL, as a unit has at most four hexadecimal digits.
    char buf[10];
    for (char16_t c : s) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
            out += buf;
        }
    }
}

}  // namespace

// Writes out what is needed to repeat a failing comparison by hand: the folders in both forms with
// their lengths, then the data in hexadecimal. Absent entries are named as such, because absent
// and empty are different things to the walks.
std::string Describe(const Bytes& data, const Folders& folders) {
    std::string out = "folders:\n";
    for (int i = 0; i < 6; ++i) {
        out += "  " + std::to_string(i + 1) + " narrow ";
        if (folders.narrow[i]) {
            out += "(" + std::to_string(folders.narrow[i]->size()) + ") \"";
            AppendEscaped(out, *folders.narrow[i]);
            out += "\"";
        } else {
            out += "absent";
        }
        out += "  wide ";
        if (folders.wide[i]) {
            out += "(" + std::to_string(folders.wide[i]->size()) + ") \"";
            AppendEscaped(out, *folders.wide[i]);
            out += "\"";
        } else {
            out += "absent";
        }
        out += "\n";
    }
    out += "data: " + std::to_string(data.size()) + " bytes\n";
    char buf[8];
    for (size_t i = 0; i < data.size(); ++i) {
        // At most 4096 bytes are shown, 256 rows of 16; the rest is given as a number, since an
        // input may be as long as kLinkReadSize.
        if (i == 4096) {
            out += "\n  ... (" + std::to_string(data.size() - i) + " more bytes)";
            break;
        }
        // Starts a row with its offset. The line break, five digits and the NUL take 7 of the 8
        // bytes in buf, which holds because offsets printed here stay below 4096.
        if (i % 16 == 0) {
            std::snprintf(buf, sizeof buf, "%s%05zx", i ? "\n" : "", i);
            out += buf;
        }
        std::snprintf(buf, sizeof buf, " %02X", data[i]);
        out += buf;
    }
    out += "\n";
    return out;
}

namespace {

// Where a shortcut file's list begins: behind the 76-byte header and the list's size.
constexpr uint32_t kFileListOffset = 78;

// The production walk's verdict and finding (its offsets moved by ibShift) against the
// reference's outcome; empty when they agree.
std::string CompareOutcome(LinkVerdict verdict, const LinkFinding& finding, uint32_t ibShift,
                           const reference::Outcome& expected, const CountingSource& source) {
    std::string why;
    // The later branches treat what is not Blocked as Harmless, so any other verdict has to be
    // caught first.
    if (verdict != LinkVerdict::Harmless && verdict != LinkVerdict::Blocked) {
        why += "production verdict is neither Harmless nor Blocked\n";
    } else if ((verdict == LinkVerdict::Blocked) != expected.bBlocked) {
        why += std::string("verdict: production ") + (verdict == LinkVerdict::Blocked ? "Blocked" : "Harmless") +
               ", reference " + (expected.bBlocked ? "Blocked" : "Harmless") + "\n";
    } else if (expected.bBlocked) {
        // A negative type means that the reference has none to give, and the production's type
        // byte is then not held against it. The other fields are compared regardless.
        bool bTypeKnown = expected.type >= 0;
        // Brings a list offset to the file's count: with a shift of 78, an item at 20 of the list
        // is compared as 98.
        const uint32_t ibItem = finding.ibItem + ibShift;
        if (finding.nItem != expected.nItem || ibItem != expected.ibItem || finding.cbAvail != expected.cbAvail ||
            (bTypeKnown && finding.bType != expected.type) ||
            std::string(WayName(finding.way)) != WayName(expected.way) ||
            finding.bAlternateList != expected.bAlternateList) {
            why += "finding: production item " + std::to_string(finding.nItem) + " type " +
                   std::to_string(finding.bType) + " at " + std::to_string(ibItem) + " avail " +
                   std::to_string(finding.cbAvail) + " way " + WayName(finding.way) +
                   (finding.bAlternateList ? " alternate" : " main") + ", reference item " +
                   std::to_string(expected.nItem) + " type " + std::to_string(expected.type) + " at " +
                   std::to_string(expected.ibItem) + " avail " + std::to_string(expected.cbAvail) + " way " +
                   WayName(expected.way) + (expected.bAlternateList ? " alternate" : " main") + "\n";
        }
    }
    // Checked whatever the verdicts were. A walk can reach the right verdict and still ask for
    // folders too often or in the wrong form, and this is where it shows.
    if (source.Narrow() != expected.nNarrowAsks || source.Wide() != expected.nWideAsks) {
        why += "folder queries: production narrow " + std::to_string(source.Narrow()) + " wide " +
               std::to_string(source.Wide()) + ", reference narrow " + std::to_string(expected.nNarrowAsks) + " wide " +
               std::to_string(expected.nWideAsks) + "\n";
    }
    return why;
}

}  // namespace

std::string CompareWalks(const Bytes& data, const Folders& folders) {
    const reference::Outcome expected = reference::Walk(data, folders);
    // Made anew for this one walk, so its counters hold the production's queries alone; the
    // reference reports its own in the outcome.
    CountingSource source(folders);
    LinkFinding finding;
    const LinkVerdict verdict = InspectLinkData(data.data(), static_cast<uint32_t>(data.size()), source, &finding);
    const std::string why = CompareOutcome(verdict, finding, 0, expected, source);
    // The dump is added only on a difference, which keeps the many agreeing runs short.
    if (why.empty())
        return why;
    return why + Describe(data, folders);
}

std::string CompareListWalks(const Bytes& list, const Folders& folders) {
    // The reference knows shortcut files only: it is given the list as a file's only content,
    // behind a header that announces it, where the production walk is given the list alone.
    const uint32_t cbList = static_cast<uint32_t>(std::min<size_t>(list.size(), 0xFFFF));
    // Zeros up to the list, except for the bytes set below. With no block announced or appended,
    // the reference can find nothing but the list.
    Bytes file(kFileListOffset, 0);
    file[0] = 0x4C;
    file[20] = 0x01;  // HasLinkTargetIDList
    // Offsets 76 and 77, low byte first, as in Shortcut. No terminator is counted or added: the
    // list has to bring its own if it is to have one.
    file[kFileListOffset - 2] = static_cast<uint8_t>(cbList & 0xFF);
    file[kFileListOffset - 1] = static_cast<uint8_t>(cbList >> 8);
    // Exactly the cbList bytes that the production walk is given, so a list above 0xFFFF bytes is
    // cut at the same place for both.
    file.insert(file.end(), list.begin(), list.begin() + cbList);
    const reference::Outcome expected = reference::Walk(file, folders);
    CountingSource source(folders);
    LinkFinding finding;
    const LinkVerdict verdict = InspectItemList(list.data(), cbList, source, &finding);
    // The production's offsets count from the list and the reference's from the file, hence the
    // shift by the header's length.
    const std::string why = CompareOutcome(verdict, finding, kFileListOffset, expected, source);
    if (why.empty())
        return why;
    return why + "(the list alone, against the reference's walk of a file that holds only it)\n" +
           Describe(file, folders);
}

std::string CompareTrusted(const Bytes& item, const Folders& folders) {
    // Stays 0 when the reference consults neither form, for instance if the item is too short to
    // have a path.
    char form = 0;
    bool bExpected = reference::IsTrusted(item, folders, &form);
    CountingSource source(folders);
    // Passes the vector's length, not the size the item declares, so a cut item is judged by the
    // bytes that are there.
    bool bTrusted = IsTrustedPath(item.data(), static_cast<uint32_t>(item.size()), source);
    std::string why;
    if (bTrusted != bExpected) {
        why += std::string("trusted: production ") + (bTrusted ? "yes" : "no") + ", reference " +
               (bExpected ? "yes" : "no") + "\n";
    }
    // The form tells which query is due: 'n' expects one for the narrow folders and none for the
    // wide, 'w' the reverse, and 0 expects none at all. Asking when the item could not be trusted
    // anyway counts as a difference.
    uint32_t nNarrow = form == 'n' ? 1 : 0;
    uint32_t nWide = form == 'w' ? 1 : 0;
    if (source.Narrow() != nNarrow || source.Wide() != nWide) {
        why += "folder queries: production narrow " + std::to_string(source.Narrow()) + " wide " +
               std::to_string(source.Wide()) + ", reference narrow " + std::to_string(nNarrow) + " wide " +
               std::to_string(nWide) + "\n";
    }
    if (why.empty())
        return why;
    return why + "(one item given to the trusted-folder test)\n" + Describe(item, folders);
}

}  // namespace differential
