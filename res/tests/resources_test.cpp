// The resources as the built Drovik.dll carries them, read the ways their users read them:
// the registrar by type and id, the handler through LoadImageA, the system through the
// version API.
#include "res/resource.h"
#include "res/messages.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "win32/raii.h"

#include <string>
#include <vector>

namespace {

// The exact text expected of the REGISTRY resource, CRLF line ends included. It adds up to 279
// bytes without the terminating null, the size two tests also check as a number, so a change to
// the script means changing this text and both numbers.
const char kScript[] = "HKCR\r\n"
                       "{\r\n"
                       "    NoRemove CLSID\r\n"
                       "    {\r\n"
                       "        ForceRemove {5A3E7C21-8B4D-4e6f-9E12-C7D4A8B36F05} = s 'LnkIconShlExt Class'\r\n"
                       "        {\r\n"
                       "            InprocServer32 = s '%MODULE%'\r\n"
                       "            {\r\n"
                       "                val ThreadingModel = s 'Apartment'\r\n"
                       "            }\r\n"
                       "        }\r\n"
                       "    }\r\n"
                       "}\r\n";

// A null module handle makes GetModuleFileNameW report the running test executable, so the DLL is
// looked for in the test's own directory, whatever the current directory is. The +1 keeps the
// backslash; with no backslash in the path, npos + 1 wraps to 0 and the bare file name is left.
std::wstring DllPath() {
    wchar_t sz[MAX_PATH];
    DWORD cch = GetModuleFileNameW(nullptr, sz, MAX_PATH);
    std::wstring path(sz, cch);
    return path.substr(0, path.find_last_of(L'\\') + 1) + L"Drovik.dll";
}

// A view into memory owned by the loaded module. Nothing here frees it, and it must not be used
// after the module is unloaded. A null p with cb 0 means the resource was not found.
struct Bytes {
    const BYTE* p = nullptr;
    DWORD cb = 0;
};

// Takes the type before the name, while FindResourceA wants the name first. The lookup names no
// language, so which language variant is found is left to the system's search order.
Bytes Resource(HMODULE h, LPCSTR type, LPCSTR name) {
    HRSRC hRes = FindResourceA(h, name, type);
    if (!hRes)
        return {};
    HGLOBAL hData = LoadResource(h, hRes);
    return {static_cast<const BYTE*>(LockResource(hData)), SizeofResource(h, hRes)};
}

// The member order is the byte order of a 32-bit BI_RGB bitmap in memory, blue first. GetDIBits
// writes straight into arrays of this type, so reordering the members or adding one would corrupt
// what ReadIcon returns.
struct Pixel {
    BYTE b, g, r, a;
};

// A 32-bit image, top row first.
struct Image {
    // Width and height alike, as the images are square. It stays 0 when reading or decoding fails,
    // so tests must assert the size before calling At or MaskedAt, which index without a bounds
    // check.
    int cx = 0;
    std::vector<Pixel> pixels;
    std::vector<bool> masked;  // mask bit set: transparent
    // Rows lie one after another: in a 48-pixel image, At(5, 2) is element 2 * 48 + 5 = 101.
    const Pixel& At(int x, int y) const { return pixels[static_cast<size_t>(y) * cx + x]; }
    bool MaskedAt(int x, int y) const { return masked[static_cast<size_t>(y) * cx + x]; }
};

// The icon's colour and mask bitmaps, as the system made them from the resource.
Image ReadIcon(HICON hIcon, int cx) {
    Image image;
    ICONINFO info{};
    if (!GetIconInfo(hIcon, &info))
        return image;
    // GetIconInfo creates both bitmaps anew for the caller, who has to delete them. They are put
    // into owners at once, so that the early returns below release them too.
    unique_hbitmap colour(info.hbmColor), mask(info.hbmMask);
    unique_hdc dc(CreateCompatibleDC(nullptr));
    struct {
        BITMAPINFOHEADER h;
        RGBQUAD colours[2];
    } bi{};
    bi.h.biSize = sizeof bi.h;
    bi.h.biWidth = cx;
    // A negative height asks GetDIBits for the top row first, the order Image promises. A positive
    // one would turn the picture upside down.
    bi.h.biHeight = -cx;  // top-down
    bi.h.biPlanes = 1;
    bi.h.biBitCount = 32;
    bi.h.biCompression = BI_RGB;
    std::vector<Pixel> pixels(static_cast<size_t>(cx) * cx);
    // GetDIBits returns the number of scan lines copied, so anything but cx is a failure or a
    // bitmap of another height. The image then goes back empty, with cx still 0.
    if (GetDIBits(dc.get(), colour.get(), 0, cx, pixels.data(), reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS) !=
        cx)
        return image;
    std::vector<Pixel> maskPixels(pixels.size());
    // GetDIBits takes the header as an in and out parameter, so the top-down height is set again
    // before the second call.
    bi.h.biHeight = -cx;
    // The mask has one bit per pixel, but is asked for in the same 32-bit format: GDI turns a set
    // bit into white and a clear one into black. That is why looking at one channel below is
    // enough to tell them apart.
    if (GetDIBits(dc.get(), mask.get(), 0, cx, maskPixels.data(), reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS) !=
        cx)
        return image;
    // The size is set only after both bitmaps have been read, so a nonzero cx means that pixels
    // and masked are both filled.
    image.cx = cx;
    image.pixels = pixels;
    for (const Pixel& p : maskPixels)
        image.masked.push_back(p.r != 0);
    return image;
}

// The image as stored in an RT_ICON resource: header, bottom-up colour rows, 1-bit mask.
Image DecodeIconResource(const Bytes& res) {
    Image image;
    if (res.cb < sizeof(BITMAPINFOHEADER))
        return image;
    BITMAPINFOHEADER h;
    memcpy(&h, res.p, sizeof h);
    // The height in an icon's header counts the colour rows and the mask rows together, so a
    // 48-pixel image states 96. An image that is not square or not 32-bit is turned down here and
    // comes back with cx 0.
    if (h.biBitCount != 32 || h.biHeight != 2 * h.biWidth)
        return image;
    const int cx = h.biWidth;
    const size_t cbColour = static_cast<size_t>(cx) * cx * 4;
    // Mask rows are padded to whole 32-bit units: 48 pixels need (48 + 31) / 32 * 4 = 8 bytes, 16
    // pixels need 4.
    const size_t cbMaskRow = (cx + 31) / 32 * 4;
    // The size must match exactly, which also keeps the loops below within the resource. For 48
    // pixels it is 40 + 9216 + 8 * 48 = 9640 bytes, for 16 pixels 40 + 1024 + 4 * 16 = 1128, the
    // sizes the tests list for the two RT_ICON resources.
    if (res.cb != h.biSize + cbColour + cbMaskRow * cx)
        return image;
    const BYTE* pColour = res.p + h.biSize;
    const BYTE* pMask = pColour + cbColour;
    image.cx = cx;
    for (int y = 0; y < cx; ++y) {
        // Rows are stored bottom-up, so the top row, y = 0, is read from stored row cx - 1. The
        // same row number serves the colours and the mask.
        int row = cx - 1 - y;
        for (int x = 0; x < cx; ++x) {
            const BYTE* p = pColour + (static_cast<size_t>(row) * cx + x) * 4;
            image.pixels.push_back({p[0], p[1], p[2], p[3]});
            // The leftmost pixel is the highest bit of its byte: x = 10 is in byte 1, under the
            // bit 0x80 >> 2 = 0x20.
            image.masked.push_back((pMask[row * cbMaskRow + x / 8] & (0x80 >> (x % 8))) != 0);
        }
    }
    return image;
}

// Wide enough for the disc colours of both icons in kIcons, and for some blending when the system
// scales them. Full opacity is required, so a half-transparent red does not count.
bool IsRed(const Pixel& p) { return p.a == 255 && p.r >= 180 && p.g <= 60 && p.b <= 80; }
bool IsWhite(const Pixel& p) { return p.a == 255 && p.r >= 225 && p.g >= 225 && p.b >= 225; }

// Loads the DLL once for the whole suite and shares the handle among the tests, which only read
// from it. VersionBlockTest does not use this fixture, as it goes by the file's path.
class ResourcesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Loaded as data, the DLL runs no code of its own and its imports are not resolved. The
        // tests therefore see the resources without the effects of starting the DLL.
        s_module.reset(
            LoadLibraryExW(DllPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
        s_hModule = s_module.get();
    }
    static void TearDownTestSuite() {
        // The plain handle is a copy of the one s_module owns, so it is cleared before the owner
        // lets go of the module.
        s_hModule = nullptr;
        s_module.reset();
    }
    // A fatal failure in SetUp makes GoogleTest skip the test's body, so the tests can use
    // s_hModule without checking it. This matters because a null module would make the resource
    // functions search the test executable instead.
    void SetUp() override { ASSERT_NE(nullptr, s_hModule) << "cannot load Drovik.dll beside the test"; }
    static unique_hmodule s_module;
    static HMODULE s_hModule;
};
unique_hmodule ResourcesTest::s_module;
HMODULE ResourcesTest::s_hModule = nullptr;

TEST_F(ResourcesTest, RegistrarScriptIsTheExactTextWhateverTheThreadLanguage) {
    const LANGID original = GetThreadUILanguage();
    const LCID originalLocale = GetThreadLocale();
    // The system's resource search depends on the thread's language. English, German, Japanese and
    // French cover the two languages the resources are stored in and two they are not.
    for (LANGID lang : {LANGID(0x0409), LANGID(0x0407), LANGID(0x0411), LANGID(0x040C)}) {
        SCOPED_TRACE(testing::Message() << "thread language " << std::hex << lang);
        SetThreadUILanguage(lang);
        SetThreadLocale(MAKELCID(lang, SORT_DEFAULT));
        Bytes script = Resource(s_hModule, "REGISTRY", MAKEINTRESOURCEA(IDR_REGISTRY_SCRIPT));
        ASSERT_NE(nullptr, script.p);
        EXPECT_EQ(279u, script.cb);
        // The resource has no terminating null, so its length comes from cb. Comparing whole
        // strings also catches extra bytes at the end.
        EXPECT_EQ(std::string(kScript), std::string(reinterpret_cast<const char*>(script.p), script.cb));
        // The icons, too, are found from any thread language.
        EXPECT_NE(nullptr, FindResourceA(s_hModule, MAKEINTRESOURCEA(IDR_BLOCKED_ICON_LARGE), RT_GROUP_ICON));
    }
    // The tests run on the same thread, so the languages found at the start are put back for those
    // that follow.
    SetThreadUILanguage(original);
    SetThreadLocale(originalLocale);
}

// One resource with the language it is expected in and its size in bytes.
struct Placement {
    LPCSTR type;
    WORD id;
    LANGID lang;
    DWORD cb;  // 0: any size
};

TEST_F(ResourcesTest, EachResourceExistsInItsOneLanguage) {
    const LANGID en = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
    const LANGID de = MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN);
    // An icon group is a 6-byte header and 14 bytes for each image, so 6 + 14 means one image.
    // Strings are stored in blocks of 16, numbered from 1: id 100 falls into block 100 / 16 + 1 =
    // 7, which holds the ids 96 to 111.
    const Placement table[] = {
        {"REGISTRY", IDR_REGISTRY_SCRIPT, en, 279},
        {RT_GROUP_ICON, IDR_BLOCKED_ICON_SMALL, de, 6 + 14},
        {RT_GROUP_ICON, IDR_BLOCKED_ICON_LARGE, de, 6 + 14},
        {RT_ICON, 1, de, 1128},
        {RT_ICON, 2, de, 9640},
        {RT_STRING, IDS_PROJNAME / 16 + 1, en, 0},
        {RT_VERSION, 1, en, 0},
        {RT_MANIFEST, 2, en, 0},
        {RT_MESSAGETABLE, 1, en, 0},
    };
    for (const auto& r : table) {
        SCOPED_TRACE(testing::Message() << "resource " << r.id);
        HRSRC hRes = FindResourceExA(s_hModule, r.type, MAKEINTRESOURCEA(r.id), r.lang);
        ASSERT_NE(nullptr, hRes);
        if (r.cb)
            EXPECT_EQ(r.cb, SizeofResource(s_hModule, hRes));
        // The table uses just these two languages, so asking for the other one shows that the
        // resource was not stored twice.
        const LANGID other = r.lang == en ? de : en;
        EXPECT_EQ(nullptr, FindResourceExA(s_hModule, r.type, MAKEINTRESOURCEA(r.id), other));
    }
    EXPECT_EQ(nullptr, FindResourceA(s_hModule, MAKEINTRESOURCEA(3), RT_ICON));  // no third image
}

