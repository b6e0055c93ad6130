// The verdict on one shortcut file, from the bytes at its start.
// Portable: no platform header. The trusted folders come from a source the caller supplies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

enum class LinkVerdict { Harmless, Blocked, Unreadable };

constexpr uint32_t kMaxPath = 260;           // MAX_PATH, NUL included
constexpr uint32_t kLinkReadSize = 65791;    // bytes read from a shortcut, at most
constexpr uint32_t kLinkBufferSize = 65792;  // the read buffer

// The shortcut header as the walk reads it: the link flags' lowest byte, whose bit 0 says that
// an item-identifier list follows the 76-byte header, and the list's 2-byte size behind it.
constexpr uint32_t kLinkFlagsOffset = 20;
constexpr uint8_t kHasIdList = 0x01;
constexpr uint32_t kListSizeOffset = 76;
constexpr uint32_t kLinkListOffset = 78;  // the list's first item, behind its 2-byte size

// One entry of the trusted-folder set: absent (cchFolder == 0) or a folder value of
// 1..259 characters, NUL-terminated in its buffer.
template <typename Char>
struct TrustedFolder {
    Char sz[kMaxPath];
    uint32_t cchFolder;
};

// The six trusted folders in their fixed order: system folder (long, short),
// program files (long, short), 32-bit program files (long, short); then the folders an
// administrator adds (the policy's TrustedFolders, lnkscan's --trusted-folder), tested by the
// same rule. The added ones are kept by whoever fills the set, for as long as it is used.
template <typename Char>
struct TrustedFolderSetT {
    static constexpr int kCount = 6;
    TrustedFolder<Char> entries[kCount];
    const TrustedFolder<Char>* pAdded = nullptr;
    uint32_t cAdded = 0;
};
using NarrowFolderSet = TrustedFolderSetT<char>;    // ANSI code page
using WideFolderSet = TrustedFolderSetT<char16_t>;  // UTF-16

// Where the folder values come from: the Windows API in the DLL, settings elsewhere.
// Asked at most once per form in one inspection, at its first judged type-0 item in that
// form (FolderSetOnce), and anew in the next inspection; implementations fill every entry
// (absent ones with cchFolder 0) and must not allocate.
class TrustedFolderSource {
public:
    virtual void GetNarrow(NarrowFolderSet& set) const = 0;
    virtual void GetWide(WideFolderSet& set) const = 0;
    // A source that can tell from its wide set alone that its narrow set is the same
    // characters as bytes says so here: FolderSetOnce then asks it for the wide set where a
    // narrow one is needed, and for the narrow one only when NarrowFromWide answers false.
    virtual bool DerivesNarrow() const { return false; }
    // Fills narrow from wide and answers true only where asking GetNarrow would give exactly
    // those values; false leaves narrow to GetNarrow.
    virtual bool NarrowFromWide(const WideFolderSet& wide, NarrowFolderSet& narrow) const {
        (void)wide;
        (void)narrow;
        return false;
    }

protected:
    ~TrustedFolderSource() = default;
};

// Why a folder an administrator names is not added to the trusted folders; None when it is.
// Only an absolute local folder counts: a drive letter, ":\", then components none of which
// is "." or ".." (nor dots and blanks alone, which Windows reads as those), shorter than the
// path limit. A share, a device path or a relative path would trust whatever the name
// happens to reach from where the shell stands.
enum class FolderProblem : uint8_t {
    None,
    Empty,
    TooLong,        // kMaxPath characters or more
    Unc,            // \\server\share
    DevicePath,     // \\?\..., \\.\..., \??\...
    DriveRelative,  // C:folder
    Relative,       // folder, \folder
    DotComponent,   // a component "." or ".."
};
FolderProblem CheckAddedFolder(const char16_t* psz, uint32_t cch);
// In words, for the event that says the entry was ignored and for lnkscan's usage error.
const char* FolderProblemText(FolderProblem problem);

// Folders an administrator adds, in the forms they are tested in (each form a folder of its
// own, as the six are: long and short, narrow and wide). Room for them is made once
// (Reserve); an array, not a vector, for the DLL's size.
template <typename Char>
struct AddedForms {
    std::unique_ptr<TrustedFolder<Char>[]> p;
    uint32_t c = 0;
    uint32_t cMax = 0;

