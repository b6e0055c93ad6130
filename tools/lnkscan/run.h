// The whole of lnkscan behind main, so tests can run it with their own streams.
#pragma once

#include <ostream>

// Exit status: 0 nothing blocked, 1 something blocked, 2 usage error or an unreadable file.
int RunLnkscan(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
