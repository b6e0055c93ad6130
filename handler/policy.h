// The administrator's policy, HKLM\SOFTWARE\Policies\Drovik in the 64-bit registry view (in
// both DLLs; never HKCU, where a user could turn the guard off for himself). Read once in the
// process and again after the key changed (RegNotifyChangeKeyValue), so that judging a shortcut
// reads no registry for it.
#pragma once

#include <windows.h>

#include "inspection/link_inspection.h"

// The names the code reads, and the templates (installer/policy/Drovik.admx) must name.
inline constexpr wchar_t kszPolicyKey[] = L"SOFTWARE\\Policies\\Drovik";
inline constexpr wchar_t kszModeValue[] = L"Mode";                      // REG_DWORD: 0 enforce, 1 audit
inline constexpr wchar_t kszTrustedFoldersValue[] = L"TrustedFolders";  // REG_MULTI_SZ
inline constexpr DWORD kModeEnforce = 0;
inline constexpr DWORD kModeAudit = 1;

struct Policy {
    bool bAudit = false;
    uint32_t cFolders = 0;  // TrustedFolders entries taken
    AddedFolders added;     // their forms
    mutable LONG cRef = 1;  // PolicyRef's count: a Load keeps the policy it began with
};

// One reference to a policy (none: enforce, no folders added). Not shared_ptr, whose
// machinery would cost the DLL more than the policy itself.
class PolicyRef {
public:
    PolicyRef() = default;
    explicit PolicyRef(const Policy* pPolicy) noexcept : m_pPolicy(pPolicy) {}  // takes its reference
    PolicyRef(const PolicyRef& other) noexcept : m_pPolicy(other.m_pPolicy) {
        if (m_pPolicy != nullptr)
            InterlockedIncrement(&m_pPolicy->cRef);
    }
    PolicyRef& operator=(PolicyRef other) noexcept {
        const Policy* const pOld = m_pPolicy;
        m_pPolicy = other.m_pPolicy;
        other.m_pPolicy = pOld;
        return *this;
    }
    ~PolicyRef() {
        if (m_pPolicy != nullptr && InterlockedDecrement(&m_pPolicy->cRef) == 0)
            delete m_pPolicy;
    }
    explicit operator bool() const { return m_pPolicy != nullptr; }
    const Policy& operator*() const;

private:
    const Policy* m_pPolicy = nullptr;
};

// The policy in force. The first call in the process reads it and writes event 1003 (and 1004
// for each value ignored); later calls read it again only when the key has changed since.
PolicyRef CurrentPolicy() noexcept;
// On the first Load in the process: the policy read (CurrentPolicy) and event 1003 written.
// Later calls cost one atomic read.
void StartPolicy() noexcept;

// The policy's folders behind the system's six, the policy asked for only when a path is
// tested (most shortcuts judge none): a Load that judges no path pays nothing for it.
class PolicyFolderSource final : public TrustedFolderSource {
public:
    explicit PolicyFolderSource(const TrustedFolderSource& system) : m_system(system) {}
    void GetNarrow(NarrowFolderSet& set) const override;
    void GetWide(WideFolderSet& set) const override;
    // The system's six derived as the system derives them (platform/system_folders.h).
    bool DerivesNarrow() const override { return m_system.DerivesNarrow(); }
    bool NarrowFromWide(const WideFolderSet& wide, NarrowFolderSet& narrow) const override;
    // The policy this source took, taking it now if it has not yet.
    const Policy& Get() const;

private:
    const TrustedFolderSource& m_system;
    mutable PolicyRef m_policy;
};
