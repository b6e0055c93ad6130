// Win32 errors at the COM boundary.
#pragma once

#include <windows.h>

// A Win32 error as an HRESULT. A call that failed without leaving an error code still
// fails: 0 becomes E_FAIL rather than S_OK.
inline HRESULT HResultFromError(DWORD dwError) noexcept { return dwError == 0 ? E_FAIL : HRESULT_FROM_WIN32(dwError); }
