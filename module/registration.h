// The server's own registry entries beyond the class registration: the shell's approval
// of the handler and the takeover of the lnkfile icon-handler entry.
#pragma once

#include <windows.h>

#include "handler/icon_handler_key.h"

// One registry value as a registration call found it before changing it, so that a failed
// registration can put it back exactly.
struct PriorValue {
    enum class State : BYTE {
        Untouched,  // the call did not change the value
        Absent,     // the value did not exist
        Held,       // dwType, cbData and abData are the value as it was
        Unknown,    // it existed but could not be read (longer than the buffer)
    };
    State state = State::Untouched;
    DWORD dwType = REG_NONE;
    DWORD cbData = 0;
    BYTE abData[2 * kcbOldIconHandler];  // as UTF-16: any value the copies handle fits
};

// What one registration call changed besides the class registration.
struct RegistrationChanges {
    PriorValue approval;      // the approval entry
    PriorValue iconHandler;   // the icon-handler entry's default value, when this call took it over
    PriorValue savedHandler;  // "OldIconHandler", when this call wrote it
};

// Enters the handler in the shell's list of approved extensions (not on the Windows 95
// family). Fails, changing nothing, when the list's key cannot be opened or written.
HRESULT ApproveHandler(PriorValue* pPrior) noexcept;
// Removes that entry again; failures are ignored.
void RemoveApproval() noexcept;

// Makes the handler the lnkfile icon handler, saving the previous one in "OldIconHandler"
// unless a saved value is already present. Reports nothing.
void TakeOverIconHandler(RegistrationChanges* pChanges) noexcept;
// Unregistration's restore step. The entry is shared by the 32-bit and the 64-bit views of
// the registry while each view has its own class registration, so while the handler's class
// is registered in the other view the entry and its saved value stay for that handler. An
// entry that no longer names the handler's class (another product took it over since) keeps
// its value; only the handler's own saved copy goes. Otherwise the saved previous handler is
// written back and the saved copy deleted. Reports nothing.
void RestoreIconHandler() noexcept;

// After a failed class step: puts the approval entry, the icon-handler entry and
// "OldIconHandler" back as this call found them. An entry that already named the handler's
// class before the call is left to the registration it belongs to, unless the handler's class
// is now registered in no view: then the restore step runs, so that the shell is never left
// naming a class that does not exist.
void UndoRegistration(const RegistrationChanges& changes) noexcept;
