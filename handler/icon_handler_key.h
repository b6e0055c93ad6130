// The lnkfile icon-handler entry: registration takes it over and saves what it named before,
// and every handler object reads that saved class back to create the previous handler.
#pragma once

#include <windows.h>

// Under HKEY_CLASSES_ROOT.
inline constexpr char kszIconHandlerKey[] = "lnkfile\\ShellEx\\IconHandler";
// The entry's previous default value (type included), saved there by registration.
inline constexpr char kszOldIconHandler[] = "OldIconHandler";
// Bytes of "OldIconHandler" that registration copies and a handler object reads; a longer
// value is not a class identifier anyway.
inline constexpr DWORD kcbOldIconHandler = 520;
// Under HKEY_LOCAL_MACHINE, one in each registry view: the shell's list of approved extensions,
// where registration enters the handler's class (a value named by its identifier).
inline constexpr char kszApprovedKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
