#include "tools/lnkscan/container_scan.h"

#include "tools/lnkscan/judge_file.h"
#include "tools/lnkscan/thread_buffer.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/link_file.h"
#include "platform/fd_io.h"
#include "platform/unique_fd.h"
#include "tools/lnkscan/archive.h"
#include "tools/lnkscan/container_core.h"

namespace {

class RecordVisitor final : public ContainerVisitor {
public:
    RecordVisitor(const TrustedFolderSource& source, JudgedFile& record, const std::function<bool(JudgedFile&)>* pFlush)
        : m_source(source), m_record(record), m_pFlush(pFlush) {}

    // Judged in place: the entry's bytes are not copied again.
    void OnLink(const EntryNames& names, LinkData& data) override {
        LinkFinding finding;
        data.failure = LinkFailure::None;
        const LinkVerdict verdict = InspectLinkBytes(m_source, &finding, &data);
        Add(names, ResultOf(verdict, finding, data));
    }

    void OnUnreadable(const EntryNames& names, const std::string& reason) override {
        Judgement result;
        result.verdict = LinkVerdict::Unreadable;
        result.reason = reason;
        if (names.empty()) {
            // The first reason the container was cut short is the one said.
            if (m_record.result.verdict != LinkVerdict::Unreadable)
                m_record.result = std::move(result);
        } else {
            Add(names, std::move(result));
        }
    }

private:
    // Entries handed on in groups of this many where the caller can say them at once.
    static constexpr size_t kFlushEvery = 256;

    void Add(const EntryNames& names, Judgement&& result) {
        m_record.entries.push_back({names.back(), std::move(result), EntryNames(names.begin(), names.end() - 1)});
        if (m_pFlush != nullptr && m_record.entries.size() >= kFlushEvery && !(*m_pFlush)(m_record))
            m_pFlush = nullptr;  // the caller needs them all (JSON)
    }

    const TrustedFolderSource& m_source;
    JudgedFile& m_record;
    const std::function<bool(JudgedFile&)>* m_pFlush;
};

// Standard input copied to an unnamed temporary file (TMPDIR): an archive's directory may be
// at its end. At most cbMax bytes: bLonger is set when more followed (they are not read).
// -1 with errno on failure.
int SpoolStandardInput(uint64_t cbMax, bool& bLonger) {
    bLonger = false;
    const int fd = OpenScratch();
    if (fd < 0)
        return -1;
    uint8_t(&s_ab)[64 * 1024] = ThreadBuffer<uint8_t[64 * 1024], struct StandardInputTag>();
    uint64_t cbTotal = 0;
    for (;;) {
        // One byte past the budget tells a longer input from one of exactly that size.
        const uint64_t cbLeft = cbMax - cbTotal + 1;
        const ssize_t cb = read(0, s_ab, cbLeft < sizeof s_ab ? static_cast<size_t>(cbLeft) : sizeof s_ab);
        if (cb == 0)
            break;
        if (cb < 0 && errno == EINTR)
            continue;
        uint64_t cbKeep = cb > 0 ? static_cast<uint64_t>(cb) : 0;
        if (cb > 0 && cbTotal + cbKeep > cbMax) {
            bLonger = true;
            cbKeep = cbMax - cbTotal;
        }
        if (cb < 0 || !WriteAll(fd, s_ab, static_cast<size_t>(cbKeep))) {
            const int nError = errno;
            close(fd);
            errno = nError;
            return -1;
        }
        cbTotal += cbKeep;
        if (bLonger)
            break;
    }
    return fd;
}

// Reads the file's first bytes into data (at most kLinkReadSize: a shortcut's read and a
// container's probe in one). False with errno on a read error.
bool ReadHead(int fd, uint64_t cbFile, LinkData& data) {
    // At most what fstat gave: a file that has not grown is read in one call.
    const uint32_t cbWant = static_cast<uint32_t>(cbFile < kLinkReadSize && cbFile > 0 ? cbFile : kLinkReadSize);
    uint32_t cbTotal = 0;
    while (cbTotal < cbWant) {
        const ssize_t cb = pread(fd, data.ab + cbTotal, cbWant - cbTotal, static_cast<off_t>(cbTotal));
        if (cb < 0 && errno == EINTR)
            continue;
        if (cb < 0)
            return false;
        if (cb == 0)
            break;
        cbTotal += static_cast<uint32_t>(cb);
    }
    data.cbRead = cbTotal;
    return true;
}

LinkData& ThreadData() { return ThreadBuffer<LinkData, struct ContainerDataTag>(); }

Judgement Unreadable(const std::string& reason) {
    Judgement result;
    result.verdict = LinkVerdict::Unreadable;
    result.reason = reason;
    return result;
}

}  // namespace

