// The structured exception guard around work that may touch memory it cannot read: a plain C
// interface, so that the one C file behind it can be compiled wherever the toolchain has a
// real __try/__except (see fault_guard.c).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The work, run inside the guard.
typedef void (*DrovikGuardedWork)(void* pvContext);
// Decides about an exception that reaches the guard, by its code: 1 (EXCEPTION_EXECUTE_HANDLER)
// stops it there, 0 (EXCEPTION_CONTINUE_SEARCH) lets it pass on.
typedef int (*DrovikFaultFilter)(unsigned long dwCode, void* pvContext);
// Runs while an exception that passed on unwinds the guard's frame.
typedef void (*DrovikUnwindCleanup)(void* pvContext);

// Runs pfnWork(pvContext). Returns 1 when it returned, 0 when pfnFilter stopped an exception
// raised in it (the work is abandoned where it was, without unwinding its C++ frames). An
// exception that pfnFilter lets pass runs pfnCleanup (if not null) on its way out.
int DrovikGuardedCall(DrovikGuardedWork pfnWork, DrovikFaultFilter pfnFilter, DrovikUnwindCleanup pfnCleanup,
                      void* pvContext);

#ifdef __cplusplus
}
#endif