// The event messages as the Event Viewer makes them: FormatMessageW on the DLL with the
// event's strings. Each names every string it is given, in its place, and nothing is left of
// the inserts.
TEST_F(ResourcesTest, EventMessagesNameEveryString) {
    const struct {
        DWORD id;
        std::vector<const wchar_t*> strings;
        std::vector<const wchar_t*> said;  // in this order in the text
    } events[] = {
        {MSG_SHORTCUT_BLOCKED,
         {L"C:\\x\\a.lnk", L"classic item", L"E:\\evil.cpl", L"path in no trusted folder", L"the file",
          L"C:\\Windows\\explorer.exe", L"4242"},
         {L"Shortcut blocked.", L"Shortcut: C:\\x\\a.lnk\r\n", L"Way in: classic item\r\n", L"Item: E:\\evil.cpl\r\n",
          L"Why: path in no trusted folder\r\n", L"Found in: the file\r\n",
          L"Process: C:\\Windows\\explorer.exe (id 4242)"}},
        {MSG_SHORTCUT_WOULD_BE_BLOCKED,
         {L"C:\\x\\a.lnk", L"junction folder", L"item 3, type 0x31", L"further item behind the judged one",
          L"the loaded list", L"C:\\p.exe", L"7"},
         {L"Audit mode: not blocked.", L"Shortcut: C:\\x\\a.lnk\r\n", L"Way in: junction folder\r\n",
          L"Item: item 3, type 0x31\r\n", L"Why: further item behind the judged one\r\n",
          L"Found in: the loaded list\r\n", L"Process: C:\\p.exe (id 7)"}},
        {MSG_STARTED,
         {L"audit", L"2", L"C:\\p.exe", L"7"},
         {L"Mode: audit. Folders added by policy: 2.", L"Process: C:\\p.exe (id 7)"}},
        {MSG_POLICY_VALUE_IGNORED,
         {L"TrustedFolders", L"\\\\srv\\x", L"a network path", L"C:\\p.exe", L"7"},
         {L"Policy value ignored.", L"Value: TrustedFolders\r\n", L"Entry: \\\\srv\\x\r\n", L"Why: a network path\r\n",
          L"Process: C:\\p.exe (id 7)"}},
        {MSG_EVENTS_LEFT_OUT, {L"9980", L"C:\\p.exe", L"7"}, {L"9980 events left out.", L"Process: C:\\p.exe (id 7)"}},
    };
    // The strings stand in the order of the message's inserts, %1 first. A message that gains an
    // insert needs another string here, or FormatMessageW would read past the end of the array.
    for (const auto& event : events) {
        SCOPED_TRACE(testing::Message() << "event " << (event.id & 0xFFFF));
        wchar_t* psz = nullptr;
        // With ALLOCATE_BUFFER the buffer argument is really the address of a pointer, which the
        // system sets to memory that LocalFree must release. With ARGUMENT_ARRAY the last argument
        // is a plain array of values and not a va_list. Both explain the casts.
        const DWORD cch = FormatMessageW(
            FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_ARGUMENT_ARRAY, s_hModule,
            event.id, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), reinterpret_cast<wchar_t*>(&psz), 0,
            reinterpret_cast<va_list*>(const_cast<wchar_t**>(event.strings.data())));
        ASSERT_NE(cch, 0u) << GetLastError();
        // Copied before the system's buffer is freed, since the checks below still need the text.
        const std::wstring text(psz, cch);
        LocalFree(psz);
        size_t at = 0;
        for (const wchar_t* pszSaid : event.said) {
            // Each search starts where the last phrase was found, so a phrase that stands too
            // early in the text counts as missing. After a miss the position stays, and the
            // remaining phrases are still checked.
            const size_t found = text.find(pszSaid, at);
            EXPECT_NE(found, std::wstring::npos) << std::string(pszSaid, pszSaid + wcslen(pszSaid));
            if (found != std::wstring::npos)
                at = found;
        }
        // None of the strings passed in contains a percent sign, so one in the text could only
        // come from the message itself.
        EXPECT_EQ(text.find(L'%'), std::wstring::npos);
    }
    // The numbers the Event Viewer shows, and their kinds.
    EXPECT_EQ(MSG_SHORTCUT_BLOCKED & 0xFFFF, 1001u);
    EXPECT_EQ(MSG_SHORTCUT_WOULD_BE_BLOCKED & 0xFFFF, 1002u);
    EXPECT_EQ(MSG_STARTED & 0xFFFF, 1003u);
    EXPECT_EQ(MSG_POLICY_VALUE_IGNORED & 0xFFFF, 1004u);
    // The top two bits of a message id hold its severity, the low 16 bits the number checked
    // above.
    EXPECT_EQ(MSG_STARTED >> 30, 1u);           // informational
    EXPECT_EQ(MSG_SHORTCUT_BLOCKED >> 30, 2u);  // warning
}

