// Opening a file to judge on Windows: by the wide form of its name, and standard input
// through the platform's own read loop.
#include "tools/lnkscan/judge_file.h"

#include <windows.h>

#include "platform/link_file.h"
#include "tools/lnkscan/utf8_win.h"

Judgement JudgeFile(const std::string& path, const TrustedFolderSource& source, bool bStdin) {
    LinkData& data = JudgeBuffer();
    LinkFinding finding;
    LinkVerdict verdict;
    if (bStdin) {
        // Standard input as it comes, through the platform's own read loop: a pipe in pieces,
        // a message longer than the room left (ERROR_MORE_DATA), a writer gone; a disk file
        // redirected there no further than its size, as a file named.
        const HANDLE hIn = GetStdHandle(STD_INPUT_HANDLE);
        uint64_t cbSize = kLinkReadSize;
        LARGE_INTEGER size = {};
        if (GetFileType(hIn) == FILE_TYPE_DISK && GetFileSizeEx(hIn, &size))
            cbSize = static_cast<uint64_t>(size.QuadPart);
        data.failure = LinkFailure::None;
        data.nError = 0;
        if (!ReadLinkStart(hIn, cbSize, &data))
            return ResultOf(LinkVerdict::Unreadable, LinkFinding{}, data);
        verdict = InspectLinkBytes(source, &finding, &data);
        return ResultOf(verdict, finding, data);
    }
    // The name as the system spells it: the walk's UTF-8 turned back into the same UTF-16
    // exactly, never through a code page that could turn one name into another.
    const std::wstring wide = Utf8ToName(path);
    verdict = InspectLinkFileInto(wide.c_str(), source, &finding, &data);
    return ResultOf(verdict, finding, data);
}

// No folder is held open on Windows: each file by its path.
void JudgeFileAt(int, const char*, const std::string& path, const TrustedFolderSource& source, Judgement& result) {
    result = JudgeFile(path, source);
}
