// The platform side of the inspection: reading the start of the shortcut file and the fault
// guard around the walk. The system's trusted folders have their own header,
// platform/system_folders.h.
#pragma once

#include <memory>

#include "inspection/link_inspection.h"

// Why the file could not be judged (Unreadable), or that the guard caught a fault.
enum class LinkFailure : uint8_t {
    None,
    Open,            // nError: the system's error
    NotRegularFile,  // a pipe, a device, a folder: never opened in a way that waits, never read
    Read,            // nError: the system's error
    Fault,           // a memory fault caught while judging (the verdict is then Harmless)
};

// The bytes that one inspection read, for callers that report on the judged item (lnkscan):
// they are the very bytes the verdict came from, so the report cannot describe another file
// than the one judged.
struct LinkData {
    uint8_t ab[kLinkBufferSize];
    uint32_t cbRead;
    LinkFailure failure;
    int nError;  // errno, or GetLastError() on Windows
};
// The file's name as the system's file API takes it: UTF-16 on Windows, so that the file
// opened (CreateFileW) is by construction the one a caller given the same wide path opens,
// whatever the code pages, and no name is cut; bytes elsewhere.
#ifdef _WIN32
using LinkFileName = wchar_t;
#else
using LinkFileName = char;
#endif

// The shell's form: opens the file (read access, shared with readers only), reads its first
// 65,791 bytes or fewer as its size says (ReadLinkStart), closes it, and judges the data
// inside the fault guard. What is not a disk (regular) file is Unreadable, without a read.
// A memory-access fault caught by the guard prints "in filter." and yields Harmless.
LinkVerdict InspectLinkFile(const LinkFileName* pszFileName, const TrustedFolderSource& source,
                            LinkFinding* pFinding = nullptr);

// The scanner's form: the same, reading into the caller's buffer (pData->cbRead is 0 unless
// the read succeeded), with a caught fault reported in pData->failure instead of printing
// "in filter.", so that the caller decides what the file is.
LinkVerdict InspectLinkFileInto(const LinkFileName* pszFileName, const TrustedFolderSource& source,
                                LinkFinding* pFinding, LinkData* pData);

// Reads the start of an open shortcut into pData->ab: at most the smaller of cbSize (the size
// the file system reports for the open file: GetFileSizeEx, fstat) and 65,791 bytes, over as
// many reads as the file needs, and no read once that many are in. A file that grows while it
// is read is judged by what was read. False (pData->failure Read) when a read fails.
#ifdef _WIN32
bool ReadLinkStart(void* hFile, uint64_t cbSize, LinkData* pData);
#else
bool ReadLinkStart(int fd, uint64_t cbSize, LinkData* pData);
#endif

// Judges pData->ab[0..pData->cbRead) (bytes the caller has read, such as an archive member)
// inside the fault guard, reporting a caught fault in pData->failure as the scanner's form does.
LinkVerdict InspectLinkBytes(const TrustedFolderSource& source, LinkFinding* pFinding, LinkData* pData);

#ifndef _WIN32
// The scanner's form for a file named relative to a folder the caller holds open (openat):
// a folder walk opens each file in the folder it listed, without the whole path looked up
// again. AT_FDCWD: pszFileName as InspectLinkFileInto takes it.
LinkVerdict InspectLinkFileAt(int dirFd, const char* pszFileName, const TrustedFolderSource& source,
                              LinkFinding* pFinding, LinkData* pData);

// The same on a descriptor the caller already holds (standard input): read until 65,791
// bytes or its end, whatever it is; the descriptor stays open.
LinkVerdict InspectLinkDescriptor(int fd, const TrustedFolderSource& source, LinkFinding* pFinding, LinkData* pData);
#endif

#ifdef _WIN32
// What the shell's form read and which of its lists it walked as a list on its own is walked,
// kept for the look at the list the previous handler then holds: a held list with the bytes
// of one of them is already judged.
struct FirstLook {
    LinkData data;
    ListsWalkedAlone alone;
};
// Files from this size on keep their first look: below it a second walk costs less than
// keeping the bytes (a copy on the heap, held while the previous handler loads the file).
constexpr uint32_t kKeepFirstLookFrom = 16384;
// The shell's form (above), and *ppKept the first look when the verdict is Harmless from a
// whole walk of a file of kKeepFirstLookFrom bytes or more that has a list walked on its own
// (else null: nothing kept, the second look walks).
// sink (if given) is called on Blocked with the judgement that counted and the bytes its
// offsets count from, while they are there (the DLL's events say what was judged).
using BlockedSink = void (*)(const LinkFinding& finding, const uint8_t* pbData, void* pContext);
LinkVerdict InspectLinkFile(const wchar_t* pszFileName, const TrustedFolderSource& source,
                            std::unique_ptr<FirstLook>* ppKept, BlockedSink sink = nullptr, void* pContext = nullptr);

// An item-identifier list held in memory (the list a shortcut object loaded and will act
// on), judged where it lies by the walk of a shortcut file's list (InspectItemList) through
// its terminating size of 0 (ItemListSize). A list longer than a shortcut file's 16-bit size
// field allows is Blocked; a null list is Harmless. Both run inside the fault guard, as for a
// file, but a caught fault ("in filter.") is Blocked: this is the list that will be acted on,
// and it was not judged.
LinkVerdict InspectItemIdList(const void* pvList, const TrustedFolderSource& source);
// The same after a first look at the file (or null): a list with the bytes of a list that
// look walked on its own is Harmless without a second walk; any other is walked. pFinding (if
// given): on Blocked, the judgement that counted, its offsets from the list's start.
LinkVerdict InspectItemIdList(const void* pvList, const TrustedFolderSource& source, const FirstLook* pFirst,
                              LinkFinding* pFinding = nullptr);

// InspectLinkFile with the folders of the running system (platform/system_folders.h).
LinkVerdict InspectLinkFile(const wchar_t* pszFileName);
LinkVerdict InspectItemIdList(const void* pvList);
#endif
