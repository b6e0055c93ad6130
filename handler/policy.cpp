#include "handler/policy.h"

#include <atomic>
#include <new>
#include <memory>

#include "handler/events.h"
#include "platform/system_folders.h"
#include "win32/raii.h"

namespace {

constexpr REGSAM kView = KEY_WOW64_64KEY;
// A list of folders larger than this is not read: no administrator needs it, and the DLL
// would hold it in every process.
constexpr DWORD kcbMaxFolderList = 64 * 1024;

// Where a change of the policy shows: the policy's key when it exists, else the nearest key
// above it that does (a policy key made later is a change of its parent's names).
const wchar_t* const kWatchedKeys[] = {L"SOFTWARE\\Policies", L"SOFTWARE"};

void ReadMode(HKEY hKey, Policy& policy) {
    DWORD dwType = REG_NONE;
    DWORD dwMode = 0;
    DWORD cb = sizeof dwMode;
    const LSTATUS status =
        RegQueryValueExW(hKey, kszModeValue, nullptr, &dwType, reinterpret_cast<BYTE*>(&dwMode), &cb);
    if (status == ERROR_FILE_NOT_FOUND)
        return;
    if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) {
        ReportIgnored(kszModeValue, nullptr, "unreadable");
        return;
    }
    if (dwType != REG_DWORD || cb != sizeof dwMode) {
        ReportIgnored(kszModeValue, nullptr, "not a REG_DWORD");
        return;
    }
    if (dwMode == kModeAudit) {
        policy.bAudit = true;
        return;
    }
    if (dwMode != kModeEnforce) {
        wchar_t szValue[16];
        EventText(szValue, 16).Add(dwMode);
        ReportIgnored(kszModeValue, szValue, "neither 0 nor 1");
    }
}

void ReadFolders(HKEY hKey, Policy& policy) {
    DWORD dwType = REG_NONE;
    DWORD cb = 0;
    LSTATUS status = RegQueryValueExW(hKey, kszTrustedFoldersValue, nullptr, &dwType, nullptr, &cb);
    if (status == ERROR_FILE_NOT_FOUND)
        return;
    if (status != ERROR_SUCCESS) {
        ReportIgnored(kszTrustedFoldersValue, nullptr, "unreadable");
        return;
    }
    if (dwType != REG_MULTI_SZ) {
        ReportIgnored(kszTrustedFoldersValue, nullptr, "not a REG_MULTI_SZ");
        return;
    }
    if (cb > kcbMaxFolderList) {
        ReportIgnored(kszTrustedFoldersValue, nullptr, "over 64 KiB");
        return;
    }
    // Room for a list that lost its final NULs, and for one that grew since its size was asked.
    const size_t cchRoom = cb / sizeof(wchar_t);
    const std::unique_ptr<wchar_t[]> list(new (std::nothrow) wchar_t[cchRoom + 2]());
    if (!list)
        return;
    DWORD cbRead = static_cast<DWORD>(cchRoom * sizeof(wchar_t));
    status =
        RegQueryValueExW(hKey, kszTrustedFoldersValue, nullptr, &dwType, reinterpret_cast<BYTE*>(list.get()), &cbRead);
    if (status != ERROR_SUCCESS || dwType != REG_MULTI_SZ) {
        ReportIgnored(kszTrustedFoldersValue, nullptr, "unreadable");
        return;
    }
    const size_t cchList = cbRead / sizeof(wchar_t);
    const wchar_t* const pszList = list.get();
    uint32_t cEntries = 0;
    for (size_t ich = 0; ich < cchList; ++ich)
        cEntries += pszList[ich] != L'\0' && (ich == 0 || pszList[ich - 1] == L'\0') ? 1 : 0;
    if (!policy.added.Reserve(cEntries))
        return;
    for (size_t ich = 0; ich < cchList;) {
        const wchar_t* const psz = pszList + ich;
        size_t cch = 0;
        while (cch < cchList - ich && psz[cch] != L'\0')
            ++cch;
        ich += cch + 1;
        if (cch == 0)
            continue;  // the list's end, or an empty line in it
        const FolderProblem problem = CheckAddedFolder(reinterpret_cast<const char16_t*>(psz),
                                                       static_cast<uint32_t>(cch < kMaxPath ? cch : kMaxPath));
        if (problem != FolderProblem::None) {
            ReportIgnored(kszTrustedFoldersValue, psz, FolderProblemText(problem));
            continue;
        }
        AddFolderForms(psz, static_cast<uint32_t>(cch), policy.added);
        ++policy.cFolders;
    }
}

