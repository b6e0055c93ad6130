// The server's own registry entries beyond the class registration: the shell's approval
// of the handler and the takeover of the lnkfile icon-handler entry.
#pragma once

#include <windows.h>

// Enters the handler in the shell's list of approved extensions (not on the Windows 95
// family). Fails, changing nothing, when the list's key cannot be opened or written.
HRESULT ApproveHandler() noexcept;
// Removes that entry again; failures are ignored.
void RemoveApproval() noexcept;

// Makes the handler the lnkfile icon handler, saving the previous one in "OldIconHandler"
// unless a saved value is already present. Reports nothing.
void TakeOverIconHandler() noexcept;
// Writes the saved previous handler back and deletes the saved copy. Reports nothing.
void RestoreIconHandler() noexcept;
