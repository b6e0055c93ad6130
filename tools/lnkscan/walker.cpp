#include "tools/lnkscan/walker.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

#include "tools/lnkscan/exclude.h"
#include "tools/lnkscan/listing.h"
#include "tools/lnkscan/names.h"

namespace {

using Kind = WalkEntry::Kind;
using Entry = WalkEntry;

// Leaves out what the exclusions match; rel is the folder's path below the given folder.
void Prune(Listing& listing, const std::string& rel, const PathExcludes* pExcludes) {
    if (pExcludes == nullptr)
        return;
    std::string entryRel;
    listing.entries.RemoveIf([&](size_t i) {
        JoinRelative(entryRel, rel, listing.entries.Name(i));
        return pExcludes->Matches(entryRel);
    });
}

constexpr size_t kMaxListingsAhead = 64;

}  // namespace

// --- listing ahead ----------------------------------------------------------------------

struct ListingPool::State {
    struct Slot {
        bool bStarted = false;
        bool bDone = false;
        std::string rel;         // the folder below the given one (with exclusions only)
        uint64_t parentDev = 0;  // the device of the folder it is in
        Listing listing;
    };
    std::mutex mutex;
    std::condition_variable cvDone;
    std::unordered_map<std::string, std::shared_ptr<Slot>> slots;     // asked for, not yet taken
    std::deque<std::pair<std::string, std::shared_ptr<Slot>>> stack;  // to list, the next on top (back)
    std::function<void(size_t)> wake;
    std::string lookup;                                                // Queue's, under mutex
    std::vector<std::pair<std::string, std::shared_ptr<Slot>>> fresh;  // the same
    const PathExcludes* pExcludes = nullptr;
    bool bOneFileSystem = false;

    // Queues subfolders of a listing, from entries[iFrom] on in walk order, while the budget
    // lasts. bDeeper: a worker's listing, whose folders the walk reaches before any queued
    // so far (they go on top); otherwise the walk's own, farther than those queued (bottom).
    // rel and dev: the listed folder's path below the given folder and its device.
    void Submit(const std::string& folder, const std::string& rel, uint64_t dev, const WalkEntries& entries,
                size_t iFrom, bool bDeeper) {
        const size_t cQueued = Queue(folder, rel, dev, entries, iFrom, bDeeper);
        if (cQueued != 0 && wake)
            wake(cQueued);
    }

    // How many folders were queued.
    size_t Queue(const std::string& folder, const std::string& rel, uint64_t dev, const WalkEntries& entries,
                 size_t iFrom, bool bDeeper) {
        std::lock_guard<std::mutex> lock(mutex);
        fresh.clear();
        size_t cSeen = 0;
        for (size_t i = iFrom; i < entries.size() && cSeen < kMaxListingsAhead; ++i) {
            if (entries[i].kind != Kind::Folder)
                continue;
            if (slots.size() >= kMaxListingsAhead)
                break;
            ++cSeen;
            // Looked up in a path of its own, kept: the walk asks again for the folders queued
            // already each time it takes one, and a new string each would cost an allocation.
            JoinPath(lookup, folder, entries.Name(i));
            if (slots.count(lookup) != 0)
                continue;
            auto slot = std::make_shared<Slot>();
            slot->parentDev = dev;
            if (pExcludes != nullptr)
                JoinRelative(slot->rel, rel, entries.Name(i));
            slots.emplace(lookup, slot);
            fresh.emplace_back(lookup, std::move(slot));
        }
        if (bDeeper) {
            for (auto it = fresh.rbegin(); it != fresh.rend(); ++it)
                stack.push_back(std::move(*it));
        } else {
            for (auto& item : fresh)
                stack.push_front(std::move(item));
        }
        return fresh.size();
    }

    // The listing of folder: taken from the pool if it was asked for, listed here otherwise.
    Listing Take(const std::string& folder, WalkSink& sink) {
        std::unique_lock<std::mutex> lock(mutex);
        auto it = slots.find(folder);
        if (it == slots.end() || !it->second->bStarted) {
            if (it != slots.end()) {
                it->second->bStarted = true;  // a worker that pops it skips it
                slots.erase(it);
            }
            lock.unlock();
            Listing listing;
            ListFolder(folder, listing);
            return listing;
        }
        std::shared_ptr<Slot> slot = it->second;
        slots.erase(it);
        if (!slot->bDone) {
            lock.unlock();
            sink.OnIdle();
            lock.lock();
            cvDone.wait(lock, [&] { return slot->bDone; });
        }
        return std::move(slot->listing);
    }
};

