// Opening a file to judge on POSIX: by its bytes' name, in a folder held open, or standard
// input as a descriptor.
#include "tools/lnkscan/judge_file.h"

#include "platform/link_file.h"

Judgement JudgeFile(const std::string& path, const TrustedFolderSource& source, bool bStdin) {
    LinkData& data = JudgeBuffer();
    LinkFinding finding;
    LinkVerdict verdict;
    verdict = bStdin ? InspectLinkDescriptor(0, source, &finding, &data)
                     : InspectLinkFileInto(path.c_str(), source, &finding, &data);
    return ResultOf(verdict, finding, data);
}

void JudgeFileAt(int dirFd, const char* pszName, const std::string& path, const TrustedFolderSource& source,
                 Judgement& result) {
    if (dirFd < 0) {
        result = JudgeFile(path, source);
        return;
    }
    LinkData& data = JudgeBuffer();
    LinkFinding finding;
    const LinkVerdict verdict = InspectLinkFileAt(dirFd, pszName, source, &finding, &data);
    SetResult(result, verdict, finding, data);
}
