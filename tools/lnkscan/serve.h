// lnkscan --serve: the clamd protocol over a unix or TCP socket, so that mail and web
// gateways (Exim, rspamd, Amavis, c-icap, clamdscan) ask it as they would ask clamd. Not in
// the Windows build.
#pragma once

#include <ostream>
#include <string>

#include "inspection/link_inspection.h"
#include "tools/lnkscan/options.h"
#include "tools/lnkscan/result.h"

// What one scan answers, before the protocol words it.
struct ServeAnswer {
    enum class Kind { Clean, Found, Unjudged } kind = Kind::Clean;
    std::string name;    // Found and Unjudged: the signature-like name ("Drovik.Lnk.ClassicItem")
    std::string reason;  // Unjudged: why, in words (what an ERROR reply says)
};

// The answer for a judged record: Found when anything in it is blocked, else Unjudged when
// anything could not be judged, else Clean.
ServeAnswer AnswerOf(const JudgedFile& record);

// The reply text (without the client's ending) for something named subject ("stream",
// "fd[7]", a path): "subject: OK", "subject: NAME FOUND", or for what could not be judged
// either of those or "subject: REASON ERROR" as bUnjudgedError says.
std::string ReplyText(const std::string& subject, const ServeAnswer& answer, bool bUnjudgedError);

// Serves until SIGTERM or SIGINT. The exit status: 0 after a signal, 2 when the service could
// not start (the reason on err).
int Serve(const Options& options, const TrustedFolderSource& source, std::ostream& err);
