// The names every step of a scan shares, so that the walk, the judging and the report need
// nothing of each other for them: the words a result's reason is said in, what a shortcut's
// name ends in, and the system's text for an error.
#pragma once

#include <string>
#include <string_view>

constexpr const char* kNotShortcut = "not a shortcut";
constexpr const char* kNotRegularFile = "not a regular file";
constexpr const char* kFaultWhileJudging = "fault while judging";
constexpr const char* kPathTooLong = "path too long";
constexpr const char* kSymlinkLoop = "symbolic link loop";
constexpr const char* kEncryptedEntry = "encrypted entry";        // a container's, unreadable
constexpr const char* kEncryptedShortcut = "encrypted shortcut";  // the same, blocked (--alert-encrypted)

// Said of a file that is no shortcut and whose first bytes show a container not looked
// inside: each build's own words (judge_containers.cpp, judge_no_containers.cpp).
extern const char kArchivesNotExamined[];

// Does the name end in .lnk, any case? What a folder walk judges, and a container's entries
// judged as shortcuts.
bool HasLinkExtension(std::string_view name);

// The system's text for an error of opening or reading (errno, or GetLastError on Windows),
// with the two that scanners name in their own words.
std::string SystemErrorText(int nError);
