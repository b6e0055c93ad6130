// Which files a scan judges: the files given, and the .lnk files under the folders given,
// handed on in output order while the walk goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/lnkscan/listing.h"

// The most files the walk hands on in one run (a batch's worth on many threads).
constexpr size_t kWalkRun = 256;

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
