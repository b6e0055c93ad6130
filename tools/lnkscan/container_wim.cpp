// Windows imaging files (.wim, .esd, a setup medium's install.wim): the files of each image, read
// with wimlib as DISM applies them and 7-Zip lists them (an image's files under "N/" where the
// file holds several images). Only a file's unnamed stream is read: its named streams become no
// files of their own when applied. wimlib is loaded by the reader process that meets such a
// file, not by lnkscan at its start. Its one way of handing out a file's bytes is writing them
// to standard output: the reader points that at a pipe while a thread of its own extracts one
// file, and reads the other end as the file's data, so that the limits hold as for any entry
// and a reading that stops early stops the extraction. Files of a solid resource (an ESD's) are
// the exception: wimlib decompresses a whole solid chunk (64 MiB in an ESD) for each file it
// hands out alone, so they are extracted together to a temporary folder and read from there.
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <wimlib.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/fd_io.h"
#include "platform/unique_fd.h"
#include "tools/lnkscan/container_loader.h"
#include "tools/lnkscan/container_readers.h"

namespace {

// clang-format off
#define LNKSCAN_WIM_FUNCTIONS \
    LNKSCAN_WIM(wimlib_open_wim) \
    LNKSCAN_WIM(wimlib_free) \
    LNKSCAN_WIM(wimlib_get_wim_info) \
    LNKSCAN_WIM(wimlib_iterate_dir_tree) \
    LNKSCAN_WIM(wimlib_extract_paths) \
    LNKSCAN_WIM(wimlib_get_error_string) \
    LNKSCAN_WIM(wimlib_set_error_file) \
    LNKSCAN_WIM(wimlib_set_print_errors)
// clang-format on

struct Wim {
#define LNKSCAN_WIM(name) decltype(&::name) name = nullptr;
    LNKSCAN_WIM_FUNCTIONS
#undef LNKSCAN_WIM
};

// Why wimlib is not there, empty when it is.
const Wim* LoadWim(std::string& error) {
    static std::string s_error;
    static const Wim* const s_pWim = []() -> const Wim* {
        void* pLibrary = OpenLibrary(LNKSCAN_LIBWIM, &s_error);
        if (pLibrary == nullptr)
            return nullptr;
        static Wim wim;
        bool bAll = true;
#define LNKSCAN_WIM(name) bAll = FindFunction(pLibrary, #name, wim.name) && bAll;
        LNKSCAN_WIM_FUNCTIONS
#undef LNKSCAN_WIM
        if (!bAll)
            s_error = "a function of " LNKSCAN_LIBWIM " is missing";
        return bAll ? &wim : nullptr;
    }();
    error = s_error;
    return s_pWim;
}

std::string WimErrorText(const Wim& wim, int nError) {
    if (nError == WIMLIB_ERR_NOMEM)
        return "limit reached (memory)";
    const char* psz = wim.wimlib_get_error_string(static_cast<wimlib_error_code>(nError));
    return psz != nullptr ? psz : "wimlib error " + std::to_string(nError);
}

// A file of an image, as the directory tree gives it.
struct WimFile {
    std::string path;  // in the image, from its root ("/Sub/evil.lnk")
    uint32_t nAttributes = 0;
    uint64_t cbSize = 0;
    uint64_t cbStored = 0;  // what its data takes in the file (compressed), at least 1
    bool bSolid = false;    // in a solid resource: where it lies in the file, then in the resource
    uint64_t ibResource = 0;
    uint64_t ibInResource = 0;
};

// The share of a file's stored bytes that cbRead of its data stands for: at least 1.
uint64_t StoredShare(const WimFile& file, uint64_t cbRead) {
    const uint64_t cbShare = file.cbSize > 0 ? static_cast<uint64_t>(double(file.cbStored) * cbRead / file.cbSize) : 0;
    return cbShare > 0 ? cbShare : 1;
}

struct Listing {
    ContainerLevel& level;
    std::vector<WimFile> files;
};

int OnDirEntry(const struct wimlib_dir_entry* pEntry, void* pContext) {
    Listing& listing = *static_cast<Listing*>(pContext);
    if (pEntry->depth == 0)
        return 0;  // the root
    if (!listing.level.CountEntry())
        return 1;
    WimFile file;
    file.path = pEntry->full_path != nullptr ? pEntry->full_path : "";
    file.nAttributes = pEntry->attributes;
    const wimlib_resource_entry& resource = pEntry->streams[0].resource;
    file.cbSize = resource.uncompressed_size;
    file.cbStored = resource.packed ? resource.raw_resource_compressed_size : resource.compressed_size;
    file.bSolid = resource.packed;
    file.ibResource = resource.packed ? resource.raw_resource_offset_in_wim : resource.offset;
    file.ibInResource = resource.packed ? resource.offset : 0;
    if (file.cbStored == 0)
        file.cbStored = 1;
    listing.files.push_back(std::move(file));
    return 0;
}

// One file's unnamed stream, extracted by a thread of the reader's own to a pipe that stands in
// for standard output while it runs.
class WimData final : public EntryData {
public:
    WimData(const Wim& wim, WIMStruct* pWim, int nImage, const WimFile& file)
        : m_wim(wim), m_pWim(pWim), m_nImage(nImage), m_file(file) {}
    ~WimData() { Finish(); }

