// The server's four exported functions.
#include <windows.h>

#include "com/module.h"
#include "module/registration.h"

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    return g_Module.GetClassObject(rclsid, riid, ppv);
}

STDAPI DllCanUnloadNow() { return g_Module.GetLockCount() == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() {
    HRESULT hr = ApproveHandler();
    if (FAILED(hr))
        return hr;
    TakeOverIconHandler();
    return g_Module.RegisterServer(FALSE);
}

STDAPI DllUnregisterServer() {
    RemoveApproval();
    RestoreIconHandler();
    return g_Module.UnregisterServer(FALSE);
}
