// Writes the release's two test shortcuts into a folder, as an antivirus vendor ships a
// harmless test file: one the guard blocks and one it leaves alone, laid out the way Windows
// writes shortcuts, so that an administrator sees in Explorer and with lnkscan that the guard
// took effect. The bytes depend on nothing but this file: every build writes the same.
//   testshortcuts FOLDER
#include <cstdio>
#include <fstream>
#include <string>

#include "shortcuts/windows_shortcuts.h"

namespace {

using namespace windows_shortcuts;

// The applet item names a .cpl that cannot exist anywhere: '?' is not allowed in a Windows
// file name, so no one can put a file there for an unguarded shell to load while it draws
// the icon, and opening the shortcut loads nothing. The folder is none of the trusted ones.
constexpr char kAbsentApplet[] = "C:\\Drovik test\\no such applet?.cpl";

// Windows XP's form of a Control Panel applet shortcut: My Computer, the Control Panel item,
// the applet item with its path, name and description.
Bytes BlockedTestShortcut() {
    Parts parts;
    parts.flags = kHasLinkTargetIdList;
    parts.list = List({RootItem(kMyComputer, 0x50), ControlPanelItem(),
                       XpAppletItem(kAbsentApplet, "Drovik test",
                                    "Shows the blocked icon where Drovik is installed; opens nothing.")});
    return Shortcut(parts);
}

struct TestShortcut {
    const char* pszName;
    Bytes data;
};

bool Write(const std::string& path, const Bytes& data) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    file.close();
    return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: testshortcuts FOLDER\n"
                             "  writes 'Drovik test - blocked.lnk' and 'Drovik test - harmless.lnk' into FOLDER\n");
        return 2;
    }
    const TestShortcut shortcuts[] = {
        {"Drovik test - blocked.lnk", BlockedTestShortcut()},
        {"Drovik test - harmless.lnk", SystemProgramShortcut("notepad.exe", 0x30000)},
    };
    int status = 0;
    for (const TestShortcut& shortcut : shortcuts) {
        const std::string path = std::string(argv[1]) + "/" + shortcut.pszName;
        if (!Write(path, shortcut.data)) {
            std::fprintf(stderr, "testshortcuts: cannot write %s\n", path.c_str());
            status = 1;
        }
    }
    return status;
}
