/* The fault guard: a real __try/__except and __try/__finally, and nothing that needs a
 * header, so that this file compiles the same for x86_64-w64-mingw32 (whose clang has Windows
 * structured exception handling) and, in the 32-bit build, for i686-pc-windows-msvc: clang has
 * no __try for i686-w64-mingw32, while its code for the msvc target links into the mingw DLL
 * and needs only the system C runtime's _except_handler3. A vectored handler with
 * setjmp/longjmp would not do: it sees a fault before a callee's own handler does, and
 * skips the cleanup of the frames it jumps over. */
#include "platform/fault_guard.h"

/* The stop and the cleanup are two guards, one inside the other: a __try has either an
 * __except or a __finally. The work is always a called function, since a __try covers faults
 * raised in callees, not the straight-line code of its own body. */
static int RunOrStop(DrovikGuardedWork pfnWork, DrovikFaultFilter pfnFilter, void* pvContext) {
    int bReturned = 0;
    __try {
        pfnWork(pvContext);
        bReturned = 1;
    } __except (pfnFilter(_exception_code(), pvContext)) {
        bReturned = 0;
    }
    return bReturned;
}

int DrovikGuardedCall(DrovikGuardedWork pfnWork, DrovikFaultFilter pfnFilter, DrovikUnwindCleanup pfnCleanup,
                      void* pvContext) {
    int bReturned = 0;
    /* No return inside the __try: leaving it that way counts as an abnormal termination. */
    __try {
        bReturned = RunOrStop(pfnWork, pfnFilter, pvContext);
    } __finally {
        if (_abnormal_termination() && pfnCleanup != 0)
            pfnCleanup(pvContext);
    }
    return bReturned;
}
