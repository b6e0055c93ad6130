// Disk images (VHD and VHDX through libvhdi, VMDK through libvmdk, raw images) with their
// partition tables (MBR, GPT) and file systems (FAT, exFAT, NTFS, ext, HFS+ and others), read
// with The Sleuth Kit: the files Windows would show once the image is mounted, deleted ones
// left out.
#include <tsk/libtsk.h>

#include <string.h>

#include <string>

#include "tools/lnkscan/container_loader.h"
#include "tools/lnkscan/container_readers.h"

namespace {

// clang-format off
#define LNKSCAN_TSK_FUNCTIONS \
    LNKSCAN_TSK(tsk_error_get) \
    LNKSCAN_TSK(tsk_error_reset) \
    LNKSCAN_TSK(tsk_fs_close) \
    LNKSCAN_TSK(tsk_fs_dir_walk) \
    LNKSCAN_TSK(tsk_fs_file_read) \
    LNKSCAN_TSK(tsk_fs_open_img) \
    LNKSCAN_TSK(tsk_fs_open_vol) \
    LNKSCAN_TSK(tsk_img_close) \
    LNKSCAN_TSK(tsk_vs_close) \
    LNKSCAN_TSK(tsk_vs_open) \
    LNKSCAN_TSK(tsk_vs_part_get) \
    LNKSCAN_TSK(tsk_img_open_utf8_sing)
// clang-format on

// The Sleuth Kit, loaded by the reader process that meets a disk image, not by lnkscan at its
// start: its own libraries (image formats, hashes, a database) would cost every run
// milliseconds of loading.
struct Tsk {
#define LNKSCAN_TSK(name) decltype(&::name) name = nullptr;
    LNKSCAN_TSK_FUNCTIONS
#undef LNKSCAN_TSK
};

const Tsk* LoadTsk() {
    static const Tsk* const s_pTsk = []() -> const Tsk* {
        void* pLibrary = OpenLibrary(LNKSCAN_LIBTSK);
        if (pLibrary == nullptr)
            return nullptr;
        static Tsk tsk;
        bool bAll = true;
#define LNKSCAN_TSK(name) bAll = FindFunction(pLibrary, #name, tsk.name) && bAll;
        LNKSCAN_TSK_FUNCTIONS
#undef LNKSCAN_TSK
        return bAll ? &tsk : nullptr;
    }();
    return s_pTsk;
}

// A file of a file system, stored as it is: it takes from the image what it gives.
class DiskData final : public EntryData {
public:
    DiskData(const Tsk& tsk, TSK_FS_FILE* file) : m_tsk(tsk), m_file(file) {}
    ptrdiff_t Read(uint8_t* pb, size_t cb) override {
        const TSK_OFF_T cbSize = m_file->meta != nullptr ? m_file->meta->size : 0;
        if (m_ib >= cbSize)
            return 0;
        if (static_cast<TSK_OFF_T>(cb) > cbSize - m_ib)
            cb = static_cast<size_t>(cbSize - m_ib);
        const ssize_t n =
            m_tsk.tsk_fs_file_read(m_file, m_ib, reinterpret_cast<char*>(pb), cb, TSK_FS_FILE_READ_FLAG_NONE);
        if (n < 0)
            return kFailed;
        m_ib += n;
        return n;
    }
    std::string ErrorText() const override { return "read error in the file system image"; }
    uint64_t BytesTaken() const override { return m_ib > 0 ? static_cast<uint64_t>(m_ib) : 1; }
    bool SkipsCheaply() const override { return true; }

private:
    const Tsk& m_tsk;
    TSK_FS_FILE* m_file;
    TSK_OFF_T m_ib = 0;
};

// NTFS's own metadata files, which no user can open: those of the root and what lies in
// $Extend, and the folder The Sleuth Kit makes up for files no folder holds (deleted ones).
// Any other name may begin with '$' ($evil.lnk, $Docs/evil.lnk), and is a file.
bool IsNtfsMetadata(const std::string& folder, const char* pszName) {
    static const char* const kRootFiles[] = {"$MFT",    "$MFTMirr", "$LogFile", "$Volume", "$AttrDef",
                                             "$Bitmap", "$Boot",    "$BadClus", "$Secure", "$UpCase",
                                             "$Quota",  "$ObjId",   "$Reparse"};
    if (folder.empty()) {
        for (const char* pszFile : kRootFiles) {
            if (strcmp(pszName, pszFile) == 0)
                return true;
        }
        return false;
    }
    return folder.compare(0, 8, "$Extend/") == 0 || folder.compare(0, 13, "$OrphanFiles/") == 0;
}

struct Walk {
    ContainerLevel& level;
    const Tsk& tsk;
    std::string prefix;  // "partition 2/", or empty for a file system image
};

TSK_WALK_RET_ENUM OnDiskFile(TSK_FS_FILE* file, const char* pszPath, void* pContext) {
    Walk& walk = *static_cast<Walk*>(pContext);
    if (walk.level.Stopped())
        return TSK_WALK_STOP;
    if (file->name == nullptr || file->meta == nullptr || file->meta->type != TSK_FS_META_TYPE_REG)
        return TSK_WALK_CONT;
    if (file->fs_info != nullptr && TSK_FS_TYPE_ISNTFS(file->fs_info->ftype) &&
        IsNtfsMetadata(pszPath != nullptr ? pszPath : "", file->name->name))
        return TSK_WALK_CONT;
    if (!walk.level.CountEntry())
        return TSK_WALK_STOP;
    EntryInfo info;
    info.name = walk.prefix + (pszPath != nullptr ? pszPath : "") + file->name->name;
    info.bSizeKnown = true;
    info.cbSize = file->meta->size > 0 ? static_cast<uint64_t>(file->meta->size) : 0;
    DiskData data(walk.tsk, file);
    walk.level.OnEntry(info, data);
    return TSK_WALK_CONT;
}

void ReadFileSystem(ContainerLevel& level, const Tsk& tsk, TSK_FS_INFO* fs, const std::string& prefix) {
    Walk walk{level, tsk, prefix};
    if (tsk.tsk_fs_dir_walk(
            fs, fs->root_inum,
            static_cast<TSK_FS_DIR_WALK_FLAG_ENUM>(TSK_FS_DIR_WALK_FLAG_RECURSE | TSK_FS_DIR_WALK_FLAG_ALLOC),
            OnDiskFile, &walk) != 0 &&
        !level.Stopped()) {
        level.ReportEntry(prefix.empty() ? std::string("/") : prefix,
                          std::string("file system not read to its end: ") +
                              (tsk.tsk_error_get() ? tsk.tsk_error_get() : "error"));
        tsk.tsk_error_reset();
    }
}

// A partition of a hybrid image that is no file system of its own: it lies in the ISO 9660
// volume read already, or its first 64 KiB (where any file system's marks lie) are zeros,
// as the padding that mastering tools describe as a partition.
bool IsCoveredOrEmpty(int fd, uint64_t ibStart, uint64_t ibCovered) {
    if (ibStart < ibCovered)
        return true;
    static thread_local uint8_t s_ab[64 * 1024];
    if (!ReadAt(fd, s_ab, sizeof s_ab, ibStart))
        return false;
    for (uint8_t b : s_ab) {
        if (b != 0)
            return false;
    }
    return true;
}

// False when nothing of the image could be read. ibCovered: the bytes before it are another
// reader's (an ISO 9660 volume's, read as such): a partition there whose file system is not
// read here is not said to be unexamined.
bool ReadImage(ContainerLevel& level, const Tsk& tsk, int fd, uint64_t ibCovered) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    TSK_IMG_INFO* img = tsk.tsk_img_open_utf8_sing(path.c_str(), TSK_IMG_TYPE_DETECT, 0);
    if (img == nullptr) {
        tsk.tsk_error_reset();
        return false;
    }
    bool bAny = false;
    if (TSK_VS_INFO* vs = tsk.tsk_vs_open(img, 0, TSK_VS_TYPE_DETECT)) {
        for (TSK_PNUM_T i = 0; i < vs->part_count && !level.Stopped(); ++i) {
            const TSK_VS_PART_INFO* part = tsk.tsk_vs_part_get(vs, i);
            if (part == nullptr || (part->flags & TSK_VS_PART_FLAG_ALLOC) == 0)
                continue;
            bAny = true;
            const std::string prefix = "partition " + std::to_string(part->addr);
            if (TSK_FS_INFO* fs = tsk.tsk_fs_open_vol(part, TSK_FS_TYPE_DETECT)) {
                ReadFileSystem(level, tsk, fs, prefix + "/");
                tsk.tsk_fs_close(fs);
            } else if (ibCovered > 0 &&
                       IsCoveredOrEmpty(fd, static_cast<uint64_t>(part->start) * vs->block_size, ibCovered)) {
                tsk.tsk_error_reset();
            } else {
                tsk.tsk_error_reset();
                level.ReportEntry(prefix, std::string("file system of a kind not read (") +
                                              (part->desc ? part->desc : "?") + "), not examined");
            }
        }
        tsk.tsk_vs_close(vs);
    } else {
        tsk.tsk_error_reset();
        if (TSK_FS_INFO* fs = tsk.tsk_fs_open_img(img, 0, TSK_FS_TYPE_DETECT)) {
            bAny = true;
            ReadFileSystem(level, tsk, fs, "");
            tsk.tsk_fs_close(fs);
        } else {
            tsk.tsk_error_reset();
        }
    }
    tsk.tsk_img_close(img);
    return bAny;
}

}  // namespace

ContainerKind ReadDiskImage(ContainerLevel& level, int fd, const ContainerProbe& probe) {
    level.BeginPass(Pass::Only);
    const Tsk* pTsk = LoadTsk();
    if (pTsk == nullptr || !ReadImage(level, *pTsk, fd, 0))
        level.ReportContainer(NotExaminedReason(probe));
    level.EndPass();
    return ContainerKind::Container;
}

void ReadPartitions(ContainerLevel& level, int fd, uint64_t ibCovered) {
    level.BeginPass(Pass::Again);
    const Tsk* pTsk = LoadTsk();
    if (pTsk == nullptr || !ReadImage(level, *pTsk, fd, ibCovered))
        level.ReportContainer("its partition table could not be read, not examined");
    level.EndPass();
}
