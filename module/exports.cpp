// The server's four exported functions.
#include <windows.h>

#include "com/module.h"
#include "module/registration.h"

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    return g_Module.GetClassObject(rclsid, riid, ppv);
}

STDAPI DllCanUnloadNow() { return g_Module.GetLockCount() == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() {
    RegistrationChanges changes;
    HRESULT hr = ApproveHandler(&changes.approval);
    if (FAILED(hr))
        return hr;
    TakeOverIconHandler(&changes);
    hr = g_Module.RegisterServer(FALSE);
    // Without its class the takeover would leave every shortcut without an icon handler.
    if (FAILED(hr))
        UndoRegistration(changes);
    return hr;
}

STDAPI DllUnregisterServer() {
    RemoveApproval();
    RestoreIconHandler();
    return g_Module.UnregisterServer(FALSE);
}
