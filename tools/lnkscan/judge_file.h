// Judging one file: by name, in a listed folder, or from bytes already read (a container's
// entry), into the result every output line is made from (result.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "inspection/link_inspection.h"
#include "tools/lnkscan/names.h"
#include "tools/lnkscan/result.h"

struct LinkData;

// --alert-encrypted: each encrypted entry of the record whose name ends in .lnk becomes
// Blocked, with kEncryptedShortcut as its reason.
void AlertEncrypted(JudgedFile& record);
// This thread's room for a file's first bytes, which judging allocates nothing for.
LinkData& JudgeBuffer();

// The 76-byte header a shortcut begins with: its size 0x4C and the shell link class.
bool HasShortcutHeader(const uint8_t* pbData, uint32_t cbRead);

// The result of one inspection from what it read: reason, header note, held path.
Judgement ResultOf(LinkVerdict verdict, const LinkFinding& finding, const LinkData& data);
// The same made in result, the room of its strings kept: nothing of what it held before stays.
void SetResult(Judgement& result, LinkVerdict verdict, const LinkFinding& finding, const LinkData& data);

// The held path of a type-0 item from its bytes, in the form byte 12 chooses.
void ExtractHeldPath(const uint8_t* pbItem, uint32_t cbAvail, Judgement& result);

class TrustedFolderSource;
// Judges a file by name: on POSIX its bytes; on Windows its UTF-8 name, opened by the
// wide form of that name. "-" given on the command line is standard input (bStdin).
Judgement JudgeFile(const std::string& path, const TrustedFolderSource& source, bool bStdin = false);
// The same for a file of a listed folder, into result (SetResult): opened by name relative to
// the folder held open (dirFd, POSIX), or by path where dirFd is -1 (and always on Windows).
// path is what the result speaks of.
void JudgeFileAt(int dirFd, const char* pszName, const std::string& path, const TrustedFolderSource& source,
                 Judgement& result);
// A result of JudgeFile or JudgeFileAt on this thread, for a file that is no shortcut but
// whose first bytes show an archive or a disk image, made Unreadable (kArchivesNotExamined),
// never Harmless. Every other result left as it is, in place: this runs for every file.
void MarkNotExamined(Judgement& result);
// Judges bytes already in memory (a container's member), guarded like a file.
Judgement JudgeBytes(const uint8_t* pbData, size_t cbData, const TrustedFolderSource& source);
