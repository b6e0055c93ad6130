// The events the guard writes to the Application log (source "Drovik"; the message texts are
// the DLL's message table, res/messages.mc), through one throttle for the whole process
// (handler/event_throttle.h). Nothing here runs for a shortcut that is not blocked. Texts are
// made in fixed buffers, without printf or std::wstring: this all lives in every process that
// shows a shortcut's icon.
#pragma once

#include <windows.h>

#include "inspection/finding_words.h"

inline constexpr wchar_t kszEventSource[] = L"Drovik";

// Which look at a shortcut blocked it: the look at the file before the previous handler sees
// it, or the look at the list the previous handler loaded.
enum class BlockLook { File, LoadedList };

// A text made in the caller's buffer of cchRoom characters, cut (with "...") where longer.
class EventText {
public:
    EventText(wchar_t* psz, size_t cchRoom) noexcept : m_psz(psz), m_cchRoom(cchRoom) { m_psz[0] = L'\0'; }
    EventText(const EventText&) = delete;
    EventText& operator=(const EventText&) = delete;
    EventText& Add(const wchar_t* psz);
    EventText& Add(const char* psz);  // ASCII
    EventText& Add(unsigned long value, bool bHex = false, int nDigits = 1);
    EventText& AddChar(wchar_t ch);

private:
    wchar_t* m_psz;
    size_t m_cchRoom;
    size_t m_cch = 0;
};

// What an event says of the judgement that counted, taken from the judged bytes while they
// are there.
struct BlockedItem {
    BlockedItem() noexcept { szItem[0] = L'\0'; }  // the rest only when DescribeFinding makes it
    LinkWay way = LinkWay::None;
    bool bAlternateList = false;
    wchar_t szItem[1024];  // the held path, or "item N, type 0xTT" (made by DescribeFinding)
    WhyWords why{};
};
// pbData: the bytes the finding's offsets count from (the file's, or the held list). A loaded
// list may also be blocked whole (too long for a shortcut, or not readable): no judged item,
// and no way in.
void DescribeFinding(const LinkFinding& finding, const uint8_t* pbData, BlockedItem& item);

// 1001 (enforced) or 1002 (audit: passed on as harmless).
void ReportBlocked(bool bAudit, const wchar_t* pszShortcut, BlockLook look, const BlockedItem& item) noexcept;
// 1003, once when the DLL starts judging in a process.
void ReportStarted(bool bAudit, uint32_t cAddedFolders) noexcept;
// 1004: a policy value, or one entry of it (null: the whole value, said as "-"), that was ignored.
void ReportIgnored(const wchar_t* pszValue, const wchar_t* pszEntry, const char* pszWhy) noexcept;
