// The DLL entry point, the module object and the server's class table.
#include <windows.h>

#include "com/class_factory.h"
#include "com/module.h"
#include "handler/txt_icon_shl_ext.h"

// The exported functions all work through this one object, which DllMain ties to the class table
// on process attach, before any export can be called.
CComModule g_Module;

namespace {

// The all-null entry ends the table, which is passed to Init without a count, so new classes go
// above it.
_ATL_OBJMAP_ENTRY g_ObjectMap[] = {
    {&CLSID_TxtIconShlExt, CTxtIconShlExt::UpdateRegistry, CComClassFactoryCreator::CreateInstance,
     CTxtIconShlExt::_CreatorClass::CreateInstance, nullptr, CTxtIconShlExt::GetCategoryMap},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID /*lpReserved*/) {
    switch (dwReason) {
    case DLL_PROCESS_ATTACH:
        g_Module.Init(g_ObjectMap, hInstance);
        // The switch ignores thread attach and detach, so the loader need not send them.
        DisableThreadLibraryCalls(hInstance);
        break;
    case DLL_PROCESS_DETACH: g_Module.Term(); break;
    default: break;
    }
    return TRUE;
}
