#include "tools/lnkscan/report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/lnkscan/format.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

} // namespace

Reporter::Reporter(const ReportOptions& options, std::ostream& out, std::ostream& err)
    : m_options(options), m_out(out), m_err(err), m_start(Clock::now()), m_lastProgress(m_start)
{
}

bool Reporter::Shows(const ScanResult& result) const
{
    return !m_options.bBlockedOnly || result.verdict != LinkVerdict::Harmless;
}

void Reporter::Count(const std::string& shownPath, const ScanResult& result)
{
    switch (result.verdict) {
    case LinkVerdict::Harmless:
        ++m_counts.cHarmless;
        if (result.reason == kNotShortcut)
            ++m_counts.cNotShortcut;
        break;
    case LinkVerdict::Blocked: ++m_counts.cBlocked; break;
    case LinkVerdict::Unreadable:
        ++m_counts.cUnreadable;
        if (result.bFault) {
            ClearProgress();
            m_err << "lnkscan: " << shownPath << ": " << kFaultWhileJudging << "\n";
        }
        break;
    }
}

bool Reporter::TakeEntries(ScanRecord& record)
{
    if (m_options.bJson)
        return false;
    const std::string shownOuter = EscapeFilePath(record.path);
    for (const ScanEntry& entry : record.entries) {
        const std::string shown = EntryShownPath(shownOuter, entry);
        Count(shown, entry.result);
        if (Shows(entry.result))
            Write(FormatShownText(shown, entry.result));
    }
    record.entries.clear();
    Progress();
    return true;
}

void Reporter::Add(const ScanRecord& record)
{
    if (record.bContainer) {
        bool bAny = false;
        const std::string shownOuter = EscapeFilePath(record.path);
        for (const ScanEntry& entry : record.entries) {
            const std::string shown = EntryShownPath(shownOuter, entry);
            Count(shown, entry.result);
            bAny = bAny || Shows(entry.result);
            if (!m_options.bJson && Shows(entry.result))
                Write(FormatShownText(shown, entry.result));
        }
        // Cut short (truncated, corrupt, a limit): said after what it gave.
        if (record.result.verdict == LinkVerdict::Unreadable) {
            Count(shownOuter, record.result);
            bAny = true;
            if (!m_options.bJson)
                Write(FormatText(record.path, record.result));
        }
        if (m_options.bJson && (bAny || !m_options.bBlockedOnly))
            Write(FormatJson(record));
    } else {
        Count(record.result.bFault ? EscapeFilePath(record.path) : std::string(), record.result);
        if (Shows(record.result))
            Write(m_options.bJson ? FormatJson(record) : FormatText(record.path, record.result));
    }
    Progress();
}

void Reporter::Skip(const std::string& path, const std::string& why)
{
    ++m_counts.cSkipped;
    ClearProgress();
    m_err << "lnkscan: " << EscapeFilePath(path) << ": skipped: " << why << "\n";
}

void Reporter::Write(const std::string& line)
{
    if (m_bWriteFailed)
        return;
    errno = 0;
    m_out << line << '\n';
    if (!m_out) {
        // A full disk or a closed pipe (where SIGPIPE is ignored): said once, and the scan
        // ends with trouble, since its results went nowhere.
        const int nError = errno;
        m_bWriteFailed = true;
        ClearProgress();
        m_err << "lnkscan: cannot write the output" << (nError ? ": " : "") << (nError ? std::strerror(nError) : "")
              << "\n";
    }
}

void Reporter::Progress()
{
    if (!m_options.bProgress)
        return;
    const Clock::time_point now = Clock::now();
    if (now - m_start < std::chrono::seconds(1) || now - m_lastProgress < std::chrono::milliseconds(250))
        return;
    m_lastProgress = now;
    const size_t cDone = m_counts.cHarmless + m_counts.cBlocked + m_counts.cUnreadable;
    char sz[128];
    std::snprintf(sz, sizeof sz, "\rlnkscan: %zu files judged, %.0f files/s ", cDone, cDone / Seconds(now - m_start));
    m_err << sz << std::flush;
    m_bProgressShown = true;
}

void Reporter::ClearProgress()
{
    if (!m_bProgressShown)
        return;
    m_err << "\r\033[K";
    m_bProgressShown = false;
}

void Reporter::Finish()
{
    if (!m_bWriteFailed) {
        errno = 0;
        m_out.flush();
        if (!m_out) {
            const int nError = errno;
            m_bWriteFailed = true;
            m_err << "lnkscan: cannot write the output" << (nError ? ": " : "")
                  << (nError ? std::strerror(nError) : "") << "\n";
        }
    }
    ClearProgress();
    if (!m_options.bSummary)
        return;
    const Counts& c = m_counts;
    char sz[256];
    std::snprintf(sz, sizeof sz, "lnkscan: %zu files judged (%zu blocked), %zu unreadable, %zu skipped, %.3f s\n",
                  c.cHarmless + c.cBlocked, c.cBlocked, c.cUnreadable, c.cSkipped, Seconds(Clock::now() - m_start));
    m_err << sz;
    if (c.cHarmless + c.cBlocked == c.cNotShortcut)
        m_err << "lnkscan: no shortcut found\n";
    m_err.flush();
}

int Reporter::ExitStatus() const
{
    if (m_bWriteFailed)
        return kExitTrouble;
    if (m_counts.cBlocked != 0)
        return kExitBlocked;
    return m_counts.cUnreadable != 0 ? kExitTrouble : kExitClean;
}
