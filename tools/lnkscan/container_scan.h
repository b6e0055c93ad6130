// A file judged with a look inside when it is a container (Linux build, libarchive): one
// record with a result for each shortcut it holds and for each thing in it that could not
// be looked at; or, when it is none, the file judged from the same one read.
#pragma once

#include <functional>
#include <string>

#include "tools/lnkscan/container_options.h"
#include "tools/lnkscan/result.h"

enum class Judged {
    File,       // record.result is the file's own verdict (no container)
    Container,  // record.bContainer: record.entries in the container's order, and
                // record.result Unreadable with the reason when it was not examined to its end,
                // or Blocked when its own bytes are a blocked shortcut (standard input)
    Unsaid,     // bOnlyIfContainer, and the file is no container: nothing to report
    Waiting,    // bMayWait: a container, queued to this thread's reader (EndJudgeWithContainers)
};

// Opens the file once (never in a way that waits), reads its first bytes once, and decides
// from them whether it could be a container; if not, judges those bytes as the shortcut
// reader would. bStdin: standard input, spooled to an unnamed temporary file first (at most
// limits.cbMaxBytes) so that it is examined like a file, and judged as a shortcut besides. bOnlyIfContainer: found by the walk and not named .lnk; a file
// that cannot be opened is reported all the same (it might have been a container).
// pFlush, if given, is offered the record every so many entries (Reporter::TakeEntries).
// bMayWait: a container (not standard input) is queued to this thread's reader where it may take
// one more (MayQueueContainer), and Waiting returned; otherwise nothing may be queued on this
// thread, and the container is read before this returns.
Judged JudgeWithContainers(const std::string& path, bool bStdin, bool bOnlyIfContainer, const ArchiveLimits& limits,
                           const TrustedFolderSource& source, JudgedFile& record,
                           const std::function<bool(JudgedFile&)>* pFlush = nullptr, bool bMayWait = false);
// The oldest file of this thread that was Waiting, judged into the record it began in (never
// Waiting).
Judged EndJudgeWithContainers(bool bOnlyIfContainer, const TrustedFolderSource& source, JudgedFile& record,
                              const std::function<bool(JudgedFile&)>* pFlush = nullptr);