#pragma pack(push, 2)
// One directory entry of an icon group as stored, 14 bytes long. Without the packing to 2 the
// DWORD member would round the size up to 16, and both the size check and the copy in the test
// would be wrong.
struct GroupEntry {
    BYTE bWidth, bHeight, bColorCount, bReserved;
    WORD wPlanes, wBitCount;
    DWORD dwBytesInRes;
    WORD nId;
};
#pragma pack(pop)

// What is expected of one icon group and its single image. The members of red stand in the order
// red, green, blue, the reverse of Pixel.
struct IconCase {
    WORD group;
    int cx;       // the one image's size
    WORD nImage;  // its RT_ICON id
    DWORD cbImage;
    BYTE red[3];  // about the disc's colour
};

const IconCase kIcons[] = {
    {IDR_BLOCKED_ICON_SMALL, 16, 1, 1128, {227, 0, 26}},
    {IDR_BLOCKED_ICON_LARGE, 48, 2, 9640, {214, 0, 32}},
};

TEST_F(ResourcesTest, EachIconGroupHoldsOneThirtyTwoBitImage) {
    for (const auto& c : kIcons) {
        SCOPED_TRACE(testing::Message() << "group " << c.group);
        Bytes group = Resource(s_hModule, RT_GROUP_ICON, MAKEINTRESOURCEA(c.group));
        // Asserted before the copies below, which read exactly these 20 bytes.
        ASSERT_EQ(6u + sizeof(GroupEntry), group.cb);
        WORD header[3];
        memcpy(header, group.p, sizeof header);
        EXPECT_EQ(0, header[0]);
        EXPECT_EQ(1, header[1]);  // icon
        EXPECT_EQ(1, header[2]);  // one image
        GroupEntry entry;
        memcpy(&entry, group.p + 6, sizeof entry);
        EXPECT_EQ(c.cx, entry.bWidth);
        EXPECT_EQ(c.cx, entry.bHeight);
        EXPECT_EQ(32, entry.wBitCount);
        // The entry repeats the size and the id of the RT_ICON resource it points to. If they did
        // not match the stored image, the system would pick up the wrong data or none.
        EXPECT_EQ(c.cbImage, entry.dwBytesInRes);
        EXPECT_EQ(c.nImage, entry.nId);
    }
}

