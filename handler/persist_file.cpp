// The IPersistFile face: Load judges the shortcut before the previous handler may see it, and
// judges again the list that the previous handler then holds.
#include "handler/txt_icon_shl_ext.h"

#include <memory>
#include <new>

#include "handler/events.h"
#include "handler/held_list.h"
#include "handler/policy.h"
#include "platform/link_file.h"
#include "platform/system_folders.h"

COM_DECLSPEC_NOTHROW STDMETHODIMP CTxtIconShlExt::GetClassID(CLSID* pClassID) {
    if (m_bNoOldHandler)
        return E_NOTIMPL;
    return m_pOldPersistFile->GetClassID(pClassID);
}

COM_DECLSPEC_NOTHROW STDMETHODIMP CTxtIconShlExt::IsDirty() {
    if (m_bNoOldHandler || m_bBlocked)
        return E_NOTIMPL;
    return m_pOldPersistFile->IsDirty();
}

COM_DECLSPEC_NOTHROW STDMETHODIMP CTxtIconShlExt::Load(LPCOLESTR pszFileName, DWORD dwMode) {
    if (m_bNoOldHandler)
        return E_NOTIMPL;
    StartPolicy();
    // The six folders asked of the system at most once per form for both looks, and kept
    // nowhere once Load returns; the policy's folders behind them, the policy asked for only
    // when a path is judged or a look blocks.
    const SystemFolderSource system;
    const PolicyFolderSource source(system);
    const FolderSetOnce folders(source);
    // The first look, before the previous handler parses anything: by the very wide path it
    // is given. A large file's look is kept for the second (on the heap: the previous
    // handler's Load runs meanwhile on the shell's stack). Blocked in audit mode, the
    // shortcut goes on as if harmless, and is told.
    std::unique_ptr<FirstLook> pFirst;
    BlockedItem item;
    const BlockedSink describe = [](const LinkFinding& finding, const uint8_t* pbData, void* pItem) {
        DescribeFinding(finding, pbData, *static_cast<BlockedItem*>(pItem));
    };
    bool bToldBlocked = false;
    switch (InspectLinkFile(pszFileName, folders, &pFirst, describe, &item)) {
    case LinkVerdict::Blocked: {
        const bool bAudit = source.Get().bAudit;
        ReportBlocked(bAudit, pszFileName, BlockLook::File, item);
        if (!bAudit) {
            m_bBlocked = TRUE;
            return S_OK;
        }
        bToldBlocked = true;
        break;
    }
    case LinkVerdict::Unreadable: return E_FAIL;
    case LinkVerdict::Harmless: break;
    }
    const HRESULT hr = m_pOldPersistFile->Load(pszFileName, dwMode);
    // The second look, at the list the previous handler loaded and will act on: its read of
    // the file may have found other bytes than the first look (the file swapped in between,
    // or a file server that hands each open other bytes), and a shortcut object may rewrite
    // the list while loading it. Blocked from here on exactly as if the first look had said so.
    // A held list with the bytes of a list the first look walked on its own has its verdict
    // (only a harmless look is kept).
    BlockedItem held;
    if (SUCCEEDED(hr) && JudgeHeldList(m_pOldPersistFile.get(), folders, pFirst.get(), &held) == LinkVerdict::Blocked) {
        const bool bAudit = source.Get().bAudit;
        if (!bToldBlocked)
            ReportBlocked(bAudit, pszFileName, BlockLook::LoadedList, held);
        if (!bAudit) {
            m_bBlocked = TRUE;
            return S_OK;
        }
    }
    return hr;
}

COM_DECLSPEC_NOTHROW STDMETHODIMP CTxtIconShlExt::Save(LPCOLESTR pszFileName, BOOL fRemember) {
    if (m_bNoOldHandler || m_bBlocked)
        return E_NOTIMPL;
    return m_pOldPersistFile->Save(pszFileName, fRemember);
}

COM_DECLSPEC_NOTHROW STDMETHODIMP CTxtIconShlExt::SaveCompleted(LPCOLESTR pszFileName) {
    if (m_bNoOldHandler || m_bBlocked)
        return E_NOTIMPL;
    return m_pOldPersistFile->SaveCompleted(pszFileName);
}

COM_DECLSPEC_NOTHROW STDMETHODIMP CTxtIconShlExt::GetCurFile(LPOLESTR* ppszFileName) {
    if (m_bNoOldHandler || m_bBlocked)
        return E_NOTIMPL;
    return m_pOldPersistFile->GetCurFile(ppszFileName);
}
