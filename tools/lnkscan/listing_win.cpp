/*
 * Lists folders and resolves paths through the Win32 API. ListFolder reads a folder's names into a
 * Listing and sorts each into file, folder, link or other by the attributes the search returns,
 * without opening it. IdentityOf, ResolveFolder and LeadsInside instead open the path itself with
 * links followed, so what they tell is about the object at the end. Paths come in as UTF-8 and are
 * turned into UTF-16 for the system, and failures go out as GetLastError codes held in an int.
 */
#include "tools/lnkscan/listing.h"

#include <windows.h>

#include "tools/lnkscan/utf8_win.h"
#include "win32/raii.h"

namespace {

// Where a path finally leads, links and junctions resolved by the system as an open does.
bool FinalPathOf(const std::string& path, std::wstring& final, int& nError) {
    // Access 0 asks for no reading or writing, and sharing everything keeps the open from
    // disturbing other users of the file. Without FILE_FLAG_BACKUP_SEMANTICS a folder could not be
    // opened at all.
    unique_hfile file(CreateFileW(Utf8ToName(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) {
        nError = static_cast<int>(GetLastError());
        return false;
    }
    final.assign(MAX_PATH, L'\0');
    for (;;) {
        // On success the count leaves out the terminating null and is less than the size given;
        // when the buffer is too small it is the size needed, null included. A path of 300
        // characters first gives 301, the buffer becomes 302, and the second call returns 300.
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

const char kLinkOutOfFolder[] = "link or junction out of the folder";
const char kLinkToFolder[] = "link or junction to a folder";

// Never held: files are opened by their paths.
HeldFolder HeldFolder::Of(int) { return HeldFolder(); }

void HeldFolder::Release() {}

void ListFolder(const std::string& folder, Listing& listing) {
    listing.entries = SpareEntries();
    WIN32_FIND_DATAW data;
    std::string pattern;
    JoinPath(pattern, folder, "*");
    const std::wstring widePattern = Utf8ToName(pattern);
    // FindExInfoBasic leaves out the short 8.3 names, which nothing here reads.
    const unique_hfind find(FindFirstFileExW(widePattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                             nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!find) {
        listing.nError = static_cast<int>(GetLastError());
        return;
    }
    do {
        const wchar_t* psz = data.cFileName;
        // Skips exactly "." and "..", which would lead the walk back into the same folder or its
        // parent; a name such as "..x" is kept.
        if (psz[0] == L'.' && (psz[1] == 0 || (psz[1] == L'.' && psz[2] == 0)))
            continue;
        WalkEntry::Kind kind = WalkEntry::Kind::File;
        // Tested before the folder bit, because a junction or a link to a folder carries both and
        // would otherwise be taken for an ordinary folder.
        if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            kind = WalkEntry::Kind::Link;
        else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            kind = WalkEntry::Kind::Folder;
        else if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)
            kind = WalkEntry::Kind::Other;
        Keep(listing, NameToUtf8(psz, wcslen(psz)), kind, 0);
    } while (FindNextFileW(find.get(), &data));
    // Read straight after the loop, before another call can replace it; ERROR_NO_MORE_FILES is the
    // normal end.
    const DWORD dwError = GetLastError();
    if (dwError != ERROR_NO_MORE_FILES) {
        listing.entries.Clear();
        listing.nError = static_cast<int>(dwError);
        return;
    }
    listing.entries.Sort();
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
    // Taken before GetFileType, which sets the last error itself.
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
    // INVALID_FILE_ATTRIBUTES has every bit set, so the folder bit alone would make a missing path
    // a folder.
    return dw != INVALID_FILE_ATTRIBUTES && (dw & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool ResolveFolder(const std::string& folder, ResolvedFolder& final, int& nError) {
    return FinalPathOf(folder, final, nError);
}

// Component-wise and in either case, as the file system compares names: a folder "b" does
// not hold what lies in its neighbour "bc".
bool LeadsInside(const std::string& path, const ResolvedFolder& folder) {
    std::wstring candidate;
    int nError = 0;
    if (!FinalPathOf(path, candidate, nError))
        return false;
    const std::wstring& root = folder;
    if (candidate.size() < root.size() ||
        CompareStringOrdinal(candidate.c_str(), static_cast<int>(root.size()), root.c_str(),
                             static_cast<int>(root.size()), TRUE) != CSTR_EQUAL)
        return false;
    // With equal beginnings, the path is the folder itself, or the folder is a drive root already
    // ending in a backslash, or the next character must be one.
    return candidate.size() == root.size() || root.back() == L'\\' || candidate[root.size()] == L'\\';
}

bool FillFolderId(const std::string& folder, Listing& listing, int& nError) {
    bool bFolder = false, bRegular = false;
    return IdentityOf(folder, listing.id, bFolder, bRegular, nError);
}

bool IsLinkLoop(int nError) { return nError == ERROR_CANT_RESOLVE_FILENAME; }
