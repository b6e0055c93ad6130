#include "tools/lnkscan/report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "tools/lnkscan/format.h"
#include "tools/lnkscan/names.h"

namespace {

// Output is handed to the stream in pieces of this size or more.
constexpr size_t kPendingFlush = size_t(1) << 15;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

const char* Files(size_t c) { return c == 1 ? "file" : "files"; }

void AddCounts(ReportCounts& into, const ReportCounts& from) {
    into.cHarmless += from.cHarmless;
    into.cBlocked += from.cBlocked;
    into.cUnreadable += from.cUnreadable;
    into.cSkipped += from.cSkipped;
    into.cNotShortcut += from.cNotShortcut;
}

}  // namespace

Reporter::Reporter(const ReportOptions& options, std::ostream& out, std::ostream& err)
    : m_options(options), m_out(out), m_err(err), m_start(Clock::now()), m_lastProgress(m_start) {}

bool Reporter::Shows(const Judgement& result) const {
    if (m_options.bQuiet)
        return false;
    if (m_options.bNamesOnly)
        return result.verdict == LinkVerdict::Blocked;
    return !m_options.bBlockedOnly || result.verdict != LinkVerdict::Harmless;
}

bool Reporter::NotesUnreadable(const Judgement& result) const {
    return result.verdict == LinkVerdict::Unreadable && (result.bFault || m_options.bNamesOnly || m_options.bQuiet);
}

void Reporter::AppendResultLine(std::string& text, const std::string& shown, const std::string& exact,
                                const Judgement& result) const {
    if (!Shows(result))
        return;
    if (!m_options.bNamesOnly) {
        AppendShownText(text, shown, result);
        text += '\n';
    } else if (m_options.bNullNames) {
        text += exact;
        text += '\0';
    } else {
        text += shown;
        text += '\n';
    }
}

void Reporter::AppendEntryLine(std::string& text, const std::string& shown, const JudgedFile& record,
                               const JudgedEntry& entry) const {
    AppendResultLine(text, shown, m_options.bNullNames ? EntryExactPath(record.path, entry) : std::string(),
                     entry.result);
}

// shownPath: escaped already (only a note on standard error uses it, see NotesUnreadable).
void Reporter::TallyOne(const std::string& shownPath, const Judgement& result, ReportBuffer& buffer) const {
    ReportCounts& c = buffer.counts;
    switch (result.verdict) {
    case LinkVerdict::Harmless:
        ++c.cHarmless;
        if (std::string_view(result.reason) == kNotShortcut)  // no call into the library per file
            ++c.cNotShortcut;
        break;
    case LinkVerdict::Blocked: ++c.cBlocked; break;
    case LinkVerdict::Unreadable:
        ++c.cUnreadable;
        // A fault always, and with -l or -q (no result lines) every file not judged, as
        // "lnkscan: PATH: WHY".
        if (NotesUnreadable(result))
            buffer.notes += "lnkscan: " + shownPath + ": " + EscapeFilePath(result.reason) + "\n";
        break;
    }
}

void Reporter::TallyEntries(const JudgedFile& record, const std::string& shownOuter, ReportBuffer& buffer) const {
    for (const JudgedEntry& entry : record.entries)
        TallyOne(NotesUnreadable(entry.result) ? EntryShownPath(shownOuter, entry) : std::string(), entry.result,
                 buffer);
}

bool Reporter::AppendEntries(std::string& text, const JudgedFile& record, const std::string& shownOuter,
                             bool& bJsonOpen, bool& bJsonEntry) const {
    bool bShown = false;
    for (const JudgedEntry& entry : record.entries) {
        if (!Shows(entry.result))
            continue;
        bShown = true;
        if (!m_options.bJson)
            AppendEntryLine(text, EntryShownPath(shownOuter, entry), record, entry);
    }
    // JSON: the container's one line, begun at its first entry shown and written on in pieces.
    if (m_options.bJson && bShown)
        AppendJsonEntries(text, record, m_options.bBlockedOnly, bJsonOpen, bJsonEntry);
    return bShown;
}

void Reporter::SayEntries(JudgedFile& record, ContainerSaid& said, ReportBuffer& buffer) const {
    const std::string shownOuter = EscapeFilePath(record.path);
    TallyEntries(record, shownOuter, buffer);
    for (const JudgedEntry& entry : record.entries) {
        said.bBlocked = said.bBlocked || entry.result.verdict == LinkVerdict::Blocked;
        said.bUnreadable = said.bUnreadable || entry.result.verdict == LinkVerdict::Unreadable;
    }
    AppendEntries(buffer.text, record, shownOuter, said.bJsonOpen, said.bJsonEntry);
    record.entries.clear();
}

void Reporter::SaySkip(const std::string& path, const std::string& why, ReportBuffer& buffer) {
    ++buffer.counts.cSkipped;
    buffer.notes += "lnkscan: " + EscapeFilePath(path) + ": skipped: " + why + "\n";
}

void Reporter::Count(const JudgedFile& record, ReportBuffer& buffer) const {
    if (!record.bContainer) {
        TallyOne(NotesUnreadable(record.result) ? EscapeFilePath(record.path) : std::string(), record.result, buffer);
        return;
    }
    const std::string shownOuter = EscapeFilePath(record.path);
    TallyEntries(record, shownOuter, buffer);
    // Cut short (truncated, corrupt, a limit), or itself a blocked shortcut (standard input):
    // counted after what it gave.
    if (record.result.verdict != LinkVerdict::Harmless)
        TallyOne(shownOuter, record.result, buffer);
}