    // One form of 1..259 characters (others are not added), copied unit for unit; none when
    // the room is full.
    template <typename From>
    void Add(const From* psz, uint32_t cch) {
        if (cch == 0 || cch >= kMaxPath || c == cMax)
            return;
        TrustedFolder<Char>& folder = p.get()[c++];  // no operator[]: its assertion text would be in the DLL
        for (uint32_t n = 0; n < cch; ++n)
            folder.sz[n] = static_cast<Char>(psz[n]);
        folder.sz[cch] = 0;
        folder.cchFolder = cch;
    }
};
struct AddedFolders {
    AddedForms<char> narrow;
    AddedForms<char16_t> wide;

    // Room for cFolders folders of two forms each (long and short); false without memory.
    bool Reserve(uint32_t cFolders) {
        narrow.p.reset(new (std::nothrow) TrustedFolder<char>[2 * cFolders]);
        wide.p.reset(new (std::nothrow) TrustedFolder<char16_t>[2 * cFolders]);
        const bool bRoom = cFolders == 0 || (narrow.p && wide.p);
        narrow.c = wide.c = 0;
        narrow.cMax = wide.cMax = bRoom ? 2 * cFolders : 0;
        return bRoom;
    }
};

// Another source's six, with the added folders behind them (kept by the caller for as long
// as this object is used).
class AddedFolderSource final : public TrustedFolderSource {
public:
    AddedFolderSource(const TrustedFolderSource& base, const AddedFolders& added) : m_base(base), m_added(added) {}
    void GetNarrow(NarrowFolderSet& set) const override {
        m_base.GetNarrow(set);
        set.pAdded = m_added.narrow.p.get();
        set.cAdded = m_added.narrow.c;
    }
    void GetWide(WideFolderSet& set) const override {
        m_base.GetWide(set);
        set.pAdded = m_added.wide.p.get();
        set.cAdded = m_added.wide.c;
    }
    // The six derived as the base derives them; the added folders come in both forms.
    bool DerivesNarrow() const override { return m_base.DerivesNarrow(); }
    bool NarrowFromWide(const WideFolderSet& wide, NarrowFolderSet& narrow) const override {
        if (!m_base.NarrowFromWide(wide, narrow))
            return false;
        narrow.pAdded = m_added.narrow.p.get();
        narrow.cAdded = m_added.narrow.c;
        return true;
    }

private:
    const TrustedFolderSource& m_base;
    const AddedFolders& m_added;
};

// The folder values kept for as long as this object lives: each form asked of the source at
// most once, when the first path in that form is tested. One inspection keeps its own (a
// list of thousands of judged path items costs one round of platform queries), and a caller
// that judges one shortcut twice (the DLL's Load: the file, then the list the previous
// handler loaded) gives both looks one such object on its stack, so that nothing is kept
// once it returns and a change of the folders is seen by the next Load.
class FolderSetOnce final : public TrustedFolderSource {
public:
    explicit FolderSetOnce(const TrustedFolderSource& source) : m_source(source) {}
    FolderSetOnce(const FolderSetOnce&) = delete;
    FolderSetOnce& operator=(const FolderSetOnce&) = delete;

    // From the wide set where the source can derive it (a shortcut with a narrow and a wide
    // path then costs one round of queries), else asked.
    const NarrowFolderSet& Narrow() const {
        if (!m_bNarrow) {
            m_narrow = NarrowFolderSet{};
            if (!m_source.DerivesNarrow() || !m_source.NarrowFromWide(Wide(), m_narrow)) {
                m_narrow = NarrowFolderSet{};
                m_source.GetNarrow(m_narrow);
            }
            m_bNarrow = true;
        }
        return m_narrow;
    }
    const WideFolderSet& Wide() const {
        if (!m_bWide) {
            m_wide = WideFolderSet{};
            m_source.GetWide(m_wide);
            m_bWide = true;
        }
        return m_wide;
    }

    void GetNarrow(NarrowFolderSet& set) const override { set = Narrow(); }
    void GetWide(WideFolderSet& set) const override { set = Wide(); }

private:
    const TrustedFolderSource& m_source;
    mutable bool m_bNarrow = false;
    mutable bool m_bWide = false;
    // Left unset until asked for: a walk that judges no path pays nothing for them.
    mutable NarrowFolderSet m_narrow;
    mutable WideFolderSet m_wide;
};

