// What the walk hands on, judged into a record the reporter says: the same on one thread
// and on many.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "tools/lnkscan/container_options.h"
#include "tools/lnkscan/listing.h"
#include "tools/lnkscan/result.h"

class TrustedFolderSource;

// Where a container's entries may be said while it is still read: they leave the record in
// groups, so that memory stays the same however many entries it has.
using EntryFlush = std::function<bool(JudgedFile&)>;

// One thing to judge, as the command line or the walk names it.
struct FileToJudge {
    std::string path;               // as given or walked: bytes on POSIX, UTF-8 on Windows
    bool bStdin = false;            // "-" given as a PATH: the shortcut on standard input
    bool bOnlyIfContainer = false;  // found by the walk, not named .lnk: said only if a container
};
// A file of a folder that the walk found and that is not named .lnk: judged as if named
// with --all-files, else said only if it is a container.
FileToJudge OtherFile(std::string path, const ContainerOptions& containers);

// What every file of a scan is judged by: the trusted folders, and what is looked inside.
struct Judging {
    const TrustedFolderSource& source;
    const ContainerOptions& containers;
};

// A file not named .lnk is looked inside when its content says it is a container; a file
// named .lnk is always a shortcut, as the shell takes it. False: nothing to report (a file
// found by the walk that turned out to be neither). record.path becomes the file's path.
bool Judge(const FileToJudge& file, const Judging& judging, JudgedFile& record, const EntryFlush* pFlush = nullptr);

// Judge in two steps, for a caller that opens and judges the files after a container while
// this thread's container reader reads it: Waiting, and the record is finished by EndJudge,
// the files that waited in the order they began. MayJudgeAhead: whether one more may wait
// now; while it may not, the oldest waiting is ended before another file begins.
enum class Begun { Said, Unsaid, Waiting };
Begun BeginJudge(const FileToJudge& file, const Judging& judging, JudgedFile& record);
bool MayJudgeAhead();
// The oldest file that was Waiting, judged into the record it began with: whether it is said.
bool EndJudge(const FileToJudge& file, const Judging& judging, JudgedFile& record, const EntryFlush* pFlush);
// Every file of this thread that waits, given up unjudged (the report has stopped).
void AbandonJudgingAhead();

// The build's own part (judge_containers.cpp with the container readers, else
// judge_no_containers.cpp): whether it decides the record itself, with bSay what Judge
// returns; pbWaiting, if given, may be set: the file waits for EndJudgeAsContainer.
bool JudgeAsContainer(const FileToJudge& file, const Judging& judging, JudgedFile& record, const EntryFlush* pFlush,
                      bool& bSay, bool* pbWaiting = nullptr);
bool EndJudgeAsContainer(const FileToJudge& file, const Judging& judging, JudgedFile& record, const EntryFlush* pFlush);

// File i of a folder's listing, judged into record (its path, a plain file's result): opened
// in the folder held open since its listing, where it is, otherwise by its path. record.path
// begins with the folder's part, cbFolder bytes (JoinFolder): the files of one folder are
// judged one after the other with only their names put in. The room of the record's strings
// is kept: judging allocates nothing per file.
void JudgeListed(const FolderListing& listing, size_t i, size_t cbFolder, const Judging& judging, JudgedFile& record);
