#include "tools/lnkscan/listing.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "platform/fd_io.h"
#include "tools/lnkscan/names.h"

namespace {

std::atomic<int> g_cHeldFolders{0};

// Held folders may take a quarter of the descriptors the process may open, at most 1,024:
// the rest stays for the files being read, the listings ahead and what the archive reader
// opens, on every thread.
int MaxHeldFolders() {
    static const int s_nMax = QuarterOfDescriptors(1024);
    return s_nMax;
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

// Room for the entries and their names at once instead of growing by doubling (each step a
// new block, a copy and pages touched twice): a folder's size in bytes (ext4: a record of 8
// bytes and the name rounded up to 4 for each entry, in whole blocks, with room left by
// names removed) read as one entry per 32 bytes, and names of half its bytes. A hint only:
// too little and the room grows as it would have, too much costs room never touched; a room
// kept from an earlier listing (SpareEntries) is often large enough already.
void ReserveFor(off_t cbFolder, WalkEntries& entries) {
    constexpr off_t kMaxHint = off_t(1) << 16;
    if (cbFolder > 0)
        entries.Reserve(static_cast<size_t>(std::min<off_t>(cbFolder / 32, kMaxHint)),
                        static_cast<size_t>(std::min<off_t>(cbFolder / 2, 16 * kMaxHint)));
}

}  // namespace

const char kLinkOutOfFolder[] = "symbolic link out of the folder";
const char kLinkToFolder[] = "symbolic link to a folder";

HeldFolder HeldFolder::Of(int fd) {
    HeldFolder held;
    if (g_cHeldFolders.fetch_add(1) >= MaxHeldFolders()) {
        --g_cHeldFolders;
        return held;
    }
    held.m_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (held.m_fd < 0)
        --g_cHeldFolders;
    return held;
}

void HeldFolder::Release() {
    if (m_fd < 0)
        return;
    close(m_fd);
    m_fd = -1;
    --g_cHeldFolders;
}

void ListFolder(const std::string& folder, Listing& listing) {
    listing.entries = SpareEntries();
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        listing.nError = errno;
        return;
    }
    struct stat st;
    if (fstat(fd, &st) == 0) {
        listing.id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
        ReserveFor(st.st_size, listing.entries);
    }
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
        WalkEntry::Kind kind;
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
        case DT_REG: kind = WalkEntry::Kind::File; break;
        case DT_DIR: kind = WalkEntry::Kind::Folder; break;
        case DT_LNK: kind = WalkEntry::Kind::Link; break;
        default: kind = WalkEntry::Kind::Other; break;
        }
        Keep(listing, psz, kind, pEntry->d_ino);
    }
    closedir(pDir);
    if (listing.nError != 0) {
        listing.entries.Clear();
        listing.held = HeldFolder();
        return;
    }
    // Held only for the files the walk hands on in runs.
    bool bRuns = false;
    for (size_t i = 0; i < listing.entries.size() && !bRuns; ++i)
        bRuns = listing.entries[i].kind == WalkEntry::Kind::File && listing.entries[i].bLinkName;
    if (!bRuns)
        listing.held = HeldFolder();
    listing.entries.Sort();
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

// The listing has the folder's identity from its open.
bool FillFolderId(const std::string&, Listing&, int&) { return true; }

bool IsLinkLoop(int nError) { return nError == ELOOP; }

bool ResolveFolder(const std::string& folder, ResolvedFolder& final, int& nError) {
    return RealPath(folder, final, nError);
}

bool LeadsInside(const std::string& path, const ResolvedFolder& folder) {
    std::string real;
    int nError = 0;
    return RealPath(path, real, nError) && IsInside(real, folder);
}
