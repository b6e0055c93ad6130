#include "tools/lnkscan/judge_file.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "inspection/finding_words.h"
#include "platform/link_file.h"
#include "tools/lnkscan/container_probe.h"
#include "tools/lnkscan/thread_buffer.h"

namespace {

// CLSID_ShellLink {00021401-0000-0000-C000-000000000046} as stored.
constexpr uint8_t kShellLinkHeader[20] = {0x4C, 0,    0,    0,    0x01, 0x14, 0x02, 0x00, 0x00, 0x00,
                                          0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

}  // namespace

LinkData& JudgeBuffer() { return ThreadBuffer<LinkData, struct JudgeBufferTag>(); }

bool HasShortcutHeader(const uint8_t* pbData, uint32_t cbRead) {
    return cbRead >= 76 && std::memcmp(pbData, kShellLinkHeader, sizeof kShellLinkHeader) == 0;
}

void ExtractHeldPath(const uint8_t* pbItem, uint32_t cbAvail, Judgement& result) {
    result.narrowPath.clear();
    result.widePath.clear();
    const HeldPathExtent extent = HeldPathExtentOf(pbItem, cbAvail);
    const HeldPath& path = extent.path;
    result.bPathEnded = extent.bEnded;
    switch (path.form) {
    case HeldPath::Form::None: result.held = Judgement::Held::NoPath; return;
    case HeldPath::Form::Narrow:
        result.held = Judgement::Held::Narrow;
        result.narrowPath.assign(reinterpret_cast<const char*>(path.pbPath), extent.cch);
        return;
    case HeldPath::Form::Wide:
        result.held = Judgement::Held::Wide;
        result.widePath.resize(extent.cch);
        for (uint32_t i = 0; i < extent.cch; ++i)
            result.widePath[i] = static_cast<char16_t>(path.pbPath[2 * i] | (path.pbPath[2 * i + 1] << 8));
        return;
    }
}

Judgement ResultOf(LinkVerdict verdict, const LinkFinding& finding, const LinkData& data) {
    Judgement result;
    SetResult(result, verdict, finding, data);
    return result;
}

void SetResult(Judgement& result, LinkVerdict verdict, const LinkFinding& finding, const LinkData& data) {
    result.verdict = verdict;
    result.reason.clear();
    result.bFault = false;
    result.finding = LinkFinding{};
    result.held = Judgement::Held::None;
    result.narrowPath.clear();
    result.widePath.clear();
    result.bPathEnded = false;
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
        return;
    }
    if (verdict == LinkVerdict::Blocked) {
        result.finding = finding;
        // The held path is taken from the very bytes the verdict came from.
        if (finding.nItem != 0 && finding.bType == 0)
            ExtractHeldPath(data.ab + finding.ibItem, finding.cbAvail, result);
    } else if (verdict == LinkVerdict::Harmless && !HasShortcutHeader(data.ab, data.cbRead)) {
        result.reason = kNotShortcut;
    }
}

namespace {

// A file that is no shortcut and whose first bytes show an archive or a disk image was not
// examined here: never harmless. A build without archive readers says so of every such file;
// the Linux build looks inside containers by content, and this is left for one named .lnk,
// which is judged as a shortcut as the shell takes it. (A program in front of an archive
// cannot be told from a program by its first bytes.)
void MarkNotExaminedIn(Judgement& result, const LinkData& data) {
    if (result.verdict != LinkVerdict::Harmless || std::string_view(result.reason) != kNotShortcut)
        return;
    const ContainerSign sign = ProbeContainer(data.ab, data.cbRead, UINT64_MAX).sign;
    if (sign == ContainerSign::None || sign == ContainerSign::Stub)
        return;
    result.verdict = LinkVerdict::Unreadable;
    result.reason = kArchivesNotExamined;
}

}  // namespace

void MarkNotExamined(Judgement& result) { MarkNotExaminedIn(result, JudgeBuffer()); }

void AlertEncrypted(JudgedFile& record) {
    for (JudgedEntry& entry : record.entries) {
        if (entry.result.verdict == LinkVerdict::Unreadable && entry.result.reason == kEncryptedEntry &&
            HasLinkExtension(entry.name)) {
            entry.result.verdict = LinkVerdict::Blocked;
            entry.result.reason = kEncryptedShortcut;
        }
    }
}

Judgement JudgeBytes(const uint8_t* pbData, size_t cbData, const TrustedFolderSource& source) {
    LinkData& data = JudgeBuffer();
    data.cbRead = static_cast<uint32_t>(cbData < kLinkReadSize ? cbData : kLinkReadSize);
    std::memcpy(data.ab, pbData, data.cbRead);
    LinkFinding finding;
    const LinkVerdict verdict = InspectLinkBytes(source, &finding, &data);
    return ResultOf(verdict, finding, data);
}