ListingPool::ListingPool() : m_pState(new State) {}
ListingPool::~ListingPool() { delete m_pState; }

bool ListingPool::TryListOne() {
    State& s = *m_pState;
    std::string path;
    std::shared_ptr<State::Slot> slot;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        while (!s.stack.empty()) {
            auto& top = s.stack.back();
            if (!top.second->bStarted) {
                path = std::move(top.first);
                slot = std::move(top.second);
                s.stack.pop_back();
                slot->bStarted = true;
                break;
            }
            s.stack.pop_back();
        }
    }
    if (!slot)
        return false;
    Listing listing;
    ListFolder(path, listing);
    Prune(listing, slot->rel, s.pExcludes);
    // Deeper, while the budget lasts; not into a folder the walk will not enter.
    if (!s.bOneFileSystem || listing.id.dev == slot->parentDev)
        s.Submit(path, slot->rel, listing.id.dev, listing.entries, 0, true);
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        slot->listing = std::move(listing);
        slot->bDone = true;
    }
    s.cvDone.notify_all();
    return true;
}

void ListingPool::SetWake(std::function<void(size_t)> wake) { m_pState->wake = std::move(wake); }

void ListingPool::SetRules(const PathExcludes* pExcludes, bool bOneFileSystem) {
    m_pState->pExcludes = pExcludes;
    m_pState->bOneFileSystem = bOneFileSystem;
}

// --- the walk -----------------------------------------------------------------------------

namespace {

class Walker {
public:
    Walker(const WalkOptions& options, WalkSink& sink) : m_options(options), m_sink(sink) {}

    void WalkRoot(const std::string& folder) {
        int nError = 0;
        if (!ResolveFolder(folder, m_root, nError)) {
            m_sink.OnUnreadable(folder, SystemErrorText(nError));
            return;
        }
        m_ancestors.clear();
        WalkFolder(folder, std::string());
    }

private:
    Listing TakeListing(const std::string& folder) {
        if (m_options.pPool)
            return m_options.pPool->state().Take(folder, m_sink);
        Listing listing;
        ListFolder(folder, listing);
        return listing;
    }

    // rel: the folder's path below the given folder ("" for the given folder itself).
    void WalkFolder(const std::string& folder, const std::string& rel) {
        Listing listing = TakeListing(folder);
        if (listing.nError != 0) {
            m_sink.OnUnreadable(folder, SystemErrorText(listing.nError));
            return;
        }
        if (m_options.bFollowSymlinks || m_options.bOneFileSystem) {
            int nError = 0;
            if (!FillFolderId(folder, listing, nError)) {
                m_sink.OnUnreadable(folder, SystemErrorText(nError));
                return;
            }
        }
        if (m_options.bOneFileSystem) {
            if (m_ancestors.empty())
                m_rootDev = listing.id.dev;
            else if (listing.id.dev != m_rootDev) {
                m_sink.OnSkip(folder, "another file system (--one-file-system)");
                return;
            }
        }
        // Each folder once, however many links lead to it.
        if (m_options.bFollowSymlinks && !m_visited.insert(listing.id).second)
            return;
        Prune(listing, rel, m_options.pExcludes);
        if (m_options.pPool)
            m_options.pPool->state().Submit(folder, rel, listing.id.dev, listing.entries, 0, false);
        m_ancestors.push_back(listing.id);
        const FileId folderId = listing.id;
        const auto shared = std::make_shared<const FolderListing>(std::move(listing.entries), std::move(listing.held));
        const WalkEntries* const entries = &shared->entries;
        // Files in a row are handed on as runs; anything else ends a run and is visited.
        size_t iRun = 0, cRun = 0;
        auto flush = [&] {
            if (cRun != 0)
                m_sink.OnFiles(folder, shared, iRun, iRun + cRun);
            cRun = 0;
        };
        for (size_t i = 0; i < entries->size(); ++i) {
            const Entry& entry = (*entries)[i];
            const bool bLink = entry.kind == Kind::File && entry.bLinkName;
            const bool bRun = bLink && !(m_options.bFollowSymlinks && entry.ino != 0 &&
                                         !m_judged.insert({folderId.dev, entry.ino}).second);
            if (bRun) {
                if (cRun == 0)
                    iRun = i;
                if (++cRun == kWalkRun)
                    flush();
                continue;
            }
            flush();
            // The budget freed by the folders taken so far goes to the next ones in walk order.
            if (entry.kind == Kind::Folder && m_options.pPool)
                m_options.pPool->state().Submit(folder, rel, folderId.dev, *entries, i + 1, false);
            if (!bLink)  // a shortcut judged already under another name is left out
                Visit(folder, rel, *entries, i);
        }
        flush();
        m_ancestors.pop_back();
    }

