// What the single queries that could replace the first look's two (GetFileType, then
// GetFileSizeEx) say of what is not a disk file: a named pipe, the null device, a serial
// port, the console's input and output, beside a disk file. One line per name: the type,
// and for each size or information query whether it succeeded (and the size, or the error).
//
// usage: file_queries FOLDER     (a folder to write the disk file in; run in a throwaway prefix)
#include <windows.h>

#include <cstdio>
#include <string>

#include "win32/raii.h"

namespace {

void Show(const char* pszQuery, BOOL bOk, long long cb) {
    if (bOk)
        std::printf("  %s %lld", pszQuery, cb);
    else
        std::printf("  %s fails (%lu)", pszQuery, GetLastError());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: file_queries FOLDER\n");
        return 2;
    }
    const std::string file = std::string(argv[1]) + "\\file-queries.txt";
    {
        unique_hfile out(CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        DWORD cb = 0;
        if (!out || !WriteFile(out.get(), "shortcut", 8, &cb, nullptr))
            return 1;
    }
    // A server end that never writes: the client's open succeeds, a read would wait.
    unique_hfile pipe(CreateNamedPipeA("\\\\.\\pipe\\drovik-file-queries", PIPE_ACCESS_OUTBOUND,
                                       PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr));
    // The console's input opens only in a console of the program's own under Wine.
    FreeConsole();
    AllocConsole();
    const std::string names[] = {file,     "\\\\.\\pipe\\drovik-file-queries", "NUL", "\\\\.\\NUL", "COM1", "CONIN$",
                                 "CONOUT$"};
    for (const std::string& name : names) {
        unique_hfile h(CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
        std::printf("%s:", name == file ? "a disk file" : name.c_str());
        if (!h) {
            std::printf("  open fails (%lu)\n", GetLastError());
            continue;
        }
        const DWORD dwType = GetFileType(h.get());
        static const char* const kTypes[] = {"unknown", "disk", "char", "pipe"};
        std::printf("  GetFileType %s", dwType < 4 ? kTypes[dwType] : "remote");
        LARGE_INTEGER size = {};
        Show("GetFileSizeEx", GetFileSizeEx(h.get(), &size), size.QuadPart);
        FILE_STANDARD_INFO standard = {};
        Show("FileStandardInfo", GetFileInformationByHandleEx(h.get(), FileStandardInfo, &standard, sizeof standard),
             standard.EndOfFile.QuadPart);
        BY_HANDLE_FILE_INFORMATION info = {};
        Show("GetFileInformationByHandle", GetFileInformationByHandle(h.get(), &info),
             (static_cast<long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
        std::printf("\n");
    }
    DeleteFileA(file.c_str());
    return 0;
}
