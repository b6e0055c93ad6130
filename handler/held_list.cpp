/*
 * Fetches the item list from the previous handler through its link interface, has
 * InspectItemIdList judge it, and on a block describes the finding before the list is freed.
 */
#include "handler/held_list.h"

#include <windows.h>
#include <shlobj.h>

#include "win32/raii.h"
#include "platform/link_file.h"
#include "platform/system_folders.h"

LinkVerdict JudgeHeldList(IUnknown* pOld) noexcept {
    const SystemFolderSource source;
    return JudgeHeldList(pOld, source);
}

// IShellLinkA is tried only when IShellLinkW is not answered, not when GetIDList fails. With
// neither interface, hr keeps E_NOINTERFACE and takes the same Harmless exit.
LinkVerdict JudgeHeldList(IUnknown* pOld, const TrustedFolderSource& source, const FirstLook* pFirst,
                          BlockedItem* pBlocked) noexcept {
    unique_cotaskmem_ptr<ITEMIDLIST> pidl;
    HRESULT hr = E_NOINTERFACE;
    com_ptr<IShellLinkW> pLinkW;
    com_ptr<IShellLinkA> pLinkA;
    if (SUCCEEDED(pOld->QueryInterface(IID_IShellLinkW, pLinkW.put_void())) && pLinkW)
        hr = pLinkW->GetIDList(pidl.put());
    else if (SUCCEEDED(pOld->QueryInterface(IID_IShellLinkA, pLinkA.put_void())) && pLinkA)
        hr = pLinkA->GetIDList(pidl.put());
    // COM's rules: a failed call hands nothing over and leaves the pointer null.
    if (FAILED(hr) || !pidl)
        return LinkVerdict::Harmless;
    LinkFinding finding;
    const LinkVerdict verdict = InspectItemIdList(pidl.get(), source, pFirst, &finding);
    // The finding's offsets count from the start of this list, so it must be described before pidl
    // frees it on return.
    if (verdict == LinkVerdict::Blocked && pBlocked != nullptr)
        DescribeFinding(finding, static_cast<const uint8_t*>(static_cast<const void*>(pidl.get())), *pBlocked);
    return verdict;
}
