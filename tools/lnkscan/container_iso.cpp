// ISO 9660 images: each tree read in a reading of its own (libarchive's reader, one tree at a
// time), after the UDF tree of a bridge image; an entry seen in one is not judged again in
// another.
#include "tools/lnkscan/container_readers.h"
#include "tools/lnkscan/libarchive_pass.h"

namespace {

ContainerKind ReadTree(ContainerLevel& level, int fd, Pass pass, const char* pszOtherTree) {
    LibarchivePass reading;
    reading.readers = ReaderSet::Iso9660;
    reading.pass = pass;
    reading.pszIsoOption = pszOtherTree;
    return RunLibarchivePass(level, fd, reading);
}

// Where the image's volume ends, by its primary descriptor: what lies beyond is another file's.
uint64_t VolumeEnd(int fd) {
    uint8_t ab[132];
    if (!ReadAt(fd, ab, sizeof ab, 32768))
        return 0;
    const uint64_t nBlocks = ab[80] | (ab[81] << 8) | (ab[82] << 16) | (uint64_t(ab[83]) << 24);
    const uint64_t cbBlock = ab[128] | (ab[129] << 8);
    return nBlocks * (cbBlock != 0 ? cbBlock : 2048);
}

ContainerKind ReadTrees(ContainerLevel& level, int fd, const ContainerProbe& probe) {
    if (probe.bUdf) {
        // Windows reads the UDF tree of a bridge image; other tools its ISO 9660 trees.
        ReadUdfTree(level, fd, Pass::First);
        if (level.Spent())
            return ContainerKind::Container;
        ReadTree(level, fd, Pass::Again, "joliet");
        if (!level.Spent())
            ReadTree(level, fd, Pass::Again, "rockridge");
        return ContainerKind::Container;
    }
    // The primary tree under its Rock Ridge names where it has them (as tools other than
    // Windows read it), then the Joliet tree, or the primary tree's plain names.
    if (ReadTree(level, fd, Pass::First, "joliet") == ContainerKind::NotContainer) {
        level.ReportContainer("no reader took this ISO 9660 image, not examined");
        return ContainerKind::Container;
    }
    // Windows reads the Joliet tree where there is one, else the primary tree under its plain
    // ISO 9660 names, never Rock Ridge's.
    if (!level.Spent())
        ReadTree(level, fd, Pass::Again, "rockridge");
    return ContainerKind::Container;
}

}  // namespace

ContainerKind ReadIsoImage(ContainerLevel& level, int fd, const ContainerProbe& probe) {
    const ContainerKind kind = ReadTrees(level, fd, probe);
    // A hybrid image (as distributions ship them) is read by its partition table as well.
    if (probe.sign == ContainerSign::DiskImage && !level.Spent())
        ReadPartitions(level, fd, VolumeEnd(fd));
    // A ZIP appended to the image, which unzip, Python and 7-Zip find by its end record.
    ReadAppendedZip(level, fd, VolumeEnd(fd));
    return kind;
}
