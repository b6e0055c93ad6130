#include "tools/lnkscan/names.h"

bool HasLinkExtension(const std::string& name) {
    if (name.size() < 4)
        return false;
    const char* p = name.c_str() + name.size() - 4;
    return p[0] == '.' && (p[1] | 0x20) == 'l' && (p[2] | 0x20) == 'n' && (p[3] | 0x20) == 'k';
}
