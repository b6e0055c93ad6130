#include "tools/lnkscan/run_system.h"

#include "platform/link_file.h"
#include "platform/system_folders.h"
#include "tools/lnkscan/utf8.h"

// The trusted folders as the handler asks for them, and those the options add in the forms
// the handler adds them.
int RunOnThisSystem(const Options& options, std::ostream& out, std::ostream& err, std::istream* pIn, bool bProgress) {
    if (!options.serve.address.empty())
        return UsageError(err, "--serve is not available on Windows");
    const SystemFolderSource system;
    AddedFolders added;
    if (!added.Reserve(static_cast<uint32_t>(options.folders.added.size())))
        return UsageError(err, "no memory for the trusted folders");
    for (const std::string& folder : options.folders.added) {
        std::u16string wide;
        Utf8ToUtf16(folder, wide);  // checked when parsed
        AddFolderForms(reinterpret_cast<const wchar_t*>(wide.c_str()), static_cast<uint32_t>(wide.size()), added);
    }
    const AddedFolderSource source(system, added);
    return ScanPaths(options, source, out, err, pIn, bProgress);
}

// The count stands: a file named alone is judged on a worker too.
unsigned JobsFor(const std::vector<std::string>&, unsigned nJobs) { return nJobs; }
