#include "tools/lnkscan/container_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/link_file.h"
#include "platform/unique_fd.h"
#include "tools/lnkscan/archive.h"

namespace {

class RecordVisitor final : public ContainerVisitor {
public:
    RecordVisitor(const TrustedFolderSource& source, ScanRecord& record, const std::function<bool(ScanRecord&)>* pFlush)
        : m_source(source), m_record(record), m_pFlush(pFlush) {}

    // Judged in place: the entry's bytes are not copied again.
    void OnLink(const EntryNames& names, LinkData& data) override {
        LinkFinding finding;
        const LinkVerdict verdict = InspectLinkBytes(m_source, &finding, &data);
        Add(names, ResultOf(verdict, finding, data));
    }

    void OnUnreadable(const EntryNames& names, const std::string& reason) override {
        ScanResult result;
        result.verdict = LinkVerdict::Unreadable;
        result.reason = reason;
        if (names.empty())
            m_record.result = std::move(result);
        else
            Add(names, std::move(result));
    }

private:
    // Entries handed on in groups of this many where the caller can say them at once.
    static constexpr size_t kFlushEvery = 256;

    void Add(const EntryNames& names, ScanResult&& result) {
        m_record.entries.push_back({names.back(), std::move(result), EntryNames(names.begin(), names.end() - 1)});
        if (m_pFlush != nullptr && m_record.entries.size() >= kFlushEvery && !(*m_pFlush)(m_record))
            m_pFlush = nullptr;  // the caller needs them all (JSON)
    }

    const TrustedFolderSource& m_source;
    ScanRecord& m_record;
    const std::function<bool(ScanRecord&)>* m_pFlush;
};

}  // namespace

bool JudgeContainer(const std::string& path, const ArchiveLimits& limits, const TrustedFolderSource& source,
                    ScanRecord& record, const std::function<bool(ScanRecord&)>* pFlush) {
    // Never an open that waits: a pipe swapped in for the file is left to the usual judging,
    // which reports it.
    const UniqueFd file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat status = {};
    if (file.get() < 0 || fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    record.result = ScanResult{};
    record.result.verdict = LinkVerdict::Harmless;
    record.entries.clear();
    RecordVisitor visitor(source, record, pFlush);
    if (ScanContainer(file.get(), limits, visitor) == ContainerKind::NotContainer)
        return false;
    record.bContainer = true;
    return true;
}
