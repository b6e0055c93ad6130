// Class identifiers of the server and of the classes it deals with.
#pragma once

#include <windows.h>

// The server's one class, the shortcut icon handler.
inline constexpr CLSID CLSID_TxtIconShlExt = {
    0x5A3E7C21, 0x8B4D, 0x4e6f, {0x9E, 0x12, 0xC7, 0xD4, 0xA8, 0xB3, 0x6F, 0x05}};
// Its string form, exactly as the registry entries spell it.
inline constexpr char kszClsidTxtIconShlExt[] = "{5A3E7C21-8B4D-4e6f-9E12-C7D4A8B36F05}";
