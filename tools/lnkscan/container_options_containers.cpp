// The help's words on containers, in the build that looks inside them.
#include "tools/lnkscan/container_options.h"

// Returns a string by value because the list of formats is known only at run time. The text ends
// in a newline, so the option lines can follow it directly.
std::string ContainerHelpIntro() {
    std::string text = "Archives and disk images:\n";
    // One line, which the help wraps: the list is made at run time.
    text +=
        "  A file that a reader recognises by its content (not its name) is a container: " + ContainerFormatsText() +
        ".\n";
    // These lines are already broken to fit and carry their own indent, unlike the one above. The
    // JSON field names and the OUTER!ENTRY form are quoted from the output, so a change to the
    // output needs one here.
    text += "  Every entry whose name ends in .lnk (any case) is judged from its first\n"
            "  65,791 bytes exactly as a file on disk, and containers inside containers are\n"
            "  followed. Folder scans look at every file for this, not only .lnk files; a\n"
            "  file named .lnk is always judged as a shortcut. Text output: one line per\n"
            "  entry, OUTER!ENTRY (nested: OUTER!INNER!ENTRY). JSON: one line per outer file,\n"
            "  \"path\" and \"entries\", each entry with \"name\", the verdict's fields and,\n"
            "  when nested, \"inside\" (the containers leading to it, outermost first).\n"
            "  An encrypted entry (never decrypted) and every limit reached are 'unreadable'\n"
            "  with the reason; a container cut short (truncated, corrupt, a limit) gets its\n"
            "  own 'unreadable' line after what it gave (in JSON, its \"verdict\" and\n"
            "  \"reason\"): nothing judged before is lost.\n";
    return text;
}

// The pointer is to a string literal, which lives as long as the program; the caller must not free
// it.
const char* ContainerHelpOutro() {
    // "See above" relies on the option lines being printed before this text.
    return "  Numbers may end in K, M, G or T (binary multiples). Memory: see above, and\n"
           "  the archive library reads a ZIP file's whole index first (about 160 bytes an\n"
           "  entry); a container inside a container is copied to an unnamed temporary file\n"
           "  (TMPDIR).\n";
}
