// Everything lnkscan tells: the result lines on standard output, notes, progress and the
// summary on standard error, and the exit status they add up to.
#pragma once

#include <chrono>
#include <ostream>
#include <string>

#include "tools/lnkscan/format.h"
#include "tools/lnkscan/result.h"

constexpr int kExitClean = 0;
constexpr int kExitBlocked = 1;  // something was blocked, whatever else happened
constexpr int kExitTrouble = 2;  // a usage error, or something could not be judged

struct ReportOptions {
    bool bJson = false;
    bool bBlockedOnly = false;  // only blocked files and errors
    bool bNamesOnly = false;    // -l: only the paths of blocked files; errors on standard error
    bool bNullNames = false;    // with bNamesOnly: exact paths, each ended by NUL
    bool bQuiet = false;        // no result lines; errors on standard error; stop once blocked
    bool bSummary = true;
    bool bProgress = false;  // standard error is a terminal
};

struct ReportCounts {
    size_t cHarmless = 0, cBlocked = 0, cUnreadable = 0, cSkipped = 0, cNotShortcut = 0;
};

// What records said, made on any thread and handed to the reporter whole, in walk order: their
// output lines, their counts, and their notes for standard error. On many threads a batch of
// files fills one; on one thread, one file at a time.
struct ReportBuffer {
    std::string text;
    ReportCounts counts;
    std::string notes;
    // Emptied, its room kept.
    void clear() {
        text.clear();
        counts = ReportCounts{};
        notes.clear();
    }
};

// One line-maker (Say, SayEntries, SaySkip: const, on any thread) writing into buffers, and one
// writer (Write, on the thread that reports), however many threads judge.
class Reporter {
public:
    Reporter(const ReportOptions& options, std::ostream& out, std::ostream& err);

    // A record: its lines (one per entry for a container), counted. said: what SayEntries
    // said of the container before.
    void Say(const JudgedFile& record, ReportBuffer& buffer, const ContainerSaid& said = ContainerSaid{}) const;
    // A container's entries so far, while it is still read: said, and gone from the record, so
    // that a large container needs no memory for what was already said; said keeps what was
    // said of them (in JSON the container's one line is begun and written on, and Say of the
    // record with said ends it).
    void SayEntries(JudgedFile& record, ContainerSaid& said, ReportBuffer& buffer) const;
    // Something the walk left out on purpose, with why; counted as skipped.
    static void SaySkip(const std::string& path, const std::string& why, ReportBuffer& buffer);
    // What a buffer said, next in order: its counts and notes added (a note flushes the
    // lines before it), its lines written.
    void Write(const ReportBuffer& buffer);
    // Flushes the output and writes the summary.
    void Finish();

    // True once nothing more needs judging: a write of the output failed (reported once),
    // or, with bQuiet, something was blocked and the exit status is known.
    bool Stopped() const { return m_bWriteFailed || (m_options.bQuiet && m_counts.cBlocked != 0); }
    int ExitStatus() const;

private:
    void Count(const JudgedFile& record, ReportBuffer& buffer) const;
    void AppendLines(const JudgedFile& record, const ContainerSaid& said, std::string& text) const;
    void Progress();
    void TallyOne(const std::string& shownPath, const Judgement& result, ReportBuffer& buffer) const;
    // Does a result that could not be judged need its path on standard error?
    bool NotesUnreadable(const Judgement& result) const;
    // A result's line: the text line, only the path (-l), or nothing. exact: the path as
    // the file system spells it, read only for -l with NUL.
    void AppendResultLine(std::string& text, const std::string& shown, const std::string& exact,
                          const Judgement& result) const;
    // A container's entry's line: shown is its path as EntryShownPath escapes it; the exact
    // path (-l with NUL) is made only when asked for.
    void AppendEntryLine(std::string& text, const std::string& shown, const JudgedFile& record,
                         const JudgedEntry& entry) const;
    // The entries now in a container's record, said: in text each shown entry's line, in JSON
    // the shown ones in the container's one line (begun at the first, bJsonOpen). True if
    // any is shown. shownOuter: EscapeFilePath of the container's path.
    bool AppendEntries(std::string& text, const JudgedFile& record, const std::string& shownOuter, bool& bJsonOpen,
                       bool& bJsonEntry) const;
    // The entries now in a container's record, counted (with a note for each that needs one).
    void TallyEntries(const JudgedFile& record, const std::string& shownOuter, ReportBuffer& buffer) const;
    void Flush();
    void NoteOnError();
    bool Shows(const Judgement& result) const;
    void WriteFailure();
    void ClearProgress();

    ReportOptions m_options;
    std::ostream& m_out;
    std::ostream& m_err;
    ReportCounts m_counts;
    bool m_bWriteFailed = false;
    bool m_bProgressShown = false;
    std::string m_pending;  // output not yet handed to the stream
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_lastProgress;
};