// The transparency rules, pixel by pixel on the stored images.
TEST_F(ResourcesTest, LargeImageIsMaskedWhereverItIsClear) {
    Image image = DecodeIconResource(Resource(s_hModule, RT_ICON, MAKEINTRESOURCEA(2)));
    ASSERT_EQ(48, image.cx);
    int nShadow = 0;
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 48; ++x) {
            const Pixel& p = image.At(x, y);
            SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
            ASSERT_TRUE(p.a == 0 || p.a == 79 || p.a == 255) << int(p.a);
            // Checked both ways: a clear pixel must be masked, and a visible one, shadow included,
            // must not be.
            EXPECT_EQ(p.a == 0, image.MaskedAt(x, y));
            if (p.a == 79) {
                // The bytes are added as int and cannot wrap, so a sum of 0 means that all three
                // are 0.
                EXPECT_EQ(0, p.r + p.g + p.b);  // black
                ++nShadow;
                EXPECT_TRUE(x > 24 || y > 24);  // right or below the sheet
            }
        }
    }
    // Makes sure there is a shadow at all; without one the checks on shadow pixels would pass
    // unseen.
    EXPECT_GT(nShadow, 48);
    for (int i = 0; i < 48; ++i) {  // the sheet stands clear of every edge
        EXPECT_EQ(0, image.At(i, 0).a + image.At(i, 47).a + image.At(0, i).a + image.At(47, i).a) << i;
    }
}