// Null when there is no memory for it.
Policy* ReadPolicy() {
    Policy* const policy = new (std::nothrow) Policy;
    if (policy == nullptr)
        return nullptr;
    unique_hkey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kszPolicyKey, 0, KEY_QUERY_VALUE | kView, key.put()) == ERROR_SUCCESS) {
        ReadMode(key.get(), *policy);
        ReadFolders(key.get(), *policy);
    }
    return policy;
}

// The process's policy and the watch on its key. A handler may run on any of the process's
// threads; the lock is held only while the policy is read or handed out.
struct PolicyState {
    SRWLOCK lock = SRWLOCK_INIT;
    PolicyRef current;
    unique_handle changed;  // signalled when the watched key changed (auto-reset)
    unique_hkey watched;
};
PolicyState g_policy;

// Arms the watch before the policy is read, so that a change made while it is read is seen by
// the next call. False when no key could be watched: the policy is then read on every call
// that needs it.
bool Watch(PolicyState& state) {
    if (!state.changed)
        state.changed.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!state.changed)
        return false;
    // Closing a watched key signals its watch: close first, then forget the signal.
    state.watched.reset();
    ResetEvent(state.changed.get());
    const DWORD dwFilter = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET;
    for (const wchar_t* pszKey : kWatchedKeys) {
        unique_hkey key;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, pszKey, 0, KEY_NOTIFY | kView, key.put()) != ERROR_SUCCESS)
            continue;
        // Below SOFTWARE\Policies every change counts (the policy key made, changed or deleted);
        // of SOFTWARE only its names, until SOFTWARE\Policies exists.
        const BOOL bSubtree = pszKey == kWatchedKeys[0];
        if (RegNotifyChangeKeyValue(key.get(), bSubtree, dwFilter, state.changed.get(), TRUE) != ERROR_SUCCESS)
            continue;
        state.watched = std::move(key);
        return true;
    }
    return false;
}

const Policy kEnforce;

}  // namespace

const Policy& PolicyRef::operator*() const { return m_pPolicy != nullptr ? *m_pPolicy : kEnforce; }

PolicyRef CurrentPolicy() noexcept {
    AcquireSRWLockExclusive(&g_policy.lock);
    const bool bFirst = !g_policy.current;
    const bool bChanged =
        !bFirst && (!g_policy.watched || WaitForSingleObject(g_policy.changed.get(), 0) == WAIT_OBJECT_0);
    if (bFirst || bChanged) {
        Watch(g_policy);
        // Without memory for a new one the policy kept, or none (enforce, no folders added).
        PolicyRef read(ReadPolicy());
        if (read)
            g_policy.current = read;
        if (bFirst)
            ReportStarted((*g_policy.current).bAudit, (*g_policy.current).cFolders);
    }
    PolicyRef policy = g_policy.current;
    ReleaseSRWLockExclusive(&g_policy.lock);
    return policy;
}

void StartPolicy() noexcept {
    static std::atomic<bool> s_bStarted{false};
    if (s_bStarted.load(std::memory_order_acquire))
        return;
    CurrentPolicy();
    s_bStarted.store(true, std::memory_order_release);
}

const Policy& PolicyFolderSource::Get() const {
    if (!m_policy)
        m_policy = CurrentPolicy();
    return *m_policy;
}

void PolicyFolderSource::GetNarrow(NarrowFolderSet& set) const {
    const Policy& policy = Get();
    AddedFolderSource(m_system, policy.added).GetNarrow(set);
}

void PolicyFolderSource::GetWide(WideFolderSet& set) const {
    const Policy& policy = Get();
    AddedFolderSource(m_system, policy.added).GetWide(set);
}

bool PolicyFolderSource::NarrowFromWide(const WideFolderSet& wide, NarrowFolderSet& narrow) const {
    return AddedFolderSource(m_system, Get().added).NarrowFromWide(wide, narrow);
}
