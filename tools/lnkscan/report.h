// Everything lnkscan tells: the result lines on standard output, notes, progress and the
// summary on standard error, and the exit status they add up to.
#pragma once

#include <chrono>
#include <ostream>
#include <string>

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

class Reporter {
public:
    Reporter(const ReportOptions& options, std::ostream& out, std::ostream& err);

    // One record: its lines (one per member for a container), counted.
    void Add(const ScanRecord& record);
    // A container's entries so far, while it is still being read, when nothing comes between
    // them and Add of the same record: their lines are written and they leave the record, so
    // that a large container needs no memory for what was already said (in JSON the
    // container's one line is begun and written on; Add ends it). Always true.
    bool TakeEntries(ScanRecord& record);
    // The same in two steps, for threads that format while one reports: the lines of a
    // record appended to text (any thread), then the record counted and the text written.
    void AppendLines(const ScanRecord& record, std::string& text) const;
    void Count(const ScanRecord& record);
    void Write(const std::string& text);
    void Progress();

    struct Counts {
        size_t cHarmless = 0, cBlocked = 0, cUnreadable = 0, cSkipped = 0, cNotShortcut = 0;
    };
    // Counts and standard-error notes of many records gathered on any thread, then added
    // at once by the one that reports.
    struct Tally {
        Counts counts;
        std::string notes;
    };
    void TallyRecord(const ScanRecord& record, Tally& tally) const;
    // Skip's count and note, gathered the same way.
    static void TallySkip(const std::string& path, const std::string& why, Tally& tally);
    // TakeEntries in two steps, for a container judged on another thread: the entries' lines
    // (or their part of the JSON line) appended to text, counted in tally, and the entries
    // gone from the record, which keeps what was said of them (ScanRecord::said).
    bool TakeEntryLines(ScanRecord& record, std::string& text, Tally& tally) const;
    void AddTally(const Tally& tally);
    // Something the walk left out on purpose, with why; counted as skipped.
    void Skip(const std::string& path, const std::string& why);
    // Flushes the output and writes the summary.
    void Finish();

    // True once nothing more needs judging: a write of the output failed (reported once),
    // or, with bQuiet, something was blocked and the exit status is known.
    bool Stopped() const { return m_bWriteFailed || (m_options.bQuiet && m_counts.cBlocked != 0); }
    int ExitStatus() const;

private:
    void TallyOne(const std::string& shownPath, const ScanResult& result, Tally& tally) const;
    // Does a result that could not be judged need its path on standard error?
    bool NotesUnreadable(const ScanResult& result) const;
    // A result's line: the text line, only the path (-l), or nothing. exact: the path as
    // the file system spells it, read only for -l with NUL.
    void AppendResultLine(std::string& text, const std::string& shown, const std::string& exact,
                          const ScanResult& result) const;
    // A container's entry's line: shown is its path as EntryShownPath escapes it; the exact
    // path (-l with NUL) is made only when asked for.
    void AppendEntryLine(std::string& text, const std::string& shown, const ScanRecord& record,
                         const ScanEntry& entry) const;
    // The entries now in a container's record, said: in text each shown entry's line, in JSON
    // the shown ones in the container's one line (begun at the first, bJsonOpen). True if
    // any is shown. shownOuter: EscapeFilePath of the container's path.
    bool AppendEntries(std::string& text, const ScanRecord& record, const std::string& shownOuter, bool& bJsonOpen,
                       bool& bJsonEntry) const;
    // The entries now in a container's record, counted (with a note for each that needs one).
    void TallyEntries(const ScanRecord& record, const std::string& shownOuter, Tally& tally) const;
    void Flush();
    void NoteOnError();
    bool Shows(const ScanResult& result) const;
    void WriteFailure();
    void ClearProgress();

    ReportOptions m_options;
    std::ostream& m_out;
    std::ostream& m_err;
    Counts m_counts;
    bool m_bWriteFailed = false;
    bool m_bProgressShown = false;
    std::string m_text;     // TakeEntries' lines, kept for their room
    std::string m_pending;  // output not yet handed to the stream
    Tally m_tally;          // Count's, kept for its room
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_lastProgress;
};