TEST_F(ResourcesTest, SmallImageReliesOnItsAlphaAlone) {
    Image image = DecodeIconResource(Resource(s_hModule, RT_ICON, MAKEINTRESOURCEA(1)));
    ASSERT_EQ(16, image.cx);
    int nByAlpha[256] = {};
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const Pixel& p = image.At(x, y);
            SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
            // No pixel is masked here, not even around the sheet. Those pixels are white with
            // alpha 1 instead of 0, unlike the clear ones of the large image.
            EXPECT_FALSE(image.MaskedAt(x, y));
            ASSERT_TRUE(p.a == 1 || p.a == 157 || p.a == 141 || p.a == 255) << int(p.a);
            // Indexed by a byte, so 256 counters cover every possible alpha.
            ++nByAlpha[p.a];
            if (p.a == 1)
                EXPECT_TRUE(p.r == 255 && p.g == 255 && p.b == 255);
            if (p.a == 157)
                EXPECT_TRUE(p.r == p.g && p.g == p.b && p.r < 200);  // grey outline
            if (p.a == 141)
                EXPECT_TRUE(p.r == p.g && p.g == p.b && p.r < 157);  // darker shadow
        }
    }
    // The colour checks above apply only to pixels that have these alphas, so each must occur at
    // least once for them to mean anything.
    EXPECT_GT(nByAlpha[1], 0);
    EXPECT_GT(nByAlpha[157], 0);
    EXPECT_GT(nByAlpha[141], 0);
    for (int i = 0; i < 16; ++i) {  // around the sheet, on every edge
        for (auto [x, y] : {std::pair{i, 0}, {i, 15}, {0, i}, {15, i}})
            EXPECT_EQ(1, image.At(x, y).a) << x << "," << y;
    }
    EXPECT_EQ(157, image.At(2, 8).a);   // left outline
    EXPECT_EQ(141, image.At(13, 8).a);  // right shadow
}

