/*
 * Turns a Windows error code into one line of text, two conditions in fixed words.
 */
#include "tools/lnkscan/names.h"

#include <windows.h>

std::string SystemErrorText(int nError) {
    switch (static_cast<DWORD>(nError)) {
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW: return kPathTooLong;
    case ERROR_CANT_RESOLVE_FILENAME: return kSymlinkLoop;
    }
    char sz[512];
    DWORD cch =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(nError),
                       MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), sz, sizeof sz, nullptr);
    // System messages end in a full stop and a line break, which would split a one-line report.
    while (cch > 0 && (sz[cch - 1] == '\n' || sz[cch - 1] == '\r' || sz[cch - 1] == '.' || sz[cch - 1] == ' '))
        --cch;
    // No message was found, so the number stands in.
    if (cch == 0)
        return "error " + std::to_string(static_cast<unsigned long>(nError));
    return std::string(sz, cch);
}