    // False with the failure in error when the extraction cannot start.
    bool Start(std::string& error) {
        int afd[2];
        if (pipe2(afd, O_CLOEXEC) != 0) {
            error = std::string("no pipe to extract through: ") + strerror(errno);
            return false;
        }
        m_read = UniqueFd(afd[0]);
        UniqueFd write(afd[1]);
        m_stdout = UniqueFd(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
        if (dup2(write.get(), STDOUT_FILENO) < 0) {
            error = std::string("standard output not redirected: ") + strerror(errno);
            return false;
        }
        m_bRedirected = true;
        // The thread allocates from the reader's one arena: another would reserve 64 MiB of
        // the address space the memory limit counts.
        static const bool s_bOneArena = mallopt(M_ARENA_MAX, 1) != 0;
        (void)s_bOneArena;
        try {
            m_thread = std::thread([this] { Extract(); });
        } catch (const std::system_error&) {
            error = "no thread to extract with";
            Restore();
            return false;
        }
        return true;
    }

    ptrdiff_t Read(uint8_t* pb, size_t cb) override {
        if (!m_read)
            return m_nResult == 0 ? 0 : kFailed;
        const ssize_t n = read(m_read.get(), pb, cb);
        if (n > 0) {
            m_cbRead += static_cast<uint64_t>(n);
            return n;
        }
        if (n < 0 && errno == EINTR)
            return kRetry;
        if (n < 0)
            return kFailed;
        Finish();
        if (m_nResult == 0 && m_cbRead != m_file.cbSize)
            m_nResult = WIMLIB_ERR_READ;
        return m_nResult == 0 ? 0 : kFailed;
    }
    std::string ErrorText() const override {
        return m_nResult != 0 ? WimErrorText(m_wim, m_nResult) : std::string("read error in the WIM file");
    }
    // Its stored size where the whole of it has been read, its share of it before.
    uint64_t BytesTaken() const override { return StoredShare(m_file, m_cbRead); }
    // What is not read is not extracted: the pipe's end closed stops it.
    bool SkipsCheaply() const override { return true; }

private:
    void Extract() {
        // A write to the pipe once its reader has gone fails with EPIPE instead of ending the
        // process; the signal stays with this thread, which ends.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        const char* apszPaths[] = {m_file.path.c_str()};
        m_nResult = m_wim.wimlib_extract_paths(m_pWim, m_nImage, ".", apszPaths, 1, WIMLIB_EXTRACT_FLAG_TO_STDOUT);
        // Its end of the pipe closed: the reader sees the file's end.
        Restore();
    }
    void Restore() {
        if (!m_bRedirected)
            return;
        if (m_stdout)
            dup2(m_stdout.get(), STDOUT_FILENO);
        else
            close(STDOUT_FILENO);
        m_bRedirected = false;
    }
    void Finish() {
        m_read = UniqueFd();
        if (m_thread.joinable())
            m_thread.join();
    }

    const Wim& m_wim;
    WIMStruct* const m_pWim;
    const int m_nImage;
    const WimFile& m_file;
    UniqueFd m_read;
    UniqueFd m_stdout;  // standard output as it was, -1 where it was closed
    bool m_bRedirected = false;
    std::thread m_thread;
    int m_nResult = 0;
    uint64_t m_cbRead = 0;
};

// A file extracted to a folder of the reader's, read from there.
class ExtractedData final : public EntryData {
public:
    ExtractedData(UniqueFd fd, const WimFile& file) : m_fd(std::move(fd)), m_file(file) {}