// What the handler hands the shell: each group at each size the shell asks for.
TEST_F(ResourcesTest, BlockedIconLoadsAtEverySizeWithTheSignAndClearCorners) {
    for (const auto& c : kIcons) {
        // Each group holds one image, so the system has to scale it for the other two sizes: the
        // 16-pixel image is also loaded at 32 and 48, the 48-pixel one at 16 and 32.
        for (int cx : {16, 32, 48}) {
            SCOPED_TRACE(testing::Message() << "group " << c.group << " at " << cx);
            // Without LR_SHARED each call makes a new icon that belongs to the caller, hence the
            // owner.
            unique_hicon icon(static_cast<HICON>(
                LoadImageA(s_hModule, MAKEINTRESOURCEA(c.group), IMAGE_ICON, cx, cx, LR_DEFAULTCOLOR)));
            ASSERT_NE(nullptr, icon.get());
            Image image = ReadIcon(icon.get(), cx);
            // ReadIcon reports failure through a size of 0, and the At calls below would then
            // index an empty vector.
            ASSERT_EQ(cx, image.cx);
            // The sign sits in the middle of the sheet: red disc, white bar across its centre.
            const Pixel& disc = image.At(cx * 23 / 48, cx * 18 / 48);
            // Points are given as fractions of a 48-pixel image and multiplied before dividing, to
            // keep the precision of whole numbers. The bar's row is 51 / 96 of the height: 25 at
            // size 48, 17 at 32 and 8 at 16.
            const Pixel& bar = image.At(cx * 23 / 48, cx * 51 / 96);
            EXPECT_TRUE(IsRed(disc)) << int(disc.r) << "," << int(disc.g) << "," << int(disc.b) << " a " << int(disc.a);
            EXPECT_TRUE(IsWhite(bar)) << int(bar.r) << "," << int(bar.g) << "," << int(bar.b) << " a " << int(bar.a);
            // The exact colour is compared only at the image's own size, where nothing is scaled.
            // At other sizes IsRed has to do.
            if (cx == c.cx) {
                EXPECT_NEAR(c.red[0], disc.r, 8);
                EXPECT_NEAR(c.red[1], disc.g, 8);
                EXPECT_NEAR(c.red[2], disc.b, 8);
            }
            // The sheet around the sign is white.
            EXPECT_TRUE(IsWhite(image.At(cx * 12 / 48, cx * 40 / 48)));
            for (auto [x, y] : {std::pair{0, 0}, {cx - 1, 0}, {0, cx - 1}, {cx - 1, cx - 1}}) {
                // The corners of the large image must be fully clear, while those of the small one
                // may have the alpha of 1 that its stored image has there.
                EXPECT_LE(image.At(x, y).a, c.group == IDR_BLOCKED_ICON_LARGE ? 0 : 1) << x << "," << y;
            }
            // The mask, too, is looked at only at the image's own size. The two icons differ on
            // purpose of the test: the large one is masked in its corner, the small one is not.
            if (cx == 48 && c.group == IDR_BLOCKED_ICON_LARGE)
                EXPECT_TRUE(image.MaskedAt(0, 0));
            if (cx == 16 && c.group == IDR_BLOCKED_ICON_SMALL)
                EXPECT_FALSE(image.MaskedAt(0, 0));
        }
    }
}

