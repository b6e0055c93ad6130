// The IExtractIconA face: the blocked icon for a blocked shortcut, the previous handler's
// answers for every other.
#include "handler/txt_icon_shl_ext.h"

COM_DECLSPEC_NOTHROW STDMETHODIMP CTxtIconShlExt::GetIconLocation(UINT uFlags, PSTR pszIconFile, UINT cchMax,
                                                                  int* piIndex, UINT* pwFlags) {
    if (m_bNoOldHandler)
        return E_NOTIMPL;
    if (!m_bBlocked)
        return m_pOldExtractIcon->GetIconLocation(uFlags, pszIconFile, cchMax, piIndex, pwFlags);
    if (piIndex == nullptr || pwFlags == nullptr)
        return E_POINTER;
    // No file to name: the shell asks Extract, and keeps no copy of the icon.
    *piIndex = 0;
    *pwFlags = GIL_NOTFILENAME | GIL_DONTCACHE;
    return S_OK;
}

COM_DECLSPEC_NOTHROW STDMETHODIMP CTxtIconShlExt::Extract(PCSTR pszFile, UINT nIconIndex, HICON* phiconLarge,
                                                          HICON* phiconSmall, UINT nIconSize) {
    if (m_bNoOldHandler)
        return E_NOTIMPL;
    if (!m_bBlocked)
        return m_pOldExtractIcon->Extract(pszFile, nIconIndex, phiconLarge, phiconSmall, nIconSize);
    const HINSTANCE hInst = g_Module.GetResourceInstance();
    if (phiconLarge != nullptr)
        *phiconLarge = static_cast<HICON>(LoadImageA(hInst, MAKEINTRESOURCEA(IDR_BLOCKED_ICON_LARGE), IMAGE_ICON,
                                                     LOWORD(nIconSize), LOWORD(nIconSize), LR_DEFAULTCOLOR));
    if (phiconSmall != nullptr)
        *phiconSmall = static_cast<HICON>(LoadImageA(hInst, MAKEINTRESOURCEA(IDR_BLOCKED_ICON_SMALL), IMAGE_ICON,
                                                     HIWORD(nIconSize), HIWORD(nIconSize), LR_DEFAULTCOLOR));
    return S_OK;
}