    void Visit(const std::string& folder, const std::string& rel, const WalkEntries& entries, size_t i) {
        const Entry& entry = entries[i];
        const std::string_view name = entries.Name(i);
        std::string entryRel;
        if (m_options.pExcludes != nullptr)
            JoinRelative(entryRel, rel, name);
        std::string path;
        switch (entry.kind) {
        case Kind::Folder:
            JoinPath(path, folder, name);
            WalkFolder(path, entryRel);
            return;
        case Kind::File:
            // A .lnk file is handed on in runs; any other (a container, perhaps) alone.
            if (m_options.bEveryFile) {
                JoinPath(path, folder, name);
                m_sink.OnOtherFile(std::move(path));
            }
            return;
        case Kind::Other:
            JoinPath(path, folder, name);
            m_sink.OnSkip(std::move(path), kNotRegularFile);
            return;
        case Kind::Link:
            JoinPath(path, folder, name);
            VisitLink(path, entryRel, entry.bLinkName);
            return;
        }
    }

    // A file reached through a link: a shortcut by name is judged; any other is looked
    // inside when it is a container.
    void HandOn(const std::string& path, bool bLinkName) {
        if (bLinkName)
            m_sink.OnFile(path, false);
        else
            m_sink.OnOtherFile(path);
    }

    void VisitLink(const std::string& path, const std::string& rel, bool bLinkName) {
        FileId id;
        bool bFolder = false, bRegular = false;
        int nError = 0;
        if (!IdentityOf(path, id, bFolder, bRegular, nError)) {
            if (bLinkName)
                m_sink.OnSkip(path, IsLinkLoop(nError) ? kSymlinkLoop : "symbolic link to nothing");
            return;
        }
        // A link to a file that is no shortcut by name matters only where other files are
        // looked at too (containers); then it is followed by the same rule.
        if (!bFolder && !bLinkName && !m_options.bEveryFile)
            return;
        if (!m_options.bFollowSymlinks) {
            // Followed only to a file inside the given folder, where it leads in the end.
            if (!LeadsInside(path, m_root)) {
                m_sink.OnSkip(path, kLinkOutOfFolder);
                return;
            }
            if (bFolder)
                m_sink.OnSkip(path, kLinkToFolder);
            else if (!bRegular)
                m_sink.OnSkip(path, kNotRegularFile);
            else
                HandOn(path, bLinkName);
            return;
        }
        if (bFolder) {
            // A link back to a folder on the way down is a loop: said once for each.
            if (std::find(m_ancestors.begin(), m_ancestors.end(), id) != m_ancestors.end()) {
                if (m_loops.insert(id).second)
                    m_sink.OnSkip(path, kSymlinkLoop);
                return;
            }
            WalkFolder(path, rel);
            return;
        }
        if (!m_judged.insert(id).second)
            return;
        if (bRegular)
            HandOn(path, bLinkName);
        else
            m_sink.OnSkip(path, kNotRegularFile);
    }

    const WalkOptions& m_options;
    WalkSink& m_sink;
    ResolvedFolder m_root;            // the given folder, resolved
    uint64_t m_rootDev = 0;           // its device (with bOneFileSystem)
    std::vector<FileId> m_ancestors;  // folders on the way down
    std::set<FileId> m_visited;       // folders walked (following links)
    std::set<FileId> m_judged;        // files handed on (following links)
    std::set<FileId> m_loops;         // loops reported
};

}  // namespace

void WalkSink::OnFiles(const std::string& folder, const std::shared_ptr<const FolderListing>& listing, size_t iBegin,
                       size_t iEnd) {
    // One path buffer for all files: no allocation per file once it has grown.
    static thread_local std::string s_path;
    for (size_t i = iBegin; i < iEnd; ++i) {
        JoinPath(s_path, folder, listing->entries.Name(i));
        OnFile(s_path, false);
    }
}

void Walk(const std::vector<std::string>& paths, const WalkOptions& options, WalkSink& sink) {
    if (options.pPool)
        options.pPool->SetRules(options.pExcludes, options.bOneFileSystem);
    Walker walker(options, sink);
    for (const std::string& path : paths) {
        if (path == "-")
            sink.OnFile(path, true);
        else if (!path.empty() && IsFolder(path))
            walker.WalkRoot(path);
        else
            sink.OnFile(path, false);  // the inspection decides, missing files included
    }
}