void Reporter::Say(const JudgedFile& record, ReportBuffer& buffer, const ContainerSaid& said) const {
    Count(record, buffer);
    AppendLines(record, said, buffer.text);
}

void Reporter::AppendLines(const JudgedFile& record, const ContainerSaid& said, std::string& text) const {
    if (record.bContainer) {
        const std::string shownOuter = EscapeFilePath(record.path);
        bool bJsonOpen = said.bJsonOpen, bJsonEntry = said.bJsonEntry;
        bool bAny = AppendEntries(text, record, shownOuter, bJsonOpen, bJsonEntry);
        // Cut short (truncated, corrupt, a limit), or itself a blocked shortcut (standard
        // input): said after what it gave.
        if (record.result.verdict != LinkVerdict::Harmless && Shows(record.result)) {
            bAny = true;
            if (!m_options.bJson)
                AppendResultLine(text, shownOuter, record.path, record.result);
        }
        // JSON: a container is said even when none of its entries is, unless only what is
        // blocked is asked for.
        if (m_options.bJson && (bJsonOpen || bAny || !m_options.bBlockedOnly)) {
            if (!bJsonOpen)
                AppendJsonEntries(text, record, m_options.bBlockedOnly, bJsonOpen, bJsonEntry);
            text += JsonContainerEnd(record, said);
            text += '\n';
        }
        return;
    }
    if (!Shows(record.result))
        return;
    if (m_options.bNamesOnly) {
        if (m_options.bNullNames)
            text += record.path;
        else
            AppendFilePath(text, record.path);
        text += m_options.bNullNames ? '\0' : '\n';
        return;
    }
    if (m_options.bJson)
        text += FormatJson(record);
    else
        AppendText(text, record.path, record.result);
    text += '\n';
}

// Counted first: a note written to standard error flushes the lines before it. Output is
// handed to the stream in large pieces: one line at a time would cost more than the line's
// judgement.
void Reporter::Write(const ReportBuffer& buffer) {
    AddCounts(m_counts, buffer.counts);
    if (!buffer.notes.empty()) {
        NoteOnError();
        m_err << buffer.notes;
    }
    if (!m_bWriteFailed && !buffer.text.empty()) {
        m_pending += buffer.text;
        if (m_pending.size() >= kPendingFlush)
            Flush();
    }
    Progress();
}

void Reporter::Flush() {
    if (m_bWriteFailed || m_pending.empty())
        return;
    errno = 0;
    m_out.write(m_pending.data(), static_cast<std::streamsize>(m_pending.size()));
    m_pending.clear();
    if (!m_out)
        WriteFailure();
}

// Standard error is about to be written: what came before on standard output goes first,
// and the progress line gives way.
void Reporter::NoteOnError() {
    Flush();
    ClearProgress();
}

// A full disk or a closed pipe (where SIGPIPE is ignored): said once, and the scan ends with
// trouble, since its results went nowhere.
void Reporter::WriteFailure() {
    const int nError = errno;
    m_bWriteFailed = true;
    ClearProgress();
    m_err << "lnkscan: cannot write the output" << (nError ? ": " : "") << (nError ? std::strerror(nError) : "")
          << "\n";
}

void Reporter::Progress() {
    if (!m_options.bProgress)
        return;
    const Clock::time_point now = Clock::now();
    if (now - m_start < std::chrono::seconds(1) || now - m_lastProgress < std::chrono::milliseconds(250))
        return;
    m_lastProgress = now;
    const size_t cDone = m_counts.cHarmless + m_counts.cBlocked + m_counts.cUnreadable;
    char sz[128];
    std::snprintf(sz, sizeof sz, "\rlnkscan: %zu %s judged, %.0f files/s ", cDone, Files(cDone),
                  cDone / Seconds(now - m_start));
    Flush();
    m_err << sz << std::flush;
    m_bProgressShown = true;
}

void Reporter::ClearProgress() {
    if (!m_bProgressShown)
        return;
    m_err << "\r\033[K";
    m_bProgressShown = false;
}

void Reporter::Finish() {
    Flush();
    if (!m_bWriteFailed) {
        errno = 0;
        m_out.flush();
        if (!m_out)
            WriteFailure();
    }
    ClearProgress();
    if (!m_options.bSummary)
        return;
    const ReportCounts& c = m_counts;
    char sz[256];
    const size_t cJudged = c.cHarmless + c.cBlocked;
    std::snprintf(sz, sizeof sz, "lnkscan: %zu %s judged (%zu blocked), %zu unreadable, %zu skipped, %.3f s\n", cJudged,
                  Files(cJudged), c.cBlocked, c.cUnreadable, c.cSkipped, Seconds(Clock::now() - m_start));
    m_err << sz;
    if (c.cHarmless + c.cBlocked == c.cNotShortcut)
        m_err << "lnkscan: no shortcut found\n";
    m_err.flush();
}

// A detection is said by the exit status even when its line could not be written.
int Reporter::ExitStatus() const {
    if (m_counts.cBlocked != 0)
        return kExitBlocked;
    if (m_bWriteFailed)
        return kExitTrouble;
    return m_counts.cUnreadable != 0 ? kExitTrouble : kExitClean;
}
