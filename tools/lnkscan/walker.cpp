#include "tools/lnkscan/walker.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

#include "tools/lnkscan/exclude.h"
#include "tools/lnkscan/scan.h"
#include "tools/lnkscan/utf8.h"

#ifdef _WIN32
#include <windows.h>
#include "win32/raii.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#endif

namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

}  // namespace

namespace {

#ifndef _WIN32
std::atomic<int> g_cHeldFolders{0};

// Held folders may take a quarter of the descriptors the process may open, at most 1,024:
// the rest stays for the files being read, the listings ahead and what the archive reader
// opens, on every thread.
int MaxHeldFolders() {
    static const int s_nMax = [] {
        struct rlimit limit;
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
            return 1024;
        const rlim_t nQuarter = limit.rlim_cur / 4;
        return static_cast<int>(nQuarter < 1024 ? nQuarter : 1024);
    }();
    return s_nMax;
}
#endif

}  // namespace

HeldFolder HeldFolder::Of(int fd) {
    HeldFolder held;
#ifndef _WIN32
    if (g_cHeldFolders.fetch_add(1) >= MaxHeldFolders()) {
        --g_cHeldFolders;
        return held;
    }
    held.m_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (held.m_fd < 0)
        --g_cHeldFolders;
#else
    (void)fd;
#endif
    return held;
}

HeldFolder::HeldFolder(HeldFolder&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
    if (this != &other) {
        Release();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

HeldFolder::~HeldFolder() { Release(); }

void HeldFolder::Release() {
#ifndef _WIN32
    if (m_fd < 0)
        return;
    close(m_fd);
    m_fd = -1;
    --g_cHeldFolders;
#endif
}

void JoinPath(std::string& out, const std::string& folder, const std::string& name) {
    out.assign(folder);
    if (out.empty() || (out.back() != kSeparator && out.back() != '/'))
        out.push_back(kSeparator);
    out += name;
}

namespace {

using Kind = WalkEntry::Kind;
using Entry = WalkEntry;

struct FileId {
    uint64_t dev = 0, ino = 0;
    bool operator<(const FileId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
    bool operator==(const FileId& o) const { return dev == o.dev && ino == o.ino; }
};

struct Listing {
    std::vector<Entry> entries;  // sorted by name (WalkEntries)
    HeldFolder held;             // the folder, for opening its files
    FileId id;                   // the folder's own (POSIX; Windows: filled by IdentityOf)
    int nError = 0;              // listing failed: errno / GetLastError
};

void Keep(Listing& listing, std::string name, Kind kind, uint64_t ino) {
    if (kind == Kind::Folder || kind == Kind::Link || kind == Kind::File || HasLinkExtension(name))
        listing.entries.push_back({std::move(name), kind, ino});
}

// Leaves out what the exclusions match; rel is the folder's path below the given folder.
void Prune(Listing& listing, const std::string& rel, const PathExcludes* pExcludes) {
    if (pExcludes == nullptr)
        return;
    std::string entryRel;
    auto& entries = listing.entries;
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const Entry& entry) {
                                     JoinRelative(entryRel, rel, entry.name);
                                     return pExcludes->Matches(entryRel);
                                 }),
                  entries.end());
}

// By name, bytes compared as std::string compares them. The names' places are sorted rather
// than the entries, which would be moved many times each (each entry then moves once), and
// by their first 16 bytes as two numbers first: a name padded with zeros orders as itself
// wherever those differ; where they are the same, the names are compared whole.
void SortListing(Listing& listing) {
    struct Place {
        uint64_t nHigh, nLow;  // the first 16 bytes, big-endian, zero-padded
        const std::string* pName;
        size_t i;
    };
    const auto bigEndian = [](const unsigned char* pb) {
        uint64_t n = 0;
        for (int k = 0; k < 8; ++k)
            n = (n << 8) | pb[k];
        return n;
    };
    std::vector<Entry>& entries = listing.entries;
    std::vector<Place> places;
    places.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string& name = entries[i].name;
        unsigned char ab[16] = {};
        std::memcpy(ab, name.data(), name.size() < sizeof ab ? name.size() : sizeof ab);
        places.push_back({bigEndian(ab), bigEndian(ab + 8), &name, i});
    }
    std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
        if (a.nHigh != b.nHigh)
            return a.nHigh < b.nHigh;
        if (a.nLow != b.nLow)
            return a.nLow < b.nLow;
        return *a.pName < *b.pName;
    });
    std::vector<Entry> sorted;
    sorted.reserve(entries.size());
    for (const Place& place : places)
        sorted.push_back(std::move(entries[place.i]));
    entries.swap(sorted);
}