    ptrdiff_t Read(uint8_t* pb, size_t cb) override {
        const ssize_t n = read(m_fd.get(), pb, cb);
        if (n > 0) {
            m_cbRead += static_cast<uint64_t>(n);
            return n;
        }
        if (n < 0 && errno == EINTR)
            return kRetry;
        return n == 0 && m_cbRead == m_file.cbSize ? 0 : kFailed;
    }
    std::string ErrorText() const override { return "read error in the file extracted from the WIM file"; }
    uint64_t BytesTaken() const override { return StoredShare(m_file, m_cbRead); }
    bool SkipsCheaply() const override { return true; }

private:
    UniqueFd m_fd;
    const WimFile& m_file;
    uint64_t m_cbRead = 0;
};

// Files of solid resources extracted together, under a temporary folder that goes, with
// everything in it, when this does.
class ExtractedFiles {
public:
    ~ExtractedFiles() { Remove(); }

    // False where wimlib did not extract them all.
    bool Extract(const Wim& wim, WIMStruct* pWim, int nImage, const std::vector<const WimFile*>& files) {
        Remove();
        m_folder = TemporaryFolder() + "/lnkscan-wim-XXXXXX";
        if (mkdtemp(&m_folder[0]) == nullptr) {
            m_folder.clear();
            return false;
        }
        std::vector<const char*> paths;
        for (const WimFile* pFile : files)
            paths.push_back(pFile->path.c_str());
        return wim.wimlib_extract_paths(pWim, nImage, m_folder.c_str(), paths.data(), paths.size(), 0) == 0;
    }
    // The file as extracted, never through a link; empty where it is not there.
    UniqueFd Open(const WimFile& file) const {
        return UniqueFd(open((m_folder + file.path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    }

private:
    void Remove() {
        if (m_folder.empty())
            return;
        nftw(
            m_folder.c_str(), [](const char* pszPath, const struct stat*, int, struct FTW*) { return remove(pszPath); },
            16, FTW_DEPTH | FTW_PHYS);
        m_folder.clear();
    }

    std::string m_folder;
};

// What is extracted to a folder at once: the disk it takes, and the largest file that goes
// there rather than through the pipe.
constexpr uint64_t kExtractedBytes = uint64_t(64) << 20;

EntryInfo InfoOf(const WimFile& file, const std::string& name) {
    EntryInfo info;
    info.name = name;
    info.bFolder = (file.nAttributes & WIMLIB_FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.bRegular = !info.bFolder;
    info.bSizeKnown = true;
    info.cbSize = file.cbSize;
    info.bEncrypted = (file.nAttributes & WIMLIB_FILE_ATTRIBUTE_ENCRYPTED) != 0;
    return info;
}

// One file through the pipe, as wimlib hands out a file alone.
void ReadThroughPipe(ContainerLevel& level, const Wim& wim, WIMStruct* pWim, int nImage, const WimFile& file,
                     const EntryInfo& info) {
    WimData data(wim, pWim, nImage, file);
    std::string error;
    if (!data.Start(error)) {
        level.ReportEntry(info.name, error);
        return;
    }
    level.OnEntry(info, data);
}

// What wimlib leaves out of an image's directory tree as it reads it (the files below a
// reparse point, which 7-Zip lists and extracts) it tells only in a warning, printed where
// messages are asked for: they are asked for, into memory, while the tree is read. The first
// warning's words go to warning; a failure to hear them is one too.
int IterateHearingWarnings(const Wim& wim, WIMStruct* pWim, int nImage, Listing& listing, std::string& warning) {
    char* pszText = nullptr;
    size_t cbText = 0;
    FILE* pMessages = open_memstream(&pszText, &cbText);
    if (pMessages == nullptr) {
        warning = std::string("no room for wimlib's warnings: ") + strerror(errno);
    } else {
        wim.wimlib_set_error_file(pMessages);
    }
    const int nError =
        wim.wimlib_iterate_dir_tree(pWim, nImage, "", WIMLIB_ITERATE_DIR_TREE_FLAG_RECURSIVE, OnDirEntry, &listing);
    // As they were: to standard error, and not printed.
    wim.wimlib_set_error_file(stderr);
    wim.wimlib_set_print_errors(false);
    if (pMessages != nullptr) {
        fclose(pMessages);
        const std::string text(pszText != nullptr ? pszText : "", cbText);
        free(pszText);
        const size_t iWarning = text.find("[WARNING] ");
        if (iWarning != std::string::npos) {
            const size_t iStart = iWarning + strlen("[WARNING] ");
            warning = text.substr(iStart, text.find('\n', iStart) - iStart);
        }
    }
    return nError;
}

void ReadImage(ContainerLevel& level, const Wim& wim, WIMStruct* pWim, int nImage, const std::string& prefix) {
    Listing listing{level, {}};
    std::string warning;
    const int nError = IterateHearingWarnings(wim, pWim, nImage, listing, warning);
    if (nError != 0 && !level.Stopped()) {
        level.ReportContainer(prefix + "the image's directory tree could not be read: " + WimErrorText(wim, nError));
        return;
    }
    if (!warning.empty())
        level.ReportContainer(prefix +
                              "part of the image's directory tree wimlib leaves out, not examined: " + warning);
    auto nameOf = [&prefix](const WimFile& file) {
        return prefix + (file.path.size() > 1 ? file.path.substr(1) : file.path);
    };
    std::vector<const WimFile*> solid;
    for (const WimFile& file : listing.files) {
        if (level.Stopped())
            return;
        const std::string name = nameOf(file);
        if ((file.nAttributes & WIMLIB_FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            // A link or junction once applied, to a path on the machine that applies it.
            if (IsLinkName(name))
                level.ReportEntry(name, "reparse point (a link to elsewhere), not judged");
            continue;
        }
        const EntryInfo info = InfoOf(file, name);
        if (info.bFolder || info.bEncrypted || file.cbSize == 0) {
            // No data to extract: ContainerLevel says what such an entry is.
            WimData none(wim, pWim, nImage, file);
            level.OnEntry(info, none);
            continue;
        }
        if (file.path.find('\\') != std::string::npos) {
            // wimlib takes a backslash in a path it is asked for as a separator: it would hand
            // out another file's bytes ("a\evil.lnk" gives those of a/evil.lnk).
            level.ReportEntry(name, "a backslash in its name (wimlib takes it for a separator), not examined");
            continue;
        }
        if (file.bSolid && file.cbSize <= kExtractedBytes) {
            solid.push_back(&file);
            continue;
        }
        ReadThroughPipe(level, wim, pWim, nImage, file, info);
    }
    // In the order they lie in the file, as many at once as the folder may take, so that each
    // solid chunk is decompressed about once.
    std::sort(solid.begin(), solid.end(), [](const WimFile* pA, const WimFile* pB) {
        return pA->ibResource != pB->ibResource ? pA->ibResource < pB->ibResource : pA->ibInResource < pB->ibInResource;
    });
    ExtractedFiles extracted;
    for (size_t iFirst = 0, iEnd = 0; iFirst < solid.size() && !level.Stopped(); iFirst = iEnd) {
        uint64_t cb = 0;
        for (iEnd = iFirst; iEnd < solid.size() && (iEnd == iFirst || cb + solid[iEnd]->cbSize <= kExtractedBytes);)
            cb += solid[iEnd++]->cbSize;
        const std::vector<const WimFile*> batch(solid.begin() + iFirst, solid.begin() + iEnd);
        // Where wimlib fails on one of them, each is read alone, which says which and why.
        const bool bExtracted = extracted.Extract(wim, pWim, nImage, batch);
        for (const WimFile* pFile : batch) {
            if (level.Stopped())
                return;
            const EntryInfo info = InfoOf(*pFile, nameOf(*pFile));
            UniqueFd fd = bExtracted ? extracted.Open(*pFile) : UniqueFd();
            if (!fd) {
                ReadThroughPipe(level, wim, pWim, nImage, *pFile, info);
                continue;
            }
            ExtractedData data(std::move(fd), *pFile);
            level.OnEntry(info, data);
        }
    }
}

// wimlib opens a WIM by a name it can resolve to a path. A file of the file system has one
// through /proc; a nested WIM or standard input, spooled to a file without a name, is copied
// to a named temporary file, whose name goes once wimlib has opened it. Empty, with the
// failure in error, where neither can be.
class WimPath {
public:
    WimPath(int fd, std::string& error) {
        m_path = "/proc/self/fd/" + std::to_string(fd);
        char* pszReal = realpath(m_path.c_str(), nullptr);
        const bool bNamed = pszReal != nullptr;
        free(pszReal);
        if (bNamed)
            return;
        m_path = TemporaryFolder() + "/lnkscan-wim-XXXXXX";
        UniqueFd copy(mkostemp(&m_path[0], O_CLOEXEC));
        if (!copy) {
            error = std::string("no temporary file to open it from: ") + strerror(errno);
            m_path.clear();
            return;
        }
        m_bCopy = true;
        uint8_t ab[kBlockSize];
        for (uint64_t ib = 0, cbFile = FileSize(fd); ib < cbFile;) {
            const size_t cb = static_cast<size_t>(cbFile - ib < sizeof ab ? cbFile - ib : sizeof ab);
            if (!ReadAt(fd, ab, cb, ib) || !WriteAll(copy.get(), ab, cb)) {
                error = std::string("not copied to a temporary file: ") + strerror(errno);
                Drop();
                return;
            }
            ib += cb;
        }
    }
    ~WimPath() { Drop(); }
    // The name wimlib is given; empty where there is none.
    const std::string& path() const { return m_path; }
    // Once wimlib has the file open, a copy's name is no longer needed.
    void Drop() {
        if (m_bCopy)
            unlink(m_path.c_str());
        m_bCopy = false;
    }

private:
    std::string m_path;
    bool m_bCopy = false;
};

}  // namespace

ContainerKind ReadWim(ContainerLevel& level, int fd, const ContainerProbe&) {
    level.BeginPass(Pass::Only);
    std::string error;
    const Wim* pWim = LoadWim(error);
    if (pWim == nullptr) {
        level.ReportContainer("container of a kind not read (WIM): " + error);
        return ContainerKind::Container;
    }
    WimPath path(fd, error);
    if (path.path().empty()) {
        level.ReportContainer("WIM file not examined: " + error);
        return ContainerKind::Container;
    }
    WIMStruct* pStruct = nullptr;
    const int nError = pWim->wimlib_open_wim(path.path().c_str(), WIMLIB_OPEN_FLAG_ERROR_IF_SPLIT, &pStruct);
    path.Drop();
    if (nError != 0) {
        level.ReportContainer("WIM file wimlib could not open: " + WimErrorText(*pWim, nError));
        return ContainerKind::Container;
    }
    struct wimlib_wim_info info = {};
    pWim->wimlib_get_wim_info(pStruct, &info);
    for (uint32_t nImage = 1; nImage <= info.image_count && !level.Stopped(); ++nImage) {
        ReadImage(level, *pWim, pStruct, static_cast<int>(nImage),
                  info.image_count > 1 ? std::to_string(nImage) + "/" : std::string());
    }
    pWim->wimlib_free(pStruct);
    level.EndPass();
    return ContainerKind::Container;
}
