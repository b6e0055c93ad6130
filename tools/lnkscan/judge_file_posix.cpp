// Opening a file to judge on POSIX: by its bytes' name, in a folder held open, or standard
// input as a descriptor.
#include "tools/lnkscan/judge_file.h"

#include "platform/link_file.h"

Judgement JudgeFile(const std::string& path, const TrustedFolderSource& source, bool bStdin) {
    LinkData& data = JudgeBuffer();
    LinkFinding finding;
    LinkVerdict verdict;
    verdict = bStdin ? InspectLinkDescriptor(0, source, &finding, &data)
                     : ScanLinkFile(path.c_str(), source, &finding, &data);
    return ResultOf(verdict, finding, data);
}

Judgement JudgeFileAt(int dirFd, const std::string& name, const std::string& path, const TrustedFolderSource& source) {
    if (dirFd >= 0) {
        LinkData& data = JudgeBuffer();
        LinkFinding finding;
        const LinkVerdict verdict = InspectLinkFileAt(dirFd, name.c_str(), source, &finding, &data);
        return ResultOf(verdict, finding, data);
    }
    return JudgeFile(path, source);
}
