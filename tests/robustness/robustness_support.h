// Shared pieces of the robustness and soak runs: Drovik.dll loaded by path in front of the
// tests' stand-in previous handler, shortcut bytes, and the shell's calls on one object.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <string>

#include "win32/raii.h"
#include "tests/support/standin_previous.h"
#include "tests/support/win_support.h"

namespace robustness {

// A Control Panel item at offset 78 followed by a type-0 item with the untrusted narrow
// path E:\payload.cpl, then the terminating size: a shortcut that is blocked.
std::string BlockedBytes();

// Writes the bytes to the path (a "\\?\" path for long names); false on failure.
bool WriteFileBytes(const std::wstring& path, const std::string& data);

// What the shell sees of one handler object's Load and icon calls.
struct Outcome {
    HRESULT hrLoad = E_UNEXPECTED;
    bool bPassedOn = false;     // the stand-in's Load was called
    bool bBlockedIcon = false;  // GetIconLocation answered as blocked (index 0, flags 0x18)
};

// Open handles of the process: GetProcessHandleCount where it answers; Wine answers 0,
// so there every handle value of the first 16,384 is asked whether it is open.
DWORD HandleCount();
// GDI objects of the process: GetGuiResources where it answers; Wine answers 0, so there
// every GDI handle index is asked for its object type.
DWORD GdiObjectCount();

// The stand-in's Load calls since its last reset.
long StandInLoadCalls();

// Load on the object, then GetIconLocation; the stand-in's log tells whether Load was
// passed on.
Outcome LoadAndLocate(IPersistFile* pFile, LPCOLESTR pszPath);

}  // namespace robustness
