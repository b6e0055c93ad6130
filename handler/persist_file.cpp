// The IPersistFile face: Load judges the shortcut before the previous handler may see it, and
// judges again the list that the previous handler then holds.
#include "handler/txt_icon_shl_ext.h"

#include <memory>
#include <new>

#include "handler/held_list.h"
#include "platform/link_file.h"
#include "platform/system_folders.h"

namespace {
// Not INT_MAX and not MAX_PATH, on purpose: from this length on, the room for the ANSI form
// (two bytes a character, the NUL included) would no longer fit an int; such a name has none.
constexpr int kcchNameLimit = 0x3FFFFFFF;
}

// Stores the ANSI form of the path in m_szFileName (empty when there is none), at most its
// first 259 bytes. The file itself is read by the wide path: an ANSI name can designate
// another file than the wide one (a look-alike decoy, a name cut short, a code page of the
// file APIs other than the thread's).
void CTxtIconShlExt::StoreAnsiName(LPCOLESTR pszFileName) noexcept {
    m_szFileName[0] = '\0';
    if (pszFileName == nullptr)
        return;
    const int cch = lstrlenW(pszFileName);
    if (cch >= kcchNameLimit)
        return;
    const int cbRoom = 2 * (cch + 1);
    std::unique_ptr<char[]> pszAnsi(new (std::nothrow) char[cbRoom]);
    if (!pszAnsi)
        return;
    if (WideCharToMultiByte(CP_THREAD_ACP, 0, pszFileName, -1, pszAnsi.get(), cbRoom, nullptr, nullptr) == 0)
        return;
    lstrcpynA(m_szFileName, pszAnsi.get(), MAX_PATH);
}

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
    StoreAnsiName(pszFileName);
    // The six folders asked of the system at most once per form for both looks, and kept
    // nowhere once Load returns.
    const SystemFolderSource system;
    const FolderSetOnce folders(system);
    // The first look, before the previous handler parses anything: by the very wide path it
    // is given.
    switch (InspectLinkFile(pszFileName, folders)) {
    case LinkVerdict::Blocked: m_bBlocked = TRUE; return S_OK;
    case LinkVerdict::Unreadable: return E_FAIL;
    case LinkVerdict::Harmless: break;
    }
    const HRESULT hr = m_pOldPersistFile->Load(pszFileName, dwMode);
    // The second look, at the list the previous handler loaded and will act on: its read of
    // the file may have found other bytes than the first look (the file swapped in between,
    // or a file server that hands each open other bytes), and a shortcut object may rewrite
    // the list while loading it. Blocked from here on exactly as if the first look had said so.
    if (SUCCEEDED(hr) && JudgeHeldList(m_pOldPersistFile.get(), folders) == LinkVerdict::Blocked) {
        m_bBlocked = TRUE;
        return S_OK;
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