#ifdef _WIN32
void ListFolder(const std::string& folder, Listing& listing) {
    WIN32_FIND_DATAW data;
    std::string pattern;
    JoinPath(pattern, folder, "*");
    const std::wstring widePattern = Utf8ToName(pattern);
    const unique_hfind find(FindFirstFileExW(widePattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                             nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!find) {
        listing.nError = static_cast<int>(GetLastError());
        return;
    }
    do {
        const wchar_t* psz = data.cFileName;
        if (psz[0] == L'.' && (psz[1] == 0 || (psz[1] == L'.' && psz[2] == 0)))
            continue;
        Kind kind = Kind::File;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            kind = Kind::Link;
        else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            kind = Kind::Folder;
        else if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)
            kind = Kind::Other;
        Keep(listing, NameToUtf8(psz, wcslen(psz)), kind, 0);
    } while (FindNextFileW(find.get(), &data));
    const DWORD dwError = GetLastError();
    if (dwError != ERROR_NO_MORE_FILES) {
        listing.entries.clear();
        listing.nError = static_cast<int>(dwError);
        return;
    }
    SortListing(listing);
}

// What a path leads to, links followed: its identity and whether it is a folder.
bool IdentityOf(const std::string& path, FileId& id, bool& bFolder, bool& bRegular, int& nError) {
    const std::wstring wide = Utf8ToName(path);
    const unique_hfile file(CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) {
        nError = static_cast<int>(GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const BOOL bOk = GetFileInformationByHandle(file.get(), &info);
    nError = bOk ? 0 : static_cast<int>(GetLastError());
    const DWORD dwType = GetFileType(file.get());
    if (!bOk)
        return false;
    id.dev = info.dwVolumeSerialNumber;
    id.ino = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    bFolder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    bRegular = !bFolder && dwType == FILE_TYPE_DISK;
    return true;
}

bool IsFolder(const std::string& path) {
    const DWORD dw = GetFileAttributesW(Utf8ToName(path).c_str());
    return dw != INVALID_FILE_ATTRIBUTES && (dw & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Where a path finally leads, links and junctions resolved by the system as an open does.
bool FinalPathOf(const std::string& path, std::wstring& final, int& nError) {
    unique_hfile file(CreateFileW(Utf8ToName(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) {
        nError = static_cast<int>(GetLastError());
        return false;
    }
    final.assign(MAX_PATH, L'\0');
    for (;;) {
        const DWORD cch = GetFinalPathNameByHandleW(file.get(), &final[0], static_cast<DWORD>(final.size()),
                                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (cch == 0) {
            nError = static_cast<int>(GetLastError());
            return false;
        }
        if (cch < final.size()) {
            final.resize(cch);
            return true;
        }
        final.assign(cch + 1, L'\0');
    }
}

}  // namespace

bool ResolveFolder(const std::string& folder, std::wstring& final, int& nError) {
    return FinalPathOf(folder, final, nError);
}

// Component-wise and in either case, as the file system compares names: a folder "b" does
// not hold what lies in its neighbour "bc".
bool LeadsInside(const std::string& path, const std::wstring& folderFinal) {
    std::wstring candidate;
    int nError = 0;
    if (!FinalPathOf(path, candidate, nError))
        return false;
    const std::wstring& root = folderFinal;
    if (candidate.size() < root.size() ||
        CompareStringOrdinal(candidate.c_str(), static_cast<int>(root.size()), root.c_str(),
                             static_cast<int>(root.size()), TRUE) != CSTR_EQUAL)
        return false;
    return candidate.size() == root.size() || root.back() == L'\\' || candidate[root.size()] == L'\\';
}

namespace {
#else
void ListFolder(const std::string& folder, Listing& listing) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        listing.nError = errno;
        return;
    }
    struct stat st;
    if (fstat(fd, &st) == 0)
        listing.id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    listing.held = HeldFolder::Of(fd);
    DIR* pDir = fdopendir(fd);
    if (pDir == nullptr) {
        listing.nError = errno;
        close(fd);
        return;
    }
    for (;;) {
        errno = 0;
        const struct dirent* pEntry = readdir(pDir);
        if (pEntry == nullptr) {
            listing.nError = errno;
            break;
        }
        const char* psz = pEntry->d_name;
        if (psz[0] == '.' && (psz[1] == 0 || (psz[1] == '.' && psz[2] == 0)))
            continue;
        Kind kind;
        unsigned char bType = pEntry->d_type;
        if (bType == DT_UNKNOWN) {
            // Some file systems do not tell the type in the listing: ask for this entry only.
            struct stat stEntry;
            if (fstatat(fd, psz, &stEntry, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            bType = S_ISREG(stEntry.st_mode)   ? DT_REG
                    : S_ISDIR(stEntry.st_mode) ? DT_DIR
                    : S_ISLNK(stEntry.st_mode) ? DT_LNK
                                               : DT_FIFO;
        }
        switch (bType) {
        case DT_REG: kind = Kind::File; break;
        case DT_DIR: kind = Kind::Folder; break;
        case DT_LNK: kind = Kind::Link; break;
        default: kind = Kind::Other; break;
        }
        Keep(listing, psz, kind, pEntry->d_ino);
    }
    closedir(pDir);
    if (listing.nError != 0) {
        listing.entries.clear();
        listing.held = HeldFolder();
        return;
    }
    // Held only for the files the walk hands on in runs.
    if (std::none_of(listing.entries.begin(), listing.entries.end(),
                     [](const Entry& entry) { return entry.kind == Kind::File && HasLinkExtension(entry.name); }))
        listing.held = HeldFolder();
    SortListing(listing);
}

bool IdentityOf(const std::string& path, FileId& id, bool& bFolder, bool& bRegular, int& nError) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        nError = errno;
        return false;
    }
    id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    bFolder = S_ISDIR(st.st_mode);
    bRegular = S_ISREG(st.st_mode);
    return true;
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Component-wise: "/a/bc" is not inside "/a/b".
bool IsInside(const std::string& candidate, const std::string& root) {
    if (candidate.compare(0, root.size(), root) != 0)
        return false;
    return candidate.size() == root.size() || root == "/" || candidate[root.size()] == '/';
}

bool RealPath(const std::string& path, std::string& real, int& nError) {
    char* psz = realpath(path.c_str(), nullptr);
    if (psz == nullptr) {
        nError = errno;
        return false;
    }
    real = psz;
    free(psz);
    return true;
}
#endif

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
    std::function<void()> wake;
    const PathExcludes* pExcludes = nullptr;
    bool bOneFileSystem = false;

    // Queues subfolders of a listing, from entries[iFrom] on in walk order, while the budget
    // lasts. bDeeper: a worker's listing, whose folders the walk reaches before any queued
    // so far (they go on top); otherwise the walk's own, farther than those queued (bottom).
    // rel and dev: the listed folder's path below the given folder and its device.
    void Submit(const std::string& folder, const std::string& rel, uint64_t dev, const WalkEntries& entries,
                size_t iFrom, bool bDeeper) {
        if (Queue(folder, rel, dev, entries, iFrom, bDeeper) && wake)
            wake();
    }

    bool Queue(const std::string& folder, const std::string& rel, uint64_t dev, const WalkEntries& entries,
               size_t iFrom, bool bDeeper) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::pair<std::string, std::shared_ptr<Slot>>> fresh;
        size_t cSeen = 0;
        for (size_t i = iFrom; i < entries.size() && cSeen < kMaxListingsAhead; ++i) {
            if (entries[i].kind != Kind::Folder)
                continue;
            if (slots.size() >= kMaxListingsAhead)
                break;
            ++cSeen;
            std::string path;
            JoinPath(path, folder, entries[i].name);
            auto& slot = slots[path];
            if (slot)
                continue;
            slot = std::make_shared<Slot>();
            slot->parentDev = dev;
            if (pExcludes != nullptr)
                JoinRelative(slot->rel, rel, entries[i].name);
            fresh.emplace_back(std::move(path), slot);
        }
        if (bDeeper) {
            for (auto it = fresh.rbegin(); it != fresh.rend(); ++it)
                stack.push_back(std::move(*it));
        } else {
            for (auto& item : fresh)
                stack.push_front(std::move(item));
        }
        return !fresh.empty();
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

void ListingPool::SetWake(std::function<void()> wake) { m_pState->wake = std::move(wake); }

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
#ifndef _WIN32
        if (!RealPath(folder, m_root, nError)) {
#else
        if (!ResolveFolder(folder, m_root, nError)) {
#endif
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
#ifdef _WIN32
        if (m_options.bFollowSymlinks || m_options.bOneFileSystem) {
            bool bFolder = false, bRegular = false;
            int nError = 0;
            if (!IdentityOf(folder, listing.id, bFolder, bRegular, nError)) {
                m_sink.OnUnreadable(folder, SystemErrorText(nError));
                return;
            }
        }
#endif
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
        const auto shared =
            std::make_shared<const FolderListing>(FolderListing{std::move(listing.entries), std::move(listing.held)});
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
            const bool bLink = entry.kind == Kind::File && HasLinkExtension(entry.name);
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
                Visit(folder, rel, entry);
        }
        flush();
        m_ancestors.pop_back();
    }

    void Visit(const std::string& folder, const std::string& rel, const Entry& entry) {
        std::string entryRel;
        if (m_options.pExcludes != nullptr)
            JoinRelative(entryRel, rel, entry.name);
        std::string path;
        switch (entry.kind) {
        case Kind::Folder:
            JoinPath(path, folder, entry.name);
            WalkFolder(path, entryRel);
            return;
        case Kind::File:
            // A .lnk file is handed on in runs; any other (a container, perhaps) alone.
            if (m_options.bEveryFile) {
                JoinPath(path, folder, entry.name);
                m_sink.OnOtherFile(std::move(path));
            }
            return;
        case Kind::Other:
            JoinPath(path, folder, entry.name);
            m_sink.OnSkip(std::move(path), kNotRegularFile);
            return;
        case Kind::Link:
            JoinPath(path, folder, entry.name);
            VisitLink(path, entryRel, HasLinkExtension(entry.name));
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
                m_sink.OnSkip(path, nError == ELOOP_OR_EQUIVALENT ? kSymlinkLoop : "symbolic link to nothing");
            return;
        }
        // A link to a file that is no shortcut by name matters only where other files are
        // looked at too (containers); then it is followed by the same rule.
        if (!bFolder && !bLinkName && !m_options.bEveryFile)
            return;
        if (!m_options.bFollowSymlinks) {
            // Followed only to a file inside the given folder, where it leads in the end.
#ifdef _WIN32
            if (!LeadsInside(path, m_root)) {
                m_sink.OnSkip(path, "link or junction out of the folder");
                return;
            }
            if (bFolder)
                m_sink.OnSkip(path, "link or junction to a folder");
#else
            std::string real;
            if (!RealPath(path, real, nError) || !IsInside(real, m_root)) {
                m_sink.OnSkip(path, "symbolic link out of the folder");
                return;
            }
            if (bFolder)
                m_sink.OnSkip(path, "symbolic link to a folder");
#endif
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

#ifdef _WIN32
    static constexpr int ELOOP_OR_EQUIVALENT = ERROR_CANT_RESOLVE_FILENAME;
#else
    static constexpr int ELOOP_OR_EQUIVALENT = ELOOP;
#endif

    const WalkOptions& m_options;
    WalkSink& m_sink;
#ifdef _WIN32
    std::wstring m_root;  // the given folder, resolved (its final path)
#else
    std::string m_root;  // the given folder, resolved
#endif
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
        JoinPath(s_path, folder, listing->entries[i].name);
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
