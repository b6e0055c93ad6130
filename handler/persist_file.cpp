// The IPersistFile face: Load judges the shortcut before the previous handler may see it.
#include "handler/txt_icon_shl_ext.h"

#include <cstring>
#include <memory>
#include <new>

#include "platform/link_file.h"

namespace {
constexpr int kcchNameLimit = 0x3FFFFFFF;
}

// Stores the ANSI form of the path in m_szFileName (empty when there is none). True only
// when that stored name designates the very file of the wide path: it converts back to
// exactly that path and was not cut. Otherwise the inspection would judge another file than
// the one the previous handler loads (a look-alike decoy, or a shortened name).
bool CTxtIconShlExt::StoreAnsiName(LPCOLESTR pszFileName) noexcept {
    m_szFileName[0] = '\0';
    if (pszFileName == nullptr)
        return false;
    const int cch = lstrlenW(pszFileName);
    if (cch >= kcchNameLimit)
        return false;
    const int cbRoom = 2 * (cch + 1);
    std::unique_ptr<char[]> pszAnsi(new (std::nothrow) char[cbRoom]);
    if (!pszAnsi)
        return false;
    const int cbAnsi = WideCharToMultiByte(CP_THREAD_ACP, 0, pszFileName, -1, pszAnsi.get(),
                                           cbRoom, nullptr, nullptr);
    if (cbAnsi == 0)
        return false;
    lstrcpynA(m_szFileName, pszAnsi.get(), MAX_PATH);
    if (cbAnsi > MAX_PATH)
        return false;

    WCHAR wszBack[MAX_PATH];
    const int cchBack = MultiByteToWideChar(CP_THREAD_ACP, 0, m_szFileName, -1, wszBack, MAX_PATH);
    return cchBack == cch + 1 && memcmp(wszBack, pszFileName, cchBack * sizeof(WCHAR)) == 0;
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
    if (!StoreAnsiName(pszFileName))
        return E_FAIL;
    switch (InspectLinkFile(m_szFileName)) {
    case LinkVerdict::Blocked:
        m_bBlocked = TRUE;
        return S_OK;
    case LinkVerdict::Harmless:
        return m_pOldPersistFile->Load(pszFileName, dwMode);
    case LinkVerdict::Unreadable:
        break;
    }
    return E_FAIL;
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
