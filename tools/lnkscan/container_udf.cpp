// UDF trees (which libarchive does not read), with libudfread from 2,048-byte blocks of the
// file: a UDF-only image, or the tree Windows reads of a UDF bridge image.
#include <errno.h>
#include <udfread/blockinput.h>
#include <udfread/udfread.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "tools/lnkscan/container_readers.h"

namespace {

// Folders deeper than this in a UDF tree are not followed (and said so).
constexpr unsigned kMaxUdfFolderDepth = 64;

// ReadUdfTree keeps this on its stack, declared before the udfread handle that reads through it,
// so that it is still there when that handle is closed.
struct UdfInput {
    udfread_block_input input;  // first: libudfread hands back a pointer to it
    int fd;
    uint32_t nBlocks;
};

// Gives the number of whole blocks read, which may be fewer than asked for: with 3 blocks wanted
// and 5,000 bytes left in the file it returns 2, and the 904 bytes over are not counted.
int UdfReadBlocks(udfread_block_input* pInput, uint32_t lba, void* pv, uint32_t nBlocks, int) {
    UdfInput* p = reinterpret_cast<UdfInput*>(pInput);
    size_t cbDone = 0;
    const size_t cb = size_t(nBlocks) * UDF_BLOCK_SIZE;
    while (cbDone < cb) {
        // The block number is widened before it is multiplied: block 2,097,152 begins at 4 GiB,
        // which 32 bits cannot hold.
        const ssize_t n =
            pread(p->fd, static_cast<uint8_t*>(pv) + cbDone, cb - cbDone, off_t(lba) * UDF_BLOCK_SIZE + off_t(cbDone));
        if (n < 0 && errno == EINTR)
            continue;
        // The file's end and a read error both stop here, and the blocks already complete still
        // count.
        if (n <= 0)
            break;
        cbDone += static_cast<size_t>(n);
    }
    return static_cast<int>(cbDone / UDF_BLOCK_SIZE);
}

uint32_t UdfBlockCount(udfread_block_input* pInput) { return reinterpret_cast<UdfInput*>(pInput)->nBlocks; }

struct UdfCloser {
    void operator()(udfread* p) const { udfread_close(p); }
    void operator()(UDFDIR* p) const { udfread_closedir(p); }
    void operator()(UDFFILE* p) const { udfread_file_close(p); }
};

// A file of the tree, stored as it is: it takes from the image what it gives.
class UdfData final : public EntryData {
public:
    explicit UdfData(UDFFILE* file) : m_file(file) {}
    // A negative count from libudfread becomes kFailed; 0, the file's end, goes through as it is
    // and adds nothing to m_cbRead.
    ptrdiff_t Read(uint8_t* pb, size_t cb) override {
        const ptrdiff_t n = udfread_file_read(m_file, pb, cb);
        if (n < 0)
            return kFailed;
        m_cbRead += static_cast<uint64_t>(n);
        return n;
    }
    std::string ErrorText() const override { return "read error in the file system image"; }
    uint64_t BytesTaken() const override { return m_cbRead > 0 ? m_cbRead : 1; }
    bool SkipsCheaply() const override { return true; }

private:
    // Borrowed: ReadFolder's unique_ptr closes it, after OnEntry has returned.
    UDFFILE* m_file;
    uint64_t m_cbRead = 0;
};

// Reads the folder's entries in directory order, going down into each subfolder as it is met. The
// root is nLevel 0, so folders down to level 63 are read and one at level 64 is only reported.
void ReadFolder(ContainerLevel& level, UDFDIR* dir, const std::string& prefix, unsigned nLevel) {
    struct udfread_dirent dirent;
    while (!level.Stopped() && udfread_readdir(dir, &dirent) != nullptr) {
        const std::string name = dirent.d_name != nullptr ? dirent.d_name : "";
        // Following these would read the same folder, or its parent, over again until the depth
        // limit.
        if (name == "." || name == "..")
            continue;
        if (!level.CountEntry())
            return;
        const std::string path = prefix + name;
        if (dirent.d_type == UDF_DT_DIR) {
            if (nLevel + 1 >= kMaxUdfFolderDepth) {
                level.ReportEntry(path,
                                  "folders nested deeper than " + std::to_string(kMaxUdfFolderDepth) + ", not read");
                continue;
            }
            // Opened by its name within dir; the joined path serves only for reports and entry
            // names. One folder handle stays open for each level of the recursion.
            std::unique_ptr<UDFDIR, UdfCloser> sub(udfread_opendir_at(dir, name.c_str()));
            if (!sub) {
                level.ReportEntry(path, "UDF folder could not be read");
                continue;
            }
            ReadFolder(level, sub.get(), path + "/", nLevel + 1);
            continue;
        }
        std::unique_ptr<UDFFILE, UdfCloser> file(udfread_file_openat(dir, name.c_str()));
        if (!file) {
            level.ReportEntry(path, "UDF file could not be read");
            continue;
        }
        EntryInfo info;
        info.name = path;
        info.bSizeKnown = true;
        const int64_t cbSize = udfread_file_size(file.get());
        // A negative size, cast as it is, would become an enormous one: -1 would give
        // 18,446,744,073,709,551,615.
        info.cbSize = cbSize > 0 ? static_cast<uint64_t>(cbSize) : 0;
        UdfData data(file.get());
        level.OnEntry(info, data);
    }
}

}  // namespace

void ReadUdfTree(ContainerLevel& level, int fd, Pass pass) {
    level.BeginPass(pass);
    UdfInput input = {};
    input.input.read = UdfReadBlocks;
    input.input.size = UdfBlockCount;
    input.fd = fd;
    // Rounded down: a last block that is not whole is left out of the count.
    input.nBlocks = static_cast<uint32_t>(FileSize(fd) / UDF_BLOCK_SIZE);
    std::unique_ptr<udfread, UdfCloser> udf(udfread_init());
    if (!udf || udfread_open_input(udf.get(), &input.input) < 0) {
        level.ReportContainer("UDF volume could not be read, not examined");
        return;
    }
    // Declared after udf, so that the folder is closed before the volume it belongs to.
    std::unique_ptr<UDFDIR, UdfCloser> root(udfread_opendir(udf.get(), "/"));
    if (!root) {
        level.ReportContainer("UDF root folder could not be read, not examined");
        return;
    }
    ReadFolder(level, root.get(), "", 0);
    level.EndPass();
}

// The answer is Container even where the volume could not be opened: ReadUdfTree has then reported
// that to level.
ContainerKind ReadUdfImage(ContainerLevel& level, int fd, const ContainerProbe&) {
    ReadUdfTree(level, fd, Pass::First);
    return ContainerKind::Container;
}
