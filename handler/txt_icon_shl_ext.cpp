// Construction and destruction of the handler: finding and creating the previous handler.
#include "handler/txt_icon_shl_ext.h"

#include <rpc.h>
#include <cstring>

#include "handler/icon_handler_key.h"

namespace {

// A handler's creation of its previous handler, under way on this thread. A class that leads
// back into a handler's construction (a TreatAs entry naming this class, a handler that wraps
// this one) would otherwise make every construction create a further handler, until the
// stack of the shell's thread runs out.
struct PreviousHandlerCreation {
    bool bReentered = false;  // a handler was constructed meanwhile
};
thread_local PreviousHandlerCreation* t_pCreation = nullptr;

class CreationScope {
public:
    explicit CreationScope(PreviousHandlerCreation& creation) { t_pCreation = &creation; }
    ~CreationScope() { t_pCreation = nullptr; }
    CreationScope(const CreationScope&) = delete;
    CreationScope& operator=(const CreationScope&) = delete;
};

// The previous handler, or null when it cannot be made. A class whose creation came back into
// a handler's construction is given up for the shell's shortcut object, as a value naming
// this class is; if even that one leads back, there is none.
com_ptr<IUnknown> CreatePreviousHandler(const CLSID& clsid) noexcept {
    PreviousHandlerCreation creation;
    CreationScope scope(creation);
    com_ptr<IUnknown> pOld;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, pOld.put_void());
    if (creation.bReentered) {
        creation.bReentered = false;
        hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, pOld.put_void());
        if (creation.bReentered)
            pOld.reset();
    }
    if (FAILED(hr))
        pOld.reset();
    return pOld;
}

}  // namespace

CLSID FindOldIconHandlerClass() noexcept {
    const CLSID clsidDefault = CLSID_ShellLink;

    // Set-value access as well, although the key is only read: a caller that may not change
    // the entry gets the default handler.
    unique_hkey key;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, kszIconHandlerKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, key.put()) !=
        ERROR_SUCCESS)
        return clsidDefault;

    // One byte beyond the read, so that data without a NUL still ends as text.
    char ach[kcbOldIconHandler + 1];
    DWORD cbRead = kcbOldIconHandler;
    if (RegQueryValueExA(key.get(), kszOldIconHandler, nullptr, nullptr, reinterpret_cast<BYTE*>(ach), &cbRead) !=
        ERROR_SUCCESS)
        return clsidDefault;
    key.reset();
    ach[cbRead <= kcbOldIconHandler ? cbRead : kcbOldIconHandler] = '\0';

    char* psz = ach;
    size_t cch = strlen(psz);
    if (cch > 0 && psz[0] == '{') {
        ++psz;
        --cch;
    }
    if (cch > 0 && psz[cch - 1] == '}')
        psz[--cch] = '\0';
    // An empty remainder would parse as the nil class; it names no class.
    if (cch == 0)
        return clsidDefault;

    // A value that names no class, or names this one, leaves the shell's shortcut object
    // in charge: with no previous handler at all nothing would be inspected.
    CLSID clsid;
    if (UuidFromStringA(reinterpret_cast<RPC_CSTR>(psz), &clsid) != RPC_S_OK)
        return clsidDefault;
    if (IsEqualCLSID(clsid, CLSID_TxtIconShlExt))
        return clsidDefault;
    return clsid;
}

CTxtIconShlExt::CTxtIconShlExt() noexcept : m_bNoOldHandler(FALSE), m_bBlocked(FALSE), m_bComInitialized(FALSE) {
    if (t_pCreation != nullptr) {
        // Made while a handler on this thread creates its previous handler: this one takes
        // none, and that handler learns that its choice leads back here.
        t_pCreation->bReentered = true;
        m_bNoOldHandler = TRUE;
        return;
    }
    const CLSID clsidOld = FindOldIconHandlerClass();

    // On a thread already in the multithreaded apartment this fails (RPC_E_CHANGED_MODE);
    // only a successful call (S_FALSE too) is to be matched by CoUninitialize.
    m_bComInitialized = SUCCEEDED(CoInitialize(nullptr));

    com_ptr<IUnknown> pOld = CreatePreviousHandler(clsidOld);
    if (pOld == nullptr) {
        m_bNoOldHandler = TRUE;
        return;
    }
    if (FAILED(pOld->QueryInterface(IID_IExtractIconA, m_pOldExtractIcon.put_void())) || m_pOldExtractIcon == nullptr) {
        m_bNoOldHandler = TRUE;
        return;
    }
    if (FAILED(pOld->QueryInterface(IID_IPersistFile, m_pOldPersistFile.put_void())) || m_pOldPersistFile == nullptr)
        m_bNoOldHandler = TRUE;
    // The creation reference goes with pOld; only the two interface references stay.
}

CTxtIconShlExt::~CTxtIconShlExt() {
    // The previous handler must be let go while COM is still initialised on this thread.
    m_pOldExtractIcon.reset();
    m_pOldPersistFile.reset();
    if (m_bComInitialized)
        CoUninitialize();
}