TEST_F(ResourcesTest, ProjectNameAndManifest) {
    wchar_t sz[64] = {};
    EXPECT_EQ(6, LoadStringW(s_hModule, IDS_PROJNAME, sz, 64));
    EXPECT_STREQ(L"Drovik", sz);
    // These are the 16 ids of the string block that holds the project name. LoadStringW returns 0
    // for an empty slot, so a string added to this block fails the test.
    for (UINT id = 96; id < 112; ++id) {
        if (id != IDS_PROJNAME)
            EXPECT_EQ(0, LoadStringW(s_hModule, id, sz, 64)) << id;
    }

    Bytes manifest = Resource(s_hModule, RT_MANIFEST, MAKEINTRESOURCEA(2));
    ASSERT_NE(nullptr, manifest.p);
    std::string text(reinterpret_cast<const char*>(manifest.p), manifest.cb);
    for (const char* part : {"xmlns=\"urn:schemas-microsoft-com:asm.v1\"", "manifestVersion=\"1.0\"",
                             "<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">",
                             "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"}) {
        EXPECT_NE(std::string::npos, text.find(part)) << part;
    }
    // A plain, case-sensitive search of the whole text, so one of these words would fail the test
    // even inside an XML comment.
    for (const char* absent : {"dependency", "assemblyIdentity", "compatibility", "application", "windowsSettings"}) {
        EXPECT_EQ(std::string::npos, text.find(absent)) << absent;
    }
}

// The keys of a version block node's children, in their order.
std::vector<std::wstring> ChildKeys(const BYTE* pNode) {
    // Rounds up to a multiple of 4, as keys, values and child nodes are padded to 32-bit
    // boundaries: 38 becomes 40, 40 stays.
    auto align = [](size_t n) { return (n + 3) & ~size_t(3); };
    WORD cbNode, cbValue, wType;
    memcpy(&cbNode, pNode, 2);
    memcpy(&cbValue, pNode + 2, 2);
    memcpy(&wType, pNode + 4, 2);
    const wchar_t* pszKey = reinterpret_cast<const wchar_t*>(pNode + 6);
    // A node starts with three WORDs, its length, its value's length and its type, followed by the
    // key with its null in UTF-16. For the root, VS_VERSION_INFO, that is 6 + 16 * 2 = 38 bytes,
    // so the value starts at 40.
    size_t offset = align(6 + (wcslen(pszKey) + 1) * 2);
    // A text node, type 1, gives its value's length in characters, a binary one in bytes. The
    // root's value is binary and 52 bytes long, so its children start at 40 + 52 = 92.
    offset = align(offset + (wType == 1 ? cbValue * 2u : cbValue));
    std::vector<std::wstring> keys;
    while (offset + 6 < cbNode) {
        WORD cbChild;
        memcpy(&cbChild, pNode + offset, 2);
        // A length of 0 would leave the offset where it is and the loop would never end.
        if (cbChild == 0)
            break;
        keys.push_back(reinterpret_cast<const wchar_t*>(pNode + offset + 6));
        // A child's length leaves out the padding after it, so the next one starts at the rounded
        // offset.
        offset = align(offset + cbChild);
    }
    return keys;
}

// Walks the children just as ChildKeys does, and a change to one walk belongs in the other as
// well. The result points into the caller's block and lives as long as that does; it is null when
// no child has exactly this key.
const BYTE* ChildNode(const BYTE* pNode, const std::wstring& key) {
    auto align = [](size_t n) { return (n + 3) & ~size_t(3); };
    WORD cbNode, cbValue, wType;
    memcpy(&cbNode, pNode, 2);
    memcpy(&cbValue, pNode + 2, 2);
    memcpy(&wType, pNode + 4, 2);
    size_t offset = align(6 + (wcslen(reinterpret_cast<const wchar_t*>(pNode + 6)) + 1) * 2);
    offset = align(offset + (wType == 1 ? cbValue * 2u : cbValue));
    while (offset + 6 < cbNode) {
        WORD cbChild;
        memcpy(&cbChild, pNode + offset, 2);
        if (cbChild == 0)
            break;
        if (key == reinterpret_cast<const wchar_t*>(pNode + offset + 6))
            return pNode + offset;
        offset = align(offset + cbChild);
    }
    return nullptr;
}