Judged JudgeWithContainers(const std::string& path, bool bStdin, bool bOnlyIfContainer, const ArchiveLimits& limits,
                           const TrustedFolderSource& source, JudgedFile& record,
                           const std::function<bool(JudgedFile&)>* pFlush, bool bMayWait) {
    record.bContainer = false;
    record.entries.clear();
    // Never an open that waits: a pipe swapped in for the file is found by fstat.
    bool bLonger = false;
    UniqueFd file(bStdin ? SpoolStandardInput(limits.cbMaxBytes, bLonger)
                         : open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) {
        record.result = Unreadable(SystemErrorText(errno));
        return Judged::File;
    }
    struct stat status = {};
    if (fstat(file.get(), &status) != 0) {
        record.result = Unreadable(SystemErrorText(errno));
        return Judged::File;
    }
    if (!S_ISREG(status.st_mode)) {
        if (bOnlyIfContainer)
            return Judged::Unsaid;  // the walk says why it leaves such a file out
        record.result = Unreadable(kNotRegularFile);
        return Judged::File;
    }
    LinkData& data = ThreadData();
    data.failure = LinkFailure::None;
    data.nError = 0;
    if (!ReadHead(file.get(), static_cast<uint64_t>(status.st_size), data)) {
        record.result = Unreadable(SystemErrorText(errno));
        return Judged::File;
    }
    // Standard input has no name to say what it is: it is judged as a shortcut, and looked
    // inside as a container where it is one; a detection either way counts.
    LinkFinding finding;
    Judgement asShortcut;
    if (bStdin) {
        asShortcut = ResultOf(InspectLinkBytes(source, &finding, &data), finding, data);
        if (bLonger && asShortcut.verdict != LinkVerdict::Blocked) {
            record.result = Unreadable("standard input larger than " + Grouped(limits.cbMaxBytes) +
                                       " bytes (--max-archive-bytes), not examined");
            return Judged::File;
        }
        if (bLonger) {
            record.result = std::move(asShortcut);
            return Judged::File;
        }
    }
    const uint64_t cbFile = static_cast<uint64_t>(status.st_size);
    const ContainerProbe probe =
        ProbeContainerFile(file.get(), data.ab, data.cbRead, cbFile, bStdin ? std::string() : path);
    if (probe.sign != ContainerSign::None) {
        record.result = Judgement{};
        record.result.verdict = LinkVerdict::Harmless;
        const bool bWait = bMayWait && !bStdin && MayQueueContainer();
        QueueContainer(std::move(file), probe, limits, bStdin ? std::string() : path);
        if (bWait)
            return Judged::Waiting;
        RecordVisitor visitor(source, record, pFlush);
        if (TakeQueuedContainer(visitor, file) == ContainerKind::Container) {
            record.bContainer = true;
            if (asShortcut.verdict == LinkVerdict::Blocked)
                record.result = std::move(asShortcut);
            return Judged::Container;
        }
    }
    if (bOnlyIfContainer)
        return Judged::Unsaid;
    if (bStdin) {
        record.result = std::move(asShortcut);
        return Judged::File;
    }
    const LinkVerdict verdict = InspectLinkBytes(source, &finding, &data);
    record.result = ResultOf(verdict, finding, data);
    return Judged::File;
}

Judged EndJudgeWithContainers(bool bOnlyIfContainer, const TrustedFolderSource& source, JudgedFile& record,
                              const std::function<bool(JudgedFile&)>* pFlush) {
    RecordVisitor visitor(source, record, pFlush);
    UniqueFd file;
    if (TakeQueuedContainer(visitor, file) == ContainerKind::Container) {
        record.bContainer = true;
        return Judged::Container;
    }
    if (bOnlyIfContainer)
        return Judged::Unsaid;
    // No reader took it: judged as a shortcut from its first bytes, read again (the thread's
    // buffer has served the files after it meanwhile).
    LinkData& data = ThreadData();
    data.failure = LinkFailure::None;
    data.nError = 0;
    if (!ReadHead(file.get(), FileSize(file.get()), data)) {
        record.result = Unreadable(SystemErrorText(errno));
        return Judged::File;
    }
    LinkFinding finding;
    const LinkVerdict verdict = InspectLinkBytes(source, &finding, &data);
    record.result = ResultOf(verdict, finding, data);
    return Judged::File;
}
