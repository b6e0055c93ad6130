#include "tools/lnkscan/scan.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "inspection/finding_words.h"
#include "platform/link_file.h"
#include "tools/lnkscan/container_probe.h"
#include "tools/lnkscan/thread_buffer.h"
#include "tools/lnkscan/utf8.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// CLSID_ShellLink {00021401-0000-0000-C000-000000000046} as stored.
constexpr uint8_t kShellLinkHeader[20] = {0x4C, 0,    0,    0,    0x01, 0x14, 0x02, 0x00, 0x00, 0x00,
                                          0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// One buffer per thread: judging allocates nothing for the bytes.
LinkData& JudgeBuffer() { return ThreadBuffer<LinkData, struct JudgeBufferTag>(); }

}  // namespace

bool HasShortcutHeader(const uint8_t* pbData, uint32_t cbRead) {
    return cbRead >= 76 && std::memcmp(pbData, kShellLinkHeader, sizeof kShellLinkHeader) == 0;
}

void ExtractHeldPath(const uint8_t* pbItem, uint32_t cbAvail, ScanResult& result) {
    result.narrowPath.clear();
    result.widePath.clear();
    const HeldPathExtent extent = HeldPathExtentOf(pbItem, cbAvail);
    const HeldPath& path = extent.path;
    result.bPathEnded = extent.bEnded;
    switch (path.form) {
    case HeldPath::Form::None: result.held = ScanResult::Held::NoPath; return;
    case HeldPath::Form::Narrow:
        result.held = ScanResult::Held::Narrow;
        result.narrowPath.assign(reinterpret_cast<const char*>(path.pbPath), extent.cch);
        return;
    case HeldPath::Form::Wide:
        result.held = ScanResult::Held::Wide;
        result.widePath.resize(extent.cch);
        for (uint32_t i = 0; i < extent.cch; ++i)
            result.widePath[i] = static_cast<char16_t>(path.pbPath[2 * i] | (path.pbPath[2 * i + 1] << 8));
        return;
    }
}

ScanResult ResultOf(LinkVerdict verdict, const LinkFinding& finding, const LinkData& data) {
    ScanResult result;
    result.verdict = verdict;
    switch (data.failure) {
    case LinkFailure::None: break;
    case LinkFailure::Open:
    case LinkFailure::Read: result.reason = SystemErrorText(data.nError); break;
    case LinkFailure::NotRegularFile: result.reason = kNotRegularFile; break;
    case LinkFailure::Fault:
        // The handler lets such a file pass; a scanner must not call it harmless.
        result.verdict = LinkVerdict::Unreadable;
        result.reason = kFaultWhileJudging;
        result.bFault = true;
        return result;
    }
    if (verdict == LinkVerdict::Blocked) {
        result.finding = finding;
        // The held path is taken from the very bytes the verdict came from.
        if (finding.nItem != 0 && finding.bType == 0)
            ExtractHeldPath(data.ab + finding.ibItem, finding.cbAvail, result);
    } else if (verdict == LinkVerdict::Harmless && !HasShortcutHeader(data.ab, data.cbRead)) {
        result.reason = kNotShortcut;
    }
    return result;
}

namespace {

// A file that is no shortcut and whose first bytes show an archive or a disk image was not
// examined here: never harmless. A build without archive readers says so of every such file;
// the Linux build looks inside containers by content, and this is left for one named .lnk,
// which is judged as a shortcut as the shell takes it. (A program in front of an archive
// cannot be told from a program by its first bytes.)
void MarkNotExaminedIn(ScanResult& result, const LinkData& data) {
    if (result.verdict != LinkVerdict::Harmless || std::string_view(result.reason) != kNotShortcut)
        return;
    const ContainerSign sign = ProbeContainer(data.ab, data.cbRead, UINT64_MAX).sign;
    if (sign == ContainerSign::None || sign == ContainerSign::Stub)
        return;
    result.verdict = LinkVerdict::Unreadable;
    result.reason = kArchivesNotExamined;
}

}  // namespace

ScanResult JudgeFile(const std::string& path, const TrustedFolderSource& source, bool bStdin) {
    LinkData& data = JudgeBuffer();
    LinkFinding finding;
    LinkVerdict verdict;
#ifdef _WIN32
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
    verdict = ScanLinkFile(wide.c_str(), source, &finding, &data);
#else
    verdict = bStdin ? InspectLinkDescriptor(0, source, &finding, &data)
                     : ScanLinkFile(path.c_str(), source, &finding, &data);
#endif
    return ResultOf(verdict, finding, data);
}

ScanResult JudgeFileAt(int dirFd, const std::string& name, const std::string& path, const TrustedFolderSource& source) {
#ifndef _WIN32
    if (dirFd >= 0) {
        LinkData& data = JudgeBuffer();
        LinkFinding finding;
        const LinkVerdict verdict = InspectLinkFileAt(dirFd, name.c_str(), source, &finding, &data);
        return ResultOf(verdict, finding, data);
    }
#else
    (void)dirFd;
    (void)name;
#endif
    return JudgeFile(path, source);
}

void MarkNotExamined(ScanResult& result) { MarkNotExaminedIn(result, JudgeBuffer()); }

void AlertEncrypted(ScanRecord& record) {
    for (ScanEntry& entry : record.entries) {
        if (entry.result.verdict == LinkVerdict::Unreadable && entry.result.reason == kEncryptedEntry &&
            HasLinkExtension(entry.name)) {
            entry.result.verdict = LinkVerdict::Blocked;
            entry.result.reason = kEncryptedShortcut;
        }
    }
}

ScanResult JudgeBytes(const uint8_t* pbData, size_t cbData, const TrustedFolderSource& source) {
    LinkData& data = JudgeBuffer();
    data.cbRead = static_cast<uint32_t>(cbData < kLinkReadSize ? cbData : kLinkReadSize);
    std::memcpy(data.ab, pbData, data.cbRead);
    LinkFinding finding;
    const LinkVerdict verdict = InspectLinkBytes(source, &finding, &data);
    return ResultOf(verdict, finding, data);
}
