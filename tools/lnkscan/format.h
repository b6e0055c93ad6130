// The output lines of lnkscan, with every character that could mislead a reader escaped.
#pragma once

#include <string>

#include "inspection/finding_words.h"
#include "tools/lnkscan/result.h"

// Text output. A character is kept when it shows as itself; "<" and every other character
// are written as <U+HHHH> (tab, newline, controls, invisible and direction marks, UTF-16
// units without a pair) or <xHH> (bytes that are no UTF-8, and in a narrow held path every
// byte from 0x80, whose code page the file does not name). Backslashes stay single, as
// Windows shows paths; no escape begins with a backslash, so none is ambiguous.
std::string EscapeFilePath(const std::string& path);
void AppendFilePath(std::string& out, const std::string& path);
std::string EscapeNarrow(const std::string& bytes);
std::string EscapeWide(const std::u16string& units);

// JSON string bodies, ASCII only, valid for strict parsers. What is no valid text becomes
// U+FFFD, and *pbLossy is set so that the caller adds the exact bytes in a *_hex field.
std::string JsonText(const std::string& text, bool* pbLossy);  // UTF-8
std::string JsonUnits(const std::u16string& units, bool* pbLossy);
std::string Hex(const std::string& bytes);
std::string HexUnits(const std::u16string& units);  // UTF-16LE bytes

const char* VerdictName(LinkVerdict verdict);
// Why a judgement blocked, in words a user reads ("path not ended inside its item"), from
// the finding and the path it held: the last field of a blocked line, "why" in JSON.
std::string WhyWords(const Judgement& result);
// The way in as JSON's "way" says it ("junction"); the text line says WayName's words
// (inspection/finding_words.h), "via junction folder".
const char* JsonWayName(LinkWay way);

// One line (no newline) for a file or a container's member ("outer.zip!dir/x.lnk").
std::string FormatText(const std::string& path, const Judgement& result);
// How a container's entry is shown: OUTER!INSIDE!...!NAME, each part escaped on its own
// (shownOuter: EscapeFilePath of the outer path, made once for all its entries).
std::string EntryShownPath(const std::string& shownOuter, const JudgedEntry& entry);
// The same path exactly as the file system and the container spell it, for -l with NUL.
std::string EntryExactPath(const std::string& outer, const JudgedEntry& entry);
void AppendText(std::string& line, const std::string& path, const Judgement& result);
void AppendShownText(std::string& line, const std::string& shownPath, const Judgement& result);
// The JSON fields after "path" (and "name"), from ",\"verdict\":..." on.
std::string JsonResultFields(const Judgement& result);
// What the report has said already of a container whose entries left in groups while it was
// read (Reporter::SayEntries): its JSON line begun (and an entry in it), and the verdicts of the
// entries gone. Kept beside the record by whoever judges the container, from its first group to
// its last line.
struct ContainerSaid {
    bool bJsonOpen = false;
    bool bJsonEntry = false;
    bool bBlocked = false;
    bool bUnreadable = false;
};

// One JSON line for a record: {"path":...,verdict fields} or, for a container,
// {"path":...,"entries":[{"name":...,["inside":[...],]verdict fields},...],"verdict":...}
// with the container's own verdict (ContainerVerdict) and, when it could not be read to its
// end, the "reason". bBlockedOnly: harmless entries are left out.
std::string FormatJson(const JudgedFile& record, bool bBlockedOnly = false);
// The same line in pieces, for a container whose entries leave in groups: the entries in
// the record appended, after the line's beginning ({"path":...,"entries":[) when bOpen is not
// yet set (it is then), with a comma before each after the first (bEntry: one is in the line
// already); then its end (],"verdict":...}).
void AppendJsonEntries(std::string& line, const JudgedFile& record, bool bBlockedOnly, bool& bOpen, bool& bEntry);
std::string JsonContainerEnd(const JudgedFile& record, const ContainerSaid& said);
// Blocked if any entry is, else Unreadable if anything in the container was not examined
// (an entry, or the container from some point on), else Harmless; with the entries said and
// gone.
LinkVerdict ContainerVerdict(const JudgedFile& record, const ContainerSaid& said = ContainerSaid{});
