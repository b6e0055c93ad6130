/*
 * Turns judgements and policy notices into event log entries, with texts built in fixed buffers.
 * Each Report function first asks Admit, which consults the one process-wide throttle under its
 * lock; only an admitted event has its strings put together and handed to Write, which appends the
 * process's image and id. DescribeFinding runs earlier, while the judged bytes still exist, and
 * fills the BlockedItem that ReportBlocked reads later. Messages pick their strings by position,
 * so the order in each strings array matters.
 */
#include "handler/events.h"

#include <cstring>

#include "handler/event_throttle.h"
#include "res/messages.h"

// One place is kept for the NUL: a room of 16 holds 15 characters, and the next one puts dots in
// places 12 to 14. m_cch stays put from then on, so later characters change nothing more. A room
// of 4 or less is cut without dots.
EventText& EventText::AddChar(wchar_t ch) {
    if (m_cch + 1 < m_cchRoom) {
        m_psz[m_cch++] = ch;
        m_psz[m_cch] = L'\0';
    } else if (m_cchRoom > 4) {
        // Cut: the last three characters say so.
        m_psz[m_cchRoom - 4] = m_psz[m_cchRoom - 3] = m_psz[m_cchRoom - 2] = L'.';
    }
    return *this;
}

EventText& EventText::Add(const wchar_t* psz) {
    while (*psz != L'\0')
        AddChar(*psz++);
    return *this;
}

// The cast keeps a byte of 0x80 or above from being sign-extended into another character.
EventText& EventText::Add(const char* psz) {
    while (*psz != '\0')
        AddChar(static_cast<unsigned char>(*psz++));
    return *this;
}

// Digits are produced lowest first and added in reverse. The loop runs at least once, so 0 gives
// "0", and zeros pad up to nDigits: 5 in hex with two digits gives "05". nDigits must not exceed
// the 24 places of the buffer.
EventText& EventText::Add(unsigned long value, bool bHex, int nDigits) {
    const unsigned long base = bHex ? 16 : 10;
    wchar_t digits[24];
    int n = 0;
    do {
        digits[n++] = L"0123456789abcdef"[value % base];
        value /= base;
    } while (value != 0 || n < nDigits);
    while (n > 0)
        AddChar(digits[--n]);
    return *this;
}

namespace {

// A short text on the stack: a number, a way in, the words of why.
struct ShortText {
    wchar_t sz[128];
    EventText text{sz, 128};
};

struct EventState {
    SRWLOCK lock = SRWLOCK_INIT;
    EventThrottle throttle;
};
EventState g_events;

// The process's image and id, as every event names them.
struct ProcessText {
    wchar_t szImage[MAX_PATH] = L"";
    ShortText id;
    ProcessText() {
        // A result of MAX_PATH means the path was cut; the image is then left empty rather than
        // named wrongly.
        const DWORD cch = GetModuleFileNameW(nullptr, szImage, MAX_PATH);
        if (cch == 0 || cch >= MAX_PATH)
            szImage[0] = L'\0';
        id.text.Add(GetCurrentProcessId());
    }
};

// One event, registered and deregistered around it: written a few times a minute at most, and
// no handle outlives the call. The process's image and id follow the event's own strings.
void Write(WORD wType, DWORD dwEventId, const wchar_t* const* ppszStrings, WORD cStrings) {
    const ProcessText process;
    // The image and the id take two places, so cStrings may be at most 6.
    const wchar_t* strings[8];
    for (WORD n = 0; n < cStrings; ++n)
        strings[n] = ppszStrings[n];
    strings[cStrings] = process.szImage;
    strings[cStrings + 1] = process.id.sz;
    const HANDLE hSource = RegisterEventSourceW(nullptr, kszEventSource);
    if (hSource == nullptr)
        return;
    ReportEventW(hSource, wType, 0, dwEventId, nullptr, static_cast<WORD>(cStrings + 2), 0, strings, nullptr);
    DeregisterEventSource(hSource);
}

// The throttle's decision for one event (pszPath: the shortcut it is about), with the event
// that says how many were left out written first when it is due.
bool Admit(const wchar_t* pszPath) {
    // The clock is read under the lock, so times reach the throttle in order. The lock is released
    // before Write, so no thread waits here for the event log.
    AcquireSRWLockExclusive(&g_events.lock);
    const EventThrottle::Decision decision = g_events.throttle.Admit(GetTickCount64(), pszPath);
    ReleaseSRWLockExclusive(&g_events.lock);
    // Independent of bWrite, and sent straight to Write: going through Admit again would recurse.
    if (decision.cLeftOut != 0) {
        ShortText count;
        count.text.Add(decision.cLeftOut);
        const wchar_t* const strings[] = {count.sz};
        Write(EVENTLOG_WARNING_TYPE, MSG_EVENTS_LEFT_OUT, strings, 1);
    }
    return decision.bWrite;
}

}  // namespace

