#include <windows.h>
#include <shellapi.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/lnkscan/run.h"
#include "tools/lnkscan/utf8_win.h"

int main(int argc, char** argv) {
    // The arguments as typed, in UTF-16: the ANSI argv would have turned a name the code
    // page lacks into another name. The rest of lnkscan carries UTF-8.
    int cArgs = 0;
    LPWSTR* ppszArgs = CommandLineToArgvW(GetCommandLineW(), &cArgs);
    std::vector<std::string> args;
    for (int i = 0; ppszArgs != nullptr && i < cArgs; ++i)
        args.push_back(NameToUtf8(ppszArgs[i], wcslen(ppszArgs[i])));
    LocalFree(ppszArgs);
    std::vector<const char*> argvUtf8;
    for (const std::string& arg : args)
        argvUtf8.push_back(arg.c_str());
    argvUtf8.push_back(nullptr);
    if (ppszArgs != nullptr) {
        argc = cArgs;
        argv = const_cast<char**>(argvUtf8.data());
    }
    // A console shows the UTF-8 lines as text; what it still cannot show is escaped.
    if (GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR)
        SetConsoleOutputCP(CP_UTF8);
    _setmode(_fileno(stdin), 0x8000 /* _O_BINARY */);
    return RunLnkscanOnStandardStreams(argc, argv, _isatty(2) != 0);
}
