// The help's words on containers, in the build that does not look inside them.
#include "tools/lnkscan/container_options.h"

std::string ContainerHelpIntro() {
    return "Archives and disk images:\n"
           "  This build does not look inside archives or disk images (it is built without\n"
           "  libarchive). A file that is no shortcut and that its first bytes show to be\n"
           "  an archive or a disk image is 'unreadable: archives are not examined by this\n"
           "  build', never harmless; folder scans look at every file for this.\n";
}

const char* ContainerHelpOutro() {
    return "  Of these only --no-archives has an effect in this build; the others are\n"
           "  accepted so that one command line serves both builds.\n";
}
