// How many events a process writes: at most kPerMinute in each minute, the first event of a
// later minute preceded by one that says how many were left out, and at most one event for a
// shortcut path in ten minutes. A folder of thousands of crafted shortcuts then writes a
// handful of events, and each shortcut beyond them costs a look at a small table.
// Clock and text are the caller's: the throttle is plain data, tested with a clock of its own.
// A path is remembered by a 64-bit hash of its characters: a path whose hash equals that of
// one written in the last ten minutes is taken for it, and its event is left out (the
// shortcut is blocked all the same); nothing is allocated.
#pragma once

#include <cstdint>

class EventThrottle {
public:
    static constexpr uint32_t kPerMinute = 20;
    static constexpr uint64_t kMinuteMs = 60 * 1000;
    static constexpr uint64_t kPathQuietMs = 10 * 60 * 1000;
    // The paths written in the last ten minutes: never more than the events of ten minutes
    // (ten windows of a minute and the one begun, a path each event at most).
    static constexpr uint32_t kPathSlots = 11 * kPerMinute;

    struct Decision {
        bool bWrite = false;    // write this event
        uint32_t cLeftOut = 0;  // first write one that says this many were left out (0: none)
    };

    // An event about to be written at nowMs (a monotonic clock in milliseconds); pszPath: the
    // shortcut it is about, or null for an event about no shortcut.
    Decision Admit(uint64_t nowMs, const wchar_t* pszPath) {
        Decision decision;
        if (!m_bWindow || nowMs - m_windowStartMs >= kMinuteMs) {
            decision.cLeftOut = m_cLeftOut;
            m_bWindow = true;
            m_windowStartMs = nowMs;
            m_cWritten = m_cLeftOut != 0 ? 1 : 0;  // the event that says so counts in this minute
            m_cLeftOut = 0;
        }
        if (pszPath != nullptr && WrittenLately(nowMs, pszPath))
            return decision;  // said already: nothing left out
        if (m_cWritten >= kPerMinute) {
            ++m_cLeftOut;
            return decision;
        }
        ++m_cWritten;
        if (pszPath != nullptr)
            Remember(nowMs, pszPath);
        decision.bWrite = true;
        return decision;
    }

private:
    struct Slot {
        uint64_t hash = 0;
        uint64_t writtenMs = 0;
        bool bUsed = false;
    };

    // FNV-1a over the UTF-16 units.
    static uint64_t Hash(const wchar_t* psz) {
        uint64_t hash = 0xCBF29CE484222325u;
        for (; *psz != L'\0'; ++psz)
            hash = (hash ^ static_cast<uint16_t>(*psz)) * 0x100000001B3u;
        return hash;
    }

    bool WrittenLately(uint64_t nowMs, const wchar_t* pszPath) const {
        const uint64_t hash = Hash(pszPath);
        for (const Slot& slot : m_slots) {
            if (slot.bUsed && nowMs - slot.writtenMs < kPathQuietMs && slot.hash == hash)
                return true;
        }
        return false;
    }

    // Into a slot whose ten minutes are over, else the oldest.
    void Remember(uint64_t nowMs, const wchar_t* pszPath) {
        Slot* pTarget = &m_slots[0];
        for (Slot& slot : m_slots) {
            if (!slot.bUsed || nowMs - slot.writtenMs >= kPathQuietMs) {
                pTarget = &slot;
                break;
            }
            if (slot.writtenMs < pTarget->writtenMs)
                pTarget = &slot;
        }
        *pTarget = Slot{Hash(pszPath), nowMs, true};
    }

    Slot m_slots[kPathSlots];
    uint64_t m_windowStartMs = 0;
    uint32_t m_cWritten = 0;
    uint32_t m_cLeftOut = 0;
    bool m_bWindow = false;
};
