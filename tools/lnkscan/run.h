// The whole of lnkscan behind main, so tests can run it with their own streams.
#pragma once

#include <istream>
#include <ostream>

// Exit status: 1 something blocked (errors or not); 2 a usage error, something that could
// not be judged, or output that could not be written; 0 otherwise. in is what "-" reads
// (as a --files-from list; a shortcut given as "-" is read from descriptor 0 itself).
int RunLnkscan(int argc, const char* const* argv, std::ostream& out, std::ostream& err, std::istream* pIn = nullptr,
               bool bProgress = false);

// RunLnkscan on the process's standard streams, which lnkscan alone writes: through the
// streams' own buffers, without stdio's lock per insertion, and a larger one for standard
// output. bProgress: standard error is a terminal.
int RunLnkscanOnStandardStreams(int argc, const char* const* argv, bool bProgress);
