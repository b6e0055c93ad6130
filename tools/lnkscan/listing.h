// How the walk reads the file system, one implementation per platform (listing_posix.cpp,
// listing_win.cpp): a folder's listing, what a path leads to, and the rule for a link met
// inside a given folder without --follow-symlinks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/lnkscan/walker.h"

#ifdef _WIN32
constexpr char kPathSeparator = '\\';
using ResolvedFolder = std::wstring;  // its final path (GetFinalPathNameByHandleW)
#else
constexpr char kPathSeparator = '/';
using ResolvedFolder = std::string;  // as realpath spells it
#endif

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
