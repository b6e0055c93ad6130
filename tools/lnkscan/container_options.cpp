/*
 * Builds the --help section on archives and disk images as one string. The preprocessor picks one
 * of two texts: with LNKSCAN_ARCHIVES it describes how entries are judged and reported and what
 * each option does, without it it says that such files are not examined. In the first case the
 * list of formats is fetched at run time and passed through a small word wrapper, while all other
 * text is already broken into lines by hand. Nothing is kept between calls.
 */
#include "tools/lnkscan/container_options.h"

namespace {

#ifdef LNKSCAN_ARCHIVES
// Words laid out in lines of at most 80 columns, each begun with the indent.
std::string Wrapped(const std::string& text, const std::string& indent) {
    // A line holding nothing but the indent counts as empty, which is why sizes are compared with
    // indent.size() below. Empty text therefore still gives one line, the indent and a newline.
    std::string out, line = indent;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = text.find(' ', i);
        // The last word has no space after it. Left at npos, j + 1 would wrap round to 0 and the
        // loop would start over without end.
        if (j == std::string::npos)
            j = text.size();
        const std::string word = text.substr(i, j - i);
        // The 1 is the space before the word. With 75 characters in the line, a word of 4 makes 80
        // and stays, one of 5 makes 81 and moves down. The first test lets a word too long for any
        // line stand alone and overrun, instead of putting out an empty line before it.
        if (line.size() > indent.size() && line.size() + 1 + word.size() > 80) {
            out += line + "\n";
            line = indent;
        }
        line += (line.size() > indent.size() ? " " : "") + word;
        // Steps over the space; after the last word this is text.size() + 1, which ends the loop.
        i = j + 1;
    }
    // The loop puts out a line only when the next word does not fit, so the last one is still
    // pending here.
    return out + line + "\n";
}
#endif

}  // namespace

std::string ContainerHelpText() {
    std::string text = "Archives and disk images:\n";
#ifdef LNKSCAN_ARCHIVES
    // The full stop is joined to the last format's name without a space, so wrapping cannot leave
    // it alone on a line.
    text += Wrapped(
        "A file that a reader recognises by its content (not its name) is a container: " + ContainerFormatsText() + ".",
        "  ");
    // The defaults and ranges are typed out here, not taken from ArchiveLimits and the limit
    // constants in the header (3 and 1..16 for the depth, 4G, 1000000, 256M, 60), so a change
    // there must be repeated here.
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
            "  \"reason\"): nothing judged before is lost.\n"
            "  --no-archives             judge containers as ordinary files (do not look in)\n"
            "  --alert-encrypted         an encrypted entry whose name ends in .lnk counts\n"
            "                            as blocked ('blocked: encrypted shortcut', exit 1),\n"
            "                            as clamscan's --alert-encrypted does; other\n"
            "                            encrypted entries stay unreadable\n"
            "  --max-depth N             containers nested at most N deep (1..16, default 3;\n"
            "                            the outer file is 1)\n"
            "  --max-archive-bytes N     bytes decompressed per outer file, what is nested\n"
            "                            in it and what is passed over included (default 4G)\n"
            "  --max-entries N           entries per outer file, nested ones included\n"
            "                            (default 1000000)\n"
            "  --max-ratio N             compression ratio N:1 of any entry read (default\n"
            "                            1000); a .lnk entry is never read past 65,791 bytes\n"
            "  --max-memory N            each container is read in a child process whose\n"
            "                            memory may grow by at most N (16M.., default 256M)\n"
            "                            and whose CPU time is at most 10 minutes; beyond,\n"
            "                            'unreadable: limit reached (memory)' (or CPU time),\n"
            "                            and a reader that crashes ends only that container\n"
            "  --max-idle N              a reader that reports nothing and uses no CPU time\n"
            "                            for N seconds (1..86400, default 60) is ended:\n"
            "                            'unreadable: limit reached: ... no progress ...'\n"
            "  Numbers may end in K, M, G or T (binary multiples). Memory: see above, and\n"
            "  the archive library reads a ZIP file's whole index first (about 160 bytes an\n"
            "  entry); a container inside a container is copied to an unnamed temporary file\n"
            "  (TMPDIR).\n";
#else
    // This branch does not call ContainerFormatsText, which is defined only in the build that
    // looks inside containers.
    text += "  This build does not look inside archives or disk images (it is built without\n"
            "  libarchive). A file that is no shortcut and that its first bytes show to be\n"
            "  an archive or a disk image is 'unreadable: archives are not examined by this\n"
            "  build', never harmless; folder scans look at every file for this.\n"
            "  --no-archives             judge every file as an ordinary file, and walk\n"
            "                            .lnk files only\n"
            "  --alert-encrypted, --max-depth, --max-archive-bytes, --max-entries,\n"
            "  --max-ratio, --max-memory and --max-idle are accepted and have no effect, so\n"
            "  that one command line serves both builds.\n";
#endif
    return text;
}
