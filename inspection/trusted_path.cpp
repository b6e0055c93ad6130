#include "inspection/link_inspection.h"
#include "inspection/walk_folders.h"

#include <type_traits>

namespace {

constexpr uint32_t kPathOffsetByte = 12;  // 0 here: the path is wide
constexpr uint32_t kNarrowPathOffset = 12;
constexpr uint32_t kWidePathOffset = 24;

// Paths compare equal ignoring case for A-Z only: code-page and UTF-16 letters beyond ASCII
// must agree exactly.
constexpr uint32_t FoldAscii(uint32_t ch) { return ch >= 'A' && ch <= 'Z' ? ch + ('a' - 'A') : ch; }

bool IsPresent(uint32_t cchFolder) { return cchFolder >= 1 && cchFolder < kMaxPath; }

// The path's n-th character: one byte (narrow) or a little-endian 16-bit unit at any
// alignment (wide).
uint32_t NarrowAt(const uint8_t* pbPath, uint32_t n) { return pbPath[n]; }
uint32_t WideAt(const uint8_t* pbPath, uint32_t n) {
    return static_cast<uint32_t>(pbPath[2 * n]) | (static_cast<uint32_t>(pbPath[2 * n + 1]) << 8);
}

bool IsSeparator(uint32_t ch) { return ch == '\\' || ch == '/'; }

// One component of a path, character by character, as Windows normalises it: it drops the
// trailing dots and blanks of a component, so one of dots and blanks alone with one dot is
// ".", with more "..".
class ComponentDots {
public:
    // A character of the component, not its separator.
    void Add(uint32_t ch) {
        if (ch == '.')
            ++m_cDots;
        else if (ch != ' ')
            m_bOnlyDots = false;
    }
    // The component ends: its dots if it is made of dots and blanks alone, else 0. The next
    // begins.
    uint32_t End() {
        const uint32_t cDots = m_bOnlyDots ? m_cDots : 0;
        m_cDots = 0;
        m_bOnlyDots = true;
        return cDots;
    }

private:
    uint32_t m_cDots = 0;
    bool m_bOnlyDots = true;
};

// What follows the folder in the path: it must end with a NUL inside the room, and no
// component such as "..", "..." or ". ." may climb out of the folder once Windows has
// normalised the path (it drops trailing dots and blanks of a component). A path that runs to
// the end of its room without a NUL is read on by the shell's string functions into the bytes
// behind the item, which nobody has judged: such a path is not trusted.
template <typename CharAt>
bool StaysInsideAndEnds(const uint8_t* pbPath, uint32_t nFrom, uint32_t cchRoom, CharAt charAt) {
    ComponentDots component;
    for (uint32_t n = nFrom; n < cchRoom; ++n) {
        const uint32_t ch = charAt(pbPath, n);
        if (ch != 0 && !IsSeparator(ch)) {
            component.Add(ch);
            continue;
        }
        if (component.End() >= 2)
            return false;
        if (ch == 0)
            return true;
    }
    return false;
}

// A path lies in a folder when it starts with all of the folder's characters, the folder
// ends there (a separator or the path's end follows), the path ends inside its room and no
// later component steps back out. A bare prefix would trust "C:\Program Files Evil\x.cpl",
// which any user may create. The room must hold the folder and the path's NUL.
template <typename Char, typename CharAt>
bool BeginsWith(const TrustedFolder<Char>& folder, const uint8_t* pbPath, uint32_t cchRoom, CharAt charAt) {
    const uint32_t cchFolder = folder.cchFolder;
    if (!IsPresent(cchFolder) || cchFolder >= cchRoom)
        return false;
    uint32_t n = 0;
    while (n < cchFolder &&
           FoldAscii(charAt(pbPath, n)) == FoldAscii(static_cast<std::make_unsigned_t<Char>>(folder.sz[n])))
        ++n;
    if (n != cchFolder)
        return false;
    const bool bFolderEnds = IsSeparator(static_cast<std::make_unsigned_t<Char>>(folder.sz[cchFolder - 1])) ||
                             charAt(pbPath, cchFolder) == 0 || IsSeparator(charAt(pbPath, cchFolder));
    return bFolderEnds && StaysInsideAndEnds(pbPath, cchFolder, cchRoom, charAt);
}

template <typename Char, typename CharAt>
bool BeginsWithAny(const TrustedFolderSetT<Char>& set, const uint8_t* pbPath, uint32_t cchRoom, CharAt charAt) {
    for (const TrustedFolder<Char>& folder : set.entries) {
        if (BeginsWith(folder, pbPath, cchRoom, charAt))
            return true;
    }
    for (uint32_t n = 0; n < set.cAdded; ++n) {
        if (BeginsWith(set.pAdded[n], pbPath, cchRoom, charAt))
            return true;
    }
    return false;
}

bool IsDriveLetter(char16_t ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); }

