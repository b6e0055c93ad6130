/*
 * Tests whether a name ends in .lnk, setting bit 0x20 to ignore case.
 */
#include "tools/lnkscan/names.h"

bool HasLinkExtension(std::string_view name) {
    if (name.size() < 4)
        return false;
    const char* p = name.data() + name.size() - 4;
    return p[0] == '.' && (p[1] | 0x20) == 'l' && (p[2] | 0x20) == 'n' && (p[3] | 0x20) == 'k';
}
