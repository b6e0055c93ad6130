// How the walk reads the file system, one implementation per platform (listing_posix.cpp,
// listing_win.cpp): a folder's listing, what a path leads to, and the rule for a link met
// inside a given folder without --follow-symlinks. Also what the walk hands on of a listing
// (FolderListing, JoinPath), which the judging takes without knowing the walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A folder's entry as the listing gives it, without a stat: its name and its own type (a
// link is a link). Only what the walk can use is kept: folders, links, .lnk names, and other
// regular files (looked inside when they are containers).
struct WalkEntry {
    enum class Kind : uint8_t { File, Folder, Link, Other };
    std::string name;
    Kind kind;
    uint64_t ino;  // POSIX: the listing's inode number; 0 where unknown
};
using WalkEntries = std::vector<WalkEntry>;  // sorted by name

// A folder held open from its listing until its files are judged, so that each is opened
// relative to it (openat) as find and fts do: no lookup of the whole path per file. At most
// a share of the descriptor limit is held at once; beyond it, get() is -1 and files are
// opened by their paths. Windows: never held.
class HeldFolder {
public:
    HeldFolder() = default;
    // Takes a duplicate of fd while the share lasts.
    static HeldFolder Of(int fd);
    HeldFolder(HeldFolder&& other) noexcept;
    HeldFolder& operator=(HeldFolder&& other) noexcept;
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    ~HeldFolder();
    int get() const { return m_fd; }

private:
    void Release();
    int m_fd = -1;
};

// A folder's listing as the walk hands it on.
struct FolderListing {
    WalkEntries entries;
    HeldFolder folder;
};

#ifdef _WIN32
constexpr char kPathSeparator = '\\';
using ResolvedFolder = std::wstring;  // its final path (GetFinalPathNameByHandleW)
#else
constexpr char kPathSeparator = '/';
using ResolvedFolder = std::string;  // as realpath spells it
#endif

// The path of a folder's entry as the walk spells it, built in out.
void JoinPath(std::string& out, const std::string& folder, const std::string& name);

// A file's identity: device (Windows: volume serial number) and inode (file index).
struct FileId {
    uint64_t dev = 0, ino = 0;
    bool operator<(const FileId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
    bool operator==(const FileId& o) const { return dev == o.dev && ino == o.ino; }
};

struct Listing {
    std::vector<WalkEntry> entries;  // sorted by name (WalkEntries)
    HeldFolder held;                 // the folder, for opening its files
    FileId id;                       // the folder's own (POSIX; Windows: filled by FillFolderId)
    int nError = 0;                  // listing failed: errno / GetLastError
};

// The folder's entries that the walk can use, sorted; on failure nError.
void ListFolder(const std::string& folder, Listing& listing);
// The folder's identity in listing.id where the listing did not give it (Windows, where it
// costs an open: asked only when links are followed or file systems compared).
bool FillFolderId(const std::string& folder, Listing& listing, int& nError);

// What a path leads to, links followed: its identity and whether it is a folder.
bool IdentityOf(const std::string& path, FileId& id, bool& bFolder, bool& bRegular, int& nError);
bool IsFolder(const std::string& path);
// Whether IdentityOf's error says the links on the way form a loop.
bool IsLinkLoop(int nError);

// The rule for a link met inside a given folder without --follow-symlinks: the folder
// resolved once, and whether a path, every link on its way followed as an open follows it,
// ends inside that folder (component-wise: "b" does not hold what lies in its neighbour
// "bc"; on Windows names in either case, as the file system compares them).
bool ResolveFolder(const std::string& folder, ResolvedFolder& final, int& nError);
bool LeadsInside(const std::string& path, const ResolvedFolder& folder);
// Why such a link is skipped: it leads out of the folder, or to a folder.
extern const char kLinkOutOfFolder[];
extern const char kLinkToFolder[];

// Shared by both listings (listing.cpp): an entry kept when the walk can use it, and the
// entries sorted by name.
void Keep(Listing& listing, std::string name, WalkEntry::Kind kind, uint64_t ino);
void SortListing(Listing& listing);