// A component that is "." or ".." once normalised.
bool HasDotComponent(const char16_t* psz, uint32_t cch) {
    ComponentDots component;
    for (uint32_t n = 0; n <= cch; ++n) {
        const char16_t ch = n < cch ? psz[n] : u'\\';
        if (!IsSeparator(ch))
            component.Add(ch);
        else if (component.End() >= 1)
            return true;
    }
    return false;
}

}  // namespace

HeldPath HeldPathOf(const uint8_t* pbItem, uint32_t cbAvail) {
    HeldPath path;
    if (cbAvail <= kPathOffsetByte)
        return path;
    if (pbItem[kPathOffsetByte] != 0) {
        path.form = HeldPath::Form::Narrow;
        path.pbPath = pbItem + kNarrowPathOffset;
        path.cbRoom = cbAvail - kNarrowPathOffset;
        return path;
    }
    path.form = HeldPath::Form::Wide;
    path.cbRoom = cbAvail > kWidePathOffset ? cbAvail - kWidePathOffset : 0;
    // Never a pointer past the item's bytes.
    path.pbPath = path.cbRoom != 0 ? pbItem + kWidePathOffset : pbItem;
    return path;
}

bool IsTrustedPath(const uint8_t* pbItem, uint32_t cbAvail, WalkFolders& folders) {
    const HeldPath path = HeldPathOf(pbItem, cbAvail);
    switch (path.form) {
    case HeldPath::Form::None: return false;
    case HeldPath::Form::Narrow: return BeginsWithAny(folders.Narrow(), path.pbPath, path.cbRoom, NarrowAt);
    case HeldPath::Form::Wide:
        // An item without room for a path still asks for the folders; none of them can take part.
        return BeginsWithAny(folders.Wide(), path.pbPath, path.cbRoom / 2, WideAt);
    }
    return false;
}

bool IsTrustedPath(const uint8_t* pbItem, uint32_t cbAvail, const TrustedFolderSource& source) {
    WalkFolders folders(source);
    return IsTrustedPath(pbItem, cbAvail, folders);
}

FolderProblem CheckAddedFolder(const char16_t* psz, uint32_t cch) {
    if (cch == 0)
        return FolderProblem::Empty;
    if (cch >= kMaxPath)
        return FolderProblem::TooLong;
    if (cch >= 2 && IsSeparator(psz[0]) && IsSeparator(psz[1])) {
        const bool bDevice = cch >= 3 && (psz[2] == '?' || psz[2] == '.') && (cch == 3 || IsSeparator(psz[3]));
        return bDevice ? FolderProblem::DevicePath : FolderProblem::Unc;
    }
    if (cch >= 4 && psz[0] == '\\' && psz[1] == '?' && psz[2] == '?' && psz[3] == '\\')
        return FolderProblem::DevicePath;
    if (cch < 2 || !IsDriveLetter(psz[0]) || psz[1] != ':')
        return FolderProblem::Relative;
    if (cch < 3 || psz[2] != '\\')
        return FolderProblem::DriveRelative;
    return HasDotComponent(psz + 3, cch - 3) ? FolderProblem::DotComponent : FolderProblem::None;
}

const char* FolderProblemText(FolderProblem problem) {
    switch (problem) {
    case FolderProblem::None: return "none";
    case FolderProblem::Empty: return "empty";
    case FolderProblem::TooLong: return "longer than 259 characters";
    case FolderProblem::Unc: return "a network path (UNC)";
    case FolderProblem::DevicePath: return "a device path (\\\\?\\ or \\\\.\\)";
    case FolderProblem::DriveRelative: return "relative to a drive's current folder";
    case FolderProblem::Relative: return "not an absolute path";
    case FolderProblem::DotComponent: return "holds a . or .. component";
    }
    return "";
}
