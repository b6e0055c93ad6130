/*
 * Turns an errno value into text, two of them in fixed words.
 */
#include "tools/lnkscan/names.h"

#include <cerrno>
#include <cstring>

std::string SystemErrorText(int nError) {
    switch (nError) {
    case ENAMETOOLONG: return kPathTooLong;
    case ELOOP: return kSymlinkLoop;
    }
    return std::strerror(nError);
}
