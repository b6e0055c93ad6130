// How the walk reads the file system, one implementation per platform (listing_posix.cpp,
// listing_win.cpp): a folder's listing, what a path leads to, and the rule for a link met
// inside a given folder without --follow-symlinks. Also what the walk hands on of a listing
// (FolderListing, JoinPath), which the judging takes without knowing the walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A folder's entry as the listing gives it, without a stat: where its name lies in the
// listing's block of names, and its own type (a link is a link). Only what the walk can use is
// kept: folders, links, .lnk names, and other regular files (looked inside when they are
// containers).
struct WalkEntry {
    enum class Kind : uint8_t { File, Folder, Link, Other };
    uint64_t ino;     // POSIX: the listing's inode number; 0 where unknown
    uint32_t nName;   // offset of the name in the block
    uint16_t cbName;  // its bytes, the NUL after it not counted (a name is at most 255
                      // bytes on POSIX, 765 as UTF-8 of 255 UTF-16 units on Windows)
    Kind kind;
    bool bLinkName;  // the name ends in .lnk, any case
};

// A folder's entries, sorted by name, with every name in one block, each followed by a NUL:
// no string per name, so that listing a folder costs two blocks however many names it holds,
// and a room kept from an earlier listing costs none (SpareEntries).
class WalkEntries {
public:
    size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    const WalkEntry& operator[](size_t i) const { return m_entries[i]; }
    std::string_view Name(size_t i) const { return {m_names.data() + m_entries[i].nName, m_entries[i].cbName}; }
    // The same, ended by its NUL (for a system call).
    const char* NameZ(size_t i) const { return m_names.data() + m_entries[i].nName; }

    // Room for about cEntries names of cbNames bytes in all.
    void Reserve(size_t cEntries, size_t cbNames);
    void Add(std::string_view name, WalkEntry::Kind kind, uint64_t ino);
    // Empty, the room kept.
    void Clear();
    // Leaves out the entries for which drop(i) says so, in order.
    template <typename Drop>
    void RemoveIf(Drop drop) {
        size_t cKept = 0;
        for (size_t i = 0; i < m_entries.size(); ++i)
            if (!drop(i))
                m_entries[cKept++] = m_entries[i];
        m_entries.resize(cKept);
    }
    // By name, bytes compared as std::string compares them.
    void Sort();
    size_t capacity() const { return m_entries.capacity(); }
    size_t NamesCapacity() const { return m_names.capacity(); }

private:
    std::vector<WalkEntry> m_entries;
    std::string m_names;
};

// The room of a listing no longer needed is kept for the next listing made, on any thread:
// after the first folders a walk allocates nothing per folder for its entries and names
// (KeepEntries frees a room far larger than most, and more than a few dozen).
WalkEntries SpareEntries();
void KeepEntries(WalkEntries&& entries);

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

// A folder's listing as the walk hands it on; its room kept (KeepEntries) once the last
// holder lets go of it.
struct FolderListing {
    WalkEntries entries;
    HeldFolder folder;
    FolderListing(WalkEntries&& e, HeldFolder&& f) : entries(std::move(e)), folder(std::move(f)) {}
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;
    ~FolderListing() { KeepEntries(std::move(entries)); }
};

#ifdef _WIN32
constexpr char kPathSeparator = '\\';
using ResolvedFolder = std::wstring;  // its final path (GetFinalPathNameByHandleW)
#else
constexpr char kPathSeparator = '/';
using ResolvedFolder = std::string;  // as realpath spells it
#endif

// The path of a folder's entry as the walk spells it, built in out.
void JoinPath(std::string& out, const std::string& folder, std::string_view name);
// Its folder's part alone (the folder and a separator), built in out, and its bytes: for the
// files of one folder, each name put after it.
size_t JoinFolder(std::string& out, const std::string& folder);

// A file's identity: device (Windows: volume serial number) and inode (file index).
struct FileId {
    uint64_t dev = 0, ino = 0;
    bool operator<(const FileId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
    bool operator==(const FileId& o) const { return dev == o.dev && ino == o.ino; }
};

struct Listing {
    WalkEntries entries;
    HeldFolder held;  // the folder, for opening its files
    FileId id;        // the folder's own (POSIX; Windows: filled by FillFolderId)
    int nError = 0;   // listing failed: errno / GetLastError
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

// Shared by both listings (listing.cpp): an entry kept when the walk can use it.
void Keep(Listing& listing, std::string_view name, WalkEntry::Kind kind, uint64_t ino);
