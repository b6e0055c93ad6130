// The shortcut icon handler: wraps the icon handler registered before it, passes every
// call on to it, and answers with its own blocked icon for a shortcut judged dangerous.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include "com/coclass.h"
#include "com/object.h"
#include "win32/raii.h"
#include "handler/guids.h"
#include "res/resource.h"

class CTxtIconShlExt : public CComObjectRootEx<CComSingleThreadModel>,
                       public CComCoClass<CTxtIconShlExt, &CLSID_TxtIconShlExt>,
                       public IPersistFile,
                       public IExtractIconA {
public:
    // Finds and creates the previous handler; never fails (without one, every operation
    // but IUnknown's answers E_NOTIMPL). A handler made while another on the same thread
    // creates its previous handler takes none, and that other one takes the shell's
    // shortcut object instead of the class that led back.
    CTxtIconShlExt() noexcept;
    ~CTxtIconShlExt();
    CTxtIconShlExt(const CTxtIconShlExt&) = delete;
    CTxtIconShlExt& operator=(const CTxtIconShlExt&) = delete;

    DECLARE_REGISTRY_RESOURCEID(IDR_REGISTRY_SCRIPT)

    BEGIN_COM_MAP(CTxtIconShlExt)
    COM_INTERFACE_ENTRY(IPersistFile)
    COM_INTERFACE_ENTRY(IExtractIconA)
    END_COM_MAP()

    // IPersist
    STDMETHOD(GetClassID)(CLSID* pClassID) override;
    // IPersistFile
    STDMETHOD(IsDirty)() override;
    STDMETHOD(Load)(LPCOLESTR pszFileName, DWORD dwMode) override;
    STDMETHOD(Save)(LPCOLESTR pszFileName, BOOL fRemember) override;
    STDMETHOD(SaveCompleted)(LPCOLESTR pszFileName) override;
    STDMETHOD(GetCurFile)(LPOLESTR* ppszFileName) override;
    // IExtractIconA
    STDMETHOD(GetIconLocation)(UINT uFlags, PSTR pszIconFile, UINT cchMax, int* piIndex, UINT* pwFlags) override;
    STDMETHOD(Extract)(PCSTR pszFile, UINT nIconIndex, HICON* phiconLarge, HICON* phiconSmall, UINT nIconSize) override;

private:
    // The handler's own tests (handler/tests) look at this state for what no interface
    // shows; nothing else does.
    friend struct CTxtIconShlExtState;

    // The state the two faces work on.
    com_ptr<IExtractIconA> m_pOldExtractIcon;  // previous handler, one reference each
    com_ptr<IPersistFile> m_pOldPersistFile;
    BOOL m_bNoOldHandler;    // fixed once construction ends
    BOOL m_bBlocked;         // set by Load, never cleared
    BOOL m_bComInitialized;  // CoInitialize succeeded: owe one CoUninitialize
};

// The class of the previous icon handler: "OldIconHandler" of the lnkfile icon-handler key
// when it names a class, CLSID_ShellLink otherwise (also when it names this very class,
// which would create handlers without end).
CLSID FindOldIconHandlerClass() noexcept;
