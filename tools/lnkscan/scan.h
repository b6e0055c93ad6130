// Judging one file, and the result every output line is made from.
#pragma once

#include <string>
#include <vector>

#include "inspection/link_inspection.h"
#include "tools/lnkscan/names.h"

struct LinkData;

// What one judged shortcut gives: the verdict, why (for Unreadable) or a note (for a
// Harmless file that is no shortcut), the judgement that counted and the path it held.
struct ScanResult {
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
struct ScanEntry {
    std::string name;  // the member's name as the container stores it (bytes, UTF-8 mostly)
    ScanResult result;
    // The containers inside the outer one that lead to it, outermost first ("dir/inner.iso");
    // empty for a member of the outer file itself.
    std::vector<std::string> inside;
};

// One thing named on the command line or found by the walk: a file, or a container that
// contributes one result per shortcut it holds ("outer.zip!dir/x.lnk" in text output).
struct ScanRecord {
    std::string path;   // as given or walked: bytes on POSIX, UTF-8 on Windows
    ScanResult result;  // the file's own result; for a container that could be read to
                        // its end, Harmless with the entries below; Unreadable with the
                        // reason when it could not (the entries read before it stand)
    bool bContainer = false;
    std::vector<ScanEntry> entries;
    // What was said already of a container whose entries left in groups while it was read:
    // its JSON line begun (and an entry in it), and the verdicts of the entries gone.
    struct Said {
        bool bJsonOpen = false;
        bool bJsonEntry = false;
        bool bBlocked = false;
        bool bUnreadable = false;
    } said;
};

// --alert-encrypted: each encrypted entry of the record whose name ends in .lnk becomes
// Blocked, with kEncryptedShortcut as its reason.
void AlertEncrypted(ScanRecord& record);
// The 76-byte header a shortcut begins with: its size 0x4C and the shell link class.
bool HasShortcutHeader(const uint8_t* pbData, uint32_t cbRead);

// The result of one inspection from what it read: reason, header note, held path.
ScanResult ResultOf(LinkVerdict verdict, const LinkFinding& finding, const LinkData& data);

// The held path of a type-0 item from its bytes, in the form byte 12 chooses.
void ExtractHeldPath(const uint8_t* pbItem, uint32_t cbAvail, ScanResult& result);

class TrustedFolderSource;
// Judges a file by name: on POSIX its bytes; on Windows its UTF-8 name, opened by the
// wide form of that name. "-" given on the command line is standard input (bStdin).
ScanResult JudgeFile(const std::string& path, const TrustedFolderSource& source, bool bStdin = false);
// The same for a file of a listed folder: opened by name relative to the folder held open
// (dirFd, POSIX), or by path where dirFd is -1 (and always on Windows). path is what the
// result speaks of.
ScanResult JudgeFileAt(int dirFd, const std::string& name, const std::string& path, const TrustedFolderSource& source);
// A result of JudgeFile or JudgeFileAt on this thread, for a file that is no shortcut but
// whose first bytes show an archive or a disk image, made Unreadable (kArchivesNotExamined),
// never Harmless. Every other result left as it is, in place: this runs for every file.
void MarkNotExamined(ScanResult& result);
// Judges bytes already in memory (a container's member), guarded like a file.
ScanResult JudgeBytes(const uint8_t* pbData, size_t cbData, const TrustedFolderSource& source);