TEST(VersionBlockTest, ReportsVersionAndStringsThroughTheVersionApi) {
    const std::wstring path = DllPath();
    DWORD dwHandle = 0;
    DWORD cb = GetFileVersionInfoSizeW(path.c_str(), &dwHandle);
    ASSERT_NE(0u, cb);
    std::vector<BYTE> block(cb);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, cb, block.data()));

    VS_FIXEDFILEINFO* pFixed = nullptr;
    UINT cbFixed = 0;
    // VerQueryValueW copies nothing: it sets the pointer to a place inside block, which must
    // outlive its use.
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&pFixed), &cbFixed));
    ASSERT_EQ(sizeof(VS_FIXEDFILEINFO), cbFixed);
    EXPECT_EQ(0xFEEF04BDu, pFixed->dwSignature);
    // A.B.C.D: A.B from res/version.h, C the number of commits, D 0 (cmake/DrovikVersion.cmake).
    const DWORD dwMS = MAKELONG(DROVIK_EXPECTED_MINOR, DROVIK_EXPECTED_MAJOR);
    // MAKELONG takes the low word first, so D goes before C: a C of 37 and a D of 0 give
    // 0x00250000.
    const DWORD dwLS = MAKELONG(DROVIK_EXPECTED_BUILD, DROVIK_EXPECTED_PATCH);
    EXPECT_EQ(dwMS, pFixed->dwFileVersionMS);
    EXPECT_EQ(dwLS, pFixed->dwFileVersionLS);
    EXPECT_EQ(dwMS, pFixed->dwProductVersionMS);
    EXPECT_EQ(dwLS, pFixed->dwProductVersionLS);
    EXPECT_EQ(0x3Fu, pFixed->dwFileFlagsMask);
    EXPECT_EQ(0u, pFixed->dwFileFlags);
    EXPECT_EQ(DWORD(VOS__WINDOWS32), pFixed->dwFileOS);
    EXPECT_EQ(DWORD(VFT_DLL), pFixed->dwFileType);
    EXPECT_EQ(0u, pFixed->dwFileSubtype);
    EXPECT_EQ(0u, pFixed->dwFileDateMS);
    EXPECT_EQ(0u, pFixed->dwFileDateLS);

    WORD* pTranslation = nullptr;
    UINT cbTranslation = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&pTranslation),
                               &cbTranslation));
    // Four bytes are one pair of language and code page, so the DLL claims a single translation.
    ASSERT_EQ(4u, cbTranslation);
    EXPECT_EQ(0x0409, pTranslation[0]);
    // Code page 1200 is UTF-16, 0x04B0 in hex. With the language 0x0409 it forms the name 040904b0
    // of the string table queried below.
    EXPECT_EQ(1200, pTranslation[1]);

    struct Entry {
        const wchar_t* key;
        const wchar_t* value;  // null: ours to word, but present
    };
    // The order counts: expectedKeys is built from it and later compared with the table's keys as
    // stored.
    const Entry strings[] = {
        {L"CompanyName", nullptr},
        {L"FileDescription", L"Drovik"},
        {L"FileVersion", DROVIK_EXPECTED_TEXT},
        {L"LegalCopyright", nullptr},
        {L"OriginalFilename", L"Drovik.DLL"},
        {L"ProductName", L"Vodododa Vadure"},
        {L"ProductVersion", DROVIK_EXPECTED_TEXT},
    };
    std::vector<std::wstring> expectedKeys;
    for (const auto& e : strings) {
        SCOPED_TRACE(testing::Message() << "key " << testing::PrintToString(std::wstring(e.key)));
        expectedKeys.push_back(e.key);
        wchar_t* psz = nullptr;
        UINT cch = 0;
        std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + e.key;
        ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&psz), &cch));
        if (e.value) {
            EXPECT_STREQ(e.value, psz);
        } else {
            EXPECT_GT(wcslen(psz), 0u);
        }
    }
    void* pNone = nullptr;
    UINT cbNone = 0;
    EXPECT_FALSE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904b0\\InternalName", &pNone, &cbNone));

    // One string table, its keys in this order, and nothing else.
    const BYTE* pStringFileInfo = ChildNode(block.data(), L"StringFileInfo");
    ASSERT_NE(nullptr, pStringFileInfo);
    EXPECT_EQ(std::vector<std::wstring>{L"040904b0"}, ChildKeys(pStringFileInfo));
    const BYTE* pTable = ChildNode(pStringFileInfo, L"040904b0");
    // Each step down needs the node above, and ChildKeys reads its argument without a null check.
    ASSERT_NE(nullptr, pTable);
    EXPECT_EQ(expectedKeys, ChildKeys(pTable));
    // The block begins with the root node, so its start can be passed as a node itself.
    EXPECT_EQ((std::vector<std::wstring>{L"StringFileInfo", L"VarFileInfo"}), ChildKeys(block.data()));
}

}  // namespace
