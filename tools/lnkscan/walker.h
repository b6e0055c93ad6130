// Which files a scan judges: the files given, and the .lnk files under the folders given.
#pragma once

#include <string>
#include <vector>

struct ScanTarget {
    std::string path;           // as passed to the inspection (ANSI on Windows)
    bool bWalkError = false;    // a folder that could not be listed: unreadable
    std::string reason;         // why, for a walk error
};

struct WalkNote {
    std::string path;
    std::string why;
};

struct WalkResult {
    std::vector<ScanTarget> targets;   // in output order
    std::vector<WalkNote> notes;       // links not followed, for standard error
};

// Files given are taken as they are, in the order given. A folder is walked depth-first,
// each folder's entries in byte order of their names. A symbolic link met inside a folder
// is followed only to a file inside that folder, unless bFollowSymlinks.
WalkResult CollectTargets(const std::vector<std::string>& paths, bool bFollowSymlinks);