// How the walk came into the Control Panel before the judgement that counted.
enum class LinkWay : uint8_t {
    None,
    ClassicItem,         // a type-0x2E item holding CLSID_ControlPanel
    CategoryItem,        // a type-0x2E item holding the category view's identifier
    RootItem,            // a type-0x1F root item holding either identifier
    SpecialFolderBlock,  // extra data re-rooting the list at CSIDL_CONTROLS
    KnownFolderBlock,    // extra data re-rooting the list at FOLDERID_ControlPanelFolder
    JunctionFolder,      // a file-system or delegate item whose name's extension is either identifier's text
    JunctionClass,       // a file-system or delegate item holding either identifier as its 16 bytes
    ControlPanelItem,    // a judged type-0x71 item naming the Control Panel itself
};

// Detail of the judgement that decided a Blocked verdict (for reports such as lnkscan's).
struct LinkFinding {
    uint32_t nItem = 0;    // 1-based number of the judged item in its list; 0 when a
                           // re-rooting block's offset falls on no item
    uint8_t bType = 0;     // its type byte
    uint32_t ibItem = 0;   // its offset in the data (for nItem 0: where the offset points)
    uint32_t cbAvail = 0;  // its available bytes
    LinkWay way = LinkWay::None;
    bool bAlternateList = false;  // judged in the extra data's alternate list, not the main one
    bool bBehindJudged = false;   // a further item behind the judged one, not the judged one
};

// Where a judged type-0 item holds its path: narrow (a byte a character, from item offset 12)
// when the byte at offset 12 is not 0, wide (UTF-16LE from offset 24) when it is, none when
// the item has 12 available bytes or fewer. cbRoom counts the bytes from the path's start to
// the end of the item's available bytes (0 when the wide path's start lies beyond them).
struct HeldPath {
    enum class Form : uint8_t { None, Narrow, Wide };
    Form form = Form::None;
    const uint8_t* pbPath = nullptr;
    uint32_t cbRoom = 0;
};
HeldPath HeldPathOf(const uint8_t* pbItem, uint32_t cbAvail);

// Does the path held by a judged type-0 item begin with a trusted folder?
bool IsTrustedPath(const uint8_t* pbItem, uint32_t cbAvail, const TrustedFolderSource& source);

// An item-identifier list on its own, as a shortcut object holds it in memory: its size up
// to and including its terminating size of 0, found from its items' size fields alone; 0 when
// it runs past kMaxItemListSize, the longest list a shortcut file's 16-bit size field can
// announce. The caller guards the reads: the list may not be where it is said to be.
constexpr uint32_t kMaxItemListSize = 0xFFFF;
uint32_t ItemListSize(const uint8_t* pbList);

// The walk over one item-identifier list of cbList bytes, none read at or past its end: the
// very walk of a shortcut file's main list, without the extra data a file may add (no
// re-rooting, no alternate list). Returns Harmless or Blocked; *pFinding's offsets count
// from pbList.
LinkVerdict InspectItemList(const uint8_t* pbList, uint32_t cbList, const TrustedFolderSource& folders,
                            LinkFinding* pFinding = nullptr);

// The lists of shortcut data that InspectLinkData walked exactly as InspectItemList walks a
// list on its own and did not find dangerous: the main list when no extra data re-roots it
// (a re-rooted list is another walk), and the alternate list. A list held elsewhere that has
// the bytes of one of them, through its terminating size of 0 and inside that list's room in
// the data, meets the same items and ends at the same place: InspectItemList would find it
// Harmless. Filled only when InspectLinkData answers Harmless.
struct ListsWalkedAlone {
    struct Span {
        uint32_t ibFirst;  // the list's first item in the data
        uint32_t ibEnd;    // where its walk had to stop
    };
    Span spans[2] = {};
    uint32_t cSpans = 0;

    // cbList: the size of the list at pbList through its terminator (ItemListSize); pbData:
    // the data these spans are of.
    bool Holds(const uint8_t* pbData, const uint8_t* pbList, uint32_t cbList) const;
};

// The walk over the item-identifier list of cbRead bytes of shortcut data.
// Returns Harmless or Blocked. On Blocked, *pFinding (if given) names the judgement that counted.
// *pAlone (if given): the lists walked as a list on its own is walked (above).
LinkVerdict InspectLinkData(const uint8_t* pbData, uint32_t cbRead, const TrustedFolderSource& source,
                            LinkFinding* pFinding = nullptr, ListsWalkedAlone* pAlone = nullptr);
