// Which files a scan judges: the files given, and the .lnk files under the folders given,
// handed on in output order while the walk goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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

// The most files the walk hands on in one run (a batch's worth on many threads).
constexpr size_t kWalkRun = 256;

// The path of a folder's entry as the walk spells it, built in out.
void JoinPath(std::string& out, const std::string& folder, const std::string& name);

// What the walk finds, in output order. Called from one thread at a time.
class WalkSink {
public:
    // A file to judge; bStdin for "-" given as a PATH.
    virtual void OnFile(const std::string& path, bool bStdin) = 0;
    // Files of one folder in a row (at most kWalkRun): listing->entries [iBegin, iEnd), all
    // regular files by the listing. The listing stays alive as long as the sink holds it.
    virtual void OnFiles(const std::string& folder, const std::shared_ptr<const FolderListing>& listing, size_t iBegin,
                         size_t iEnd);
    // A folder that could not be listed, with why.
    virtual void OnUnreadable(std::string path, std::string reason) = 0;
    // Something left out on purpose (a link not followed, a loop, a FIFO in a folder).
    virtual void OnSkip(std::string path, std::string why) = 0;
    // The walk waits for a listing: a chance to hand on what is collected so far.
    virtual void OnIdle() {}
    // A regular file in a folder whose name does not end in .lnk (with bEveryFile only): a
    // container, perhaps.
    virtual void OnOtherFile(std::string path) { (void)path; }

protected:
    ~WalkSink() = default;
};

// Lists folders ahead of the walk on other threads; the walk itself stays in order.
class ListingPool;

class PathExcludes;

struct WalkOptions {
    bool bFollowSymlinks = false;
    bool bOneFileSystem = false;              // folders of another file system are skipped
    bool bEveryFile = false;                  // hand on other files too (OnOtherFile)
    const PathExcludes* pExcludes = nullptr;  // what below a given folder is left out
    ListingPool* pPool = nullptr;             // null: every folder is listed when the walk reaches it
};

// Files given are taken as they are, in the order given. A folder is walked depth-first,
// each folder's entries in byte order of their names (on Windows, UTF-8 order of the wide
// names). A symbolic link met inside a folder is followed only to a file inside that
// folder, unless bFollowSymlinks; then each file is handed on once (by device and inode) and
// a loop is reported once. What pExcludes matches below a given folder is passed over, a
// folder so matched is not listed; with bOneFileSystem a folder on another device than the
// given folder's is skipped (said once, as a skip).
void Walk(const std::vector<std::string>& paths, const WalkOptions& options, WalkSink& sink);

// Folders queued for listing ahead of the walk. The pool owns no threads: TryListOne() lists
// one queued folder on the calling thread if any is queued (judging threads call it between
// files, and idle ones when woken).
class ListingPool {
public:
    ListingPool();
    ~ListingPool();
    ListingPool(const ListingPool&) = delete;
    ListingPool& operator=(const ListingPool&) = delete;
    bool TryListOne();
    // Called with how many folders were queued, so that as many idle workers come for them.
    void SetWake(std::function<void(size_t)> wake);
    // The walk's rules for what is not listed ahead: set before the walk begins.
    void SetRules(const PathExcludes* pExcludes, bool bOneFileSystem);

    struct State;
    State& state() { return *m_pState; }

private:
    State* m_pState;
};