void DescribeFinding(const LinkFinding& finding, const uint8_t* pbData, BlockedItem& item) {
    EventText text(item.szItem, sizeof item.szItem / sizeof item.szItem[0]);
    item.way = finding.way;
    item.bAlternateList = finding.bAlternateList;
    item.why = WhyWordsOf(WhyOf(finding, pbData), finding.bType);
    if (finding.nItem == 0 && finding.way == LinkWay::None) {
        text.Add("whole list");
        static const char kWhy[] = "list not judged";
        static_assert(sizeof kWhy <= sizeof item.why.sz, "the words fit");
        std::memcpy(item.why.sz, kWhy, sizeof kWhy);
        return;
    }
    if (finding.nItem == 0) {
        text.Add("offset ").Add(finding.ibItem - kLinkListOffset).Add(" on no item");
        return;
    }
    if (finding.bType == 0 && !finding.bBehindJudged) {
        const HeldPathExtent extent = HeldPathExtentOf(pbData + finding.ibItem, finding.cbAvail);
        const uint8_t* const pb = extent.path.pbPath;
        if (extent.path.form == HeldPath::Form::Wide) {
            // Low byte first, read bytewise so that the path needs no alignment: 5C 00 gives a
            // backslash.
            for (uint32_t n = 0; n < extent.cch; ++n)
                text.AddChar(static_cast<wchar_t>(pb[2 * n] | (pb[2 * n + 1] << 8)));
            return;
        }
        if (extent.path.form == HeldPath::Form::Narrow) {
            // The narrow path in the ANSI code page, as the shell reads it.
            const size_t cchRoom = sizeof item.szItem / sizeof item.szItem[0] - 4;
            // At most 1020 bytes are converted, so the three dots and the NUL still fit in the
            // 1024 places.
            const int cchIn = static_cast<int>(extent.cch < cchRoom ? extent.cch : cchRoom);
            const int cchWide = MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(pb), cchIn, item.szItem,
                                                    static_cast<int>(cchRoom));
            // Given an explicit length, MultiByteToWideChar adds no NUL; when it fails it returns
            // 0, which leaves an empty text.
            item.szItem[cchWide > 0 ? cchWide : 0] = L'\0';
            if (static_cast<uint32_t>(cchIn) < extent.cch)
                lstrcatW(item.szItem, L"...");
            return;
        }
    }
    text.Add("item ").Add(finding.nItem).Add(", type 0x").Add(finding.bType, true, 2);
}

void ReportBlocked(bool bAudit, const wchar_t* pszShortcut, BlockLook look, const BlockedItem& item) noexcept {
    const wchar_t* const pszPath = pszShortcut != nullptr ? pszShortcut : L"";
    if (!Admit(pszPath))
        return;
    ShortText way;
    if (item.bAlternateList)
        way.text.Add("alternate list, ");
    way.text.Add(WayName(item.way));
    ShortText why;
    why.text.Add(item.why.sz);
    const wchar_t* const strings[] = {pszPath, way.sz, item.szItem, why.sz,
                                      look == BlockLook::File ? L"the file" : L"the loaded list"};
    Write(EVENTLOG_WARNING_TYPE, bAudit ? MSG_SHORTCUT_WOULD_BE_BLOCKED : MSG_SHORTCUT_BLOCKED, strings, 5);
}

// CurrentPolicy calls this while holding the policy's lock, which is not recursive: asking for the
// policy from here would deadlock. Hence the mode and the count come as arguments.
void ReportStarted(bool bAudit, uint32_t cAddedFolders) noexcept {
    if (!Admit(nullptr))
        return;
    ShortText count;
    count.text.Add(cAddedFolders);
    const wchar_t* const strings[] = {bAudit ? L"audit" : L"enforce", count.sz};
    Write(EVENTLOG_INFORMATION_TYPE, MSG_STARTED, strings, 2);
}

void ReportIgnored(const wchar_t* pszValue, const wchar_t* pszEntry, const char* pszWhy) noexcept {
    if (!Admit(nullptr))
        return;
    wchar_t szWhy[128];
    EventText(szWhy, 128).Add(pszWhy);
    const wchar_t* const strings[] = {pszValue, pszEntry != nullptr ? pszEntry : L"-", szWhy};
    Write(EVENTLOG_WARNING_TYPE, MSG_POLICY_VALUE_IGNORED, strings, 3);
}
