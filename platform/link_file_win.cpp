// The shortcut file on Windows: CreateFileW, ReadFile until the read size or
// the end of the file, CloseHandle, and the structured exception guard around the walk.
#include "platform/link_file.h"
#include "platform/fault_guard.h"
#include "platform/system_folders.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "win32/raii.h"

namespace {

// Every exception that reaches the guard is announced (except to a scanner, which reports the
// file itself); only access violations stop here.
int FaultFilter(DWORD dwCode, bool bAnnounce) {
    if (bAnnounce) {
        std::puts("in filter.");
        std::fflush(stdout);
    }
    return dwCode == EXCEPTION_ACCESS_VIOLATION ? EXCEPTION_EXECUTE_HANDLER : EXCEPTION_CONTINUE_SEARCH;
}

// One walk inside the guard (platform/fault_guard.h), and the file it read from.
struct GuardedWalk {
    const uint8_t* pbData;
    uint32_t cbRead;
    const TrustedFolderSource* pSource;
    LinkFinding* pFinding;
    LinkVerdict* pVerdict;
    bool bAnnounce;
    unique_hfile* pFile;       // or null
    ListsWalkedAlone* pAlone;  // or null
};

void Walk(void* pv) {
    GuardedWalk& walk = *static_cast<GuardedWalk*>(pv);
    *walk.pVerdict = InspectLinkData(walk.pbData, walk.cbRead, *walk.pSource, walk.pFinding, walk.pAlone);
}

int WalkFilter(unsigned long dwCode, void* pv) { return FaultFilter(dwCode, static_cast<GuardedWalk*>(pv)->bAnnounce); }

// An exception that passes on unwinds the guard without running C++ destructors of the frames
// above (the mingw runtime leaves them to C++ exceptions), so the file is closed here on
// that way out.
void CloseOnUnwind(void* pv) {
    GuardedWalk& walk = *static_cast<GuardedWalk*>(pv);
    if (walk.pFile != nullptr)
        walk.pFile->reset();
}

// False when an access violation abandoned the walk.
bool RunGuarded(unique_hfile* pFile, const uint8_t* pbData, uint32_t cbRead, const TrustedFolderSource& source,
                LinkFinding* pFinding, LinkVerdict* pVerdict, bool bAnnounce, ListsWalkedAlone* pAlone = nullptr) {
    GuardedWalk walk{pbData, cbRead, &source, pFinding, pVerdict, bAnnounce, pFile, pAlone};
    if (DrovikGuardedCall(Walk, WalkFilter, CloseOnUnwind, &walk) != 0)
        return true;
    if (pAlone)
        pAlone->cSpans = 0;
    return false;
}

// Read access, shared with readers only: nobody may change the file while it is judged.
HANDLE OpenShared(const wchar_t* pszFileName) {
    return CreateFileW(pszFileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// Reads until the limit is in or the file ends. One ReadFile may give fewer bytes than the
// file still holds (a share, a redirector handing data over in pieces), and a verdict on part
// of a file could pass a dangerous shortcut. No read is issued once the limit is in: a file
// server that holds the read behind a file's end would stall the shell's icon thread.
// False when a read fails.
bool ReadStart(HANDLE hFile, uint32_t cbLimit, uint8_t* pbBuffer, uint32_t* pcbRead, DWORD* pdwError) {
    uint32_t cbTotal = 0;
    while (cbTotal < cbLimit) {
        DWORD cbRead = 0;
        if (!ReadFile(hFile, pbBuffer + cbTotal, cbLimit - cbTotal, &cbRead, nullptr)) {
            const DWORD dwError = GetLastError();
            // The writer of a pipe has gone: what it wrote is the whole file.
            if (dwError == ERROR_BROKEN_PIPE)
                break;
            // A message longer than the room left: the part read is in, the rest follows.
            if (dwError != ERROR_MORE_DATA) {
                *pdwError = dwError;
                return false;
            }
        } else if (cbRead == 0) {
            break;
        }
        cbTotal += cbRead;
    }
    *pcbRead = cbTotal;
    return true;
}

LinkVerdict Fail(LinkData* pData, LinkFailure failure, DWORD dwError) {
    pData->cbRead = 0;
    pData->failure = failure;
    pData->nError = static_cast<int>(dwError);
    return LinkVerdict::Unreadable;
}

uint32_t ReadLimit(uint64_t cbSize) { return cbSize < kLinkReadSize ? static_cast<uint32_t>(cbSize) : kLinkReadSize; }

// bScanner: the scanner's form, which reports a caught fault in pData instead of announcing it.
// Both forms judge disk files only: a console, a pipe or a device could wait for ever or hand
// over anything, and is refused before any read.
LinkVerdict InspectNamedFile(const wchar_t* pszFileName, const TrustedFolderSource& source, LinkFinding* pFinding,
                             LinkData* pData, bool bScanner, ListsWalkedAlone* pAlone = nullptr) {
    if (pFinding)
        *pFinding = LinkFinding{};
    if (pAlone)
        pAlone->cSpans = 0;
    pData->cbRead = 0;
    pData->failure = LinkFailure::None;
    pData->nError = 0;
    if (pszFileName == nullptr)
        return Fail(pData, LinkFailure::Open, ERROR_INVALID_PARAMETER);

    unique_hfile file(OpenShared(pszFileName));
    if (!file)
        return Fail(pData, LinkFailure::Open, GetLastError());
    if (GetFileType(file.get()) != FILE_TYPE_DISK)
        return Fail(pData, LinkFailure::NotRegularFile, 0);
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(file.get(), &size))
        return Fail(pData, LinkFailure::Read, GetLastError());
    if (!ReadLinkStart(file.get(), static_cast<uint64_t>(size.QuadPart), pData))
        return LinkVerdict::Unreadable;

    LinkVerdict verdict = LinkVerdict::Harmless;
    if (!RunGuarded(&file, pData->ab, pData->cbRead, source, pFinding, &verdict, !bScanner, pAlone)) {
        pData->failure = LinkFailure::Fault;
        if (pFinding)
            *pFinding = LinkFinding{};
        return LinkVerdict::Harmless;
    }
    return verdict;
}

// One held list inside the guard: its size found from its items, then its walk, both on
// the list where it lies.
struct GuardedList {
    const uint8_t* pbList;
    const TrustedFolderSource* pSource;
    const FirstLook* pFirst;  // or null
    LinkFinding* pFinding;    // or null
    LinkVerdict verdict;
};

void WalkHeldList(void* pv) {
    GuardedList& list = *static_cast<GuardedList*>(pv);
    const uint32_t cbList = ItemListSize(list.pbList);
    // No shortcut file carries a longer list.
    if (cbList == 0)
        list.verdict = LinkVerdict::Blocked;
    else if (list.pFirst != nullptr && list.pFirst->alone.Holds(list.pFirst->data.ab, list.pbList, cbList))
        list.verdict = LinkVerdict::Harmless;  // the very walk the first look made
    else
        list.verdict = InspectItemList(list.pbList, cbList, *list.pSource, list.pFinding);
}

int HeldListFilter(unsigned long dwCode, void*) { return FaultFilter(dwCode, true); }

}  // namespace

bool ReadLinkStart(void* hFile, uint64_t cbSize, LinkData* pData) {
    uint32_t cbRead = 0;
    DWORD dwError = 0;
    if (!ReadStart(hFile, ReadLimit(cbSize), pData->ab, &cbRead, &dwError)) {
        Fail(pData, LinkFailure::Read, dwError);
        return false;
    }
    pData->cbRead = cbRead;
    return true;
}

// The list the previous handler will act on: one that cannot be judged (a fault while its
// size is found or while it is walked) is Blocked, unlike a file, whose fault leaves the file to the previous
// handler's own checks before anything acts on it.
LinkVerdict InspectItemIdList(const void* pvList, const TrustedFolderSource& source) {
    return InspectItemIdList(pvList, source, nullptr);
}

LinkVerdict InspectItemIdList(const void* pvList, const TrustedFolderSource& source, const FirstLook* pFirst,
                              LinkFinding* pFinding) {
    // A list too long or that could not be walked has no judged item: it is told as a
    // finding without one.
    if (pFinding)
        *pFinding = LinkFinding{};
    if (pvList == nullptr)
        return LinkVerdict::Harmless;
    GuardedList list{static_cast<const uint8_t*>(pvList), &source, pFirst, pFinding, LinkVerdict::Blocked};
    if (DrovikGuardedCall(WalkHeldList, HeldListFilter, nullptr, &list) == 0) {
        if (pFinding)
            *pFinding = LinkFinding{};
        return LinkVerdict::Blocked;
    }
    return list.verdict;
}

LinkVerdict InspectItemIdList(const void* pvList) {
    const SystemFolderSource source;
    return InspectItemIdList(pvList, source);
}

LinkVerdict InspectLinkFile(const wchar_t* pszFileName, const TrustedFolderSource& source, LinkFinding* pFinding) {
    LinkData data;
    return InspectNamedFile(pszFileName, source, pFinding, &data, false);
}

LinkVerdict InspectLinkFile(const wchar_t* pszFileName, const TrustedFolderSource& source,
                            std::unique_ptr<FirstLook>* ppKept, BlockedSink sink, void* pContext) {
    ppKept->reset();
    LinkData data;
    ListsWalkedAlone alone;
    LinkFinding finding;
    const LinkVerdict verdict =
        InspectNamedFile(pszFileName, source, sink != nullptr ? &finding : nullptr, &data, false, &alone);
    if (verdict == LinkVerdict::Blocked && sink != nullptr)
        sink(finding, data.ab, pContext);
    if (verdict != LinkVerdict::Harmless || alone.cSpans == 0 || data.cbRead < kKeepFirstLookFrom)
        return verdict;
    // Without the room, the second look walks.
    ppKept->reset(new (std::nothrow) FirstLook);
    if (*ppKept) {
        std::memcpy((*ppKept)->data.ab, data.ab, data.cbRead);
        (*ppKept)->data.cbRead = data.cbRead;
        (*ppKept)->alone = alone;
    }
    return verdict;
}

LinkVerdict InspectLinkFileInto(const wchar_t* pszFileName, const TrustedFolderSource& source, LinkFinding* pFinding,
                                LinkData* pData) {
    return InspectNamedFile(pszFileName, source, pFinding, pData, true);
}

LinkVerdict InspectLinkFile(const wchar_t* pszFileName) {
    const SystemFolderSource source;
    return InspectLinkFile(pszFileName, source);
}

LinkVerdict InspectLinkBytes(const TrustedFolderSource& source, LinkFinding* pFinding, LinkData* pData) {
    if (pFinding)
        *pFinding = LinkFinding{};
    pData->failure = LinkFailure::None;
    pData->nError = 0;
    LinkVerdict verdict = LinkVerdict::Harmless;
    if (!RunGuarded(nullptr, pData->ab, pData->cbRead, source, pFinding, &verdict, false)) {
        pData->failure = LinkFailure::Fault;
        if (pFinding)
            *pFinding = LinkFinding{};
        return LinkVerdict::Harmless;
    }
    return verdict;
}
