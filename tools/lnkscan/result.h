// The result every output line is made from: a file's judgement, and a container's entries
// with theirs. Made by the judging, said by the report, which need nothing else of each other.
#pragma once

#include <string>
#include <vector>

#include "inspection/link_inspection.h"

// What one judged shortcut gives: the verdict, why (for Unreadable) or a note (for a
// Harmless file that is no shortcut), the judgement that counted and the path it held.
struct Judgement {
    LinkVerdict verdict = LinkVerdict::Unreadable;
    std::string reason;   // Unreadable: why; Harmless: a note or empty; Blocked: empty, or
                          // kEncryptedShortcut for a container's entry that has no finding
    bool bFault = false;  // the guard caught a fault while judging (Unreadable)
    LinkFinding finding;  // Blocked: the judgement that counted
    // For a blocked type-0 item: the path it holds, cut at its first NUL or at its room.
    enum class Held { None, NoPath, Narrow, Wide } held = Held::None;
    std::string narrowPath;
    std::u16string widePath;
    bool bPathEnded = false;  // the held path's NUL lies inside the item
};

// One shortcut inside a container (an archive): its name there and its result.
struct JudgedEntry {
    std::string name;  // the member's name as the container stores it (bytes, UTF-8 mostly)
    Judgement result;
    // The containers inside the outer one that lead to it, outermost first ("dir/inner.iso");
    // empty for a member of the outer file itself.
    std::vector<std::string> inside;
};

// One thing named on the command line or found by the walk: a file, or a container that
// contributes one result per shortcut it holds ("outer.zip!dir/x.lnk" in text output).
struct JudgedFile {
    std::string path;  // as given or walked: bytes on POSIX, UTF-8 on Windows
    Judgement result;  // the file's own result; for a container that could be read to
                       // its end, Harmless with the entries below; Unreadable with the
                       // reason when it could not (the entries read before it stand)
    bool bContainer = false;
    std::vector<JudgedEntry> entries;
};
