// Archives behind a program or another prefix (self-extracting archives, a script in front):
// libarchive's readers look for them only within fixed windows, 7-Zip anywhere in the file. The
// whole file is searched (within the byte budget) for the signatures of 7-Zip and RAR, each
// found read from there on, and a ZIP is read by its central directory and found by its
// records anywhere in the file.
#include <string.h>

#include <string>
#include <vector>

#include "tools/lnkscan/container_readers.h"
#include "tools/lnkscan/libarchive_pass.h"

namespace {

struct Signature {
    const char* pszMagic;
    size_t cbMagic;
};
constexpr Signature kSignatures[] = {
    {"7z\xBC\xAF\x27\x1C", 6},
    {"Rar!\x1A\x07\x00", 7},
    {"Rar!\x1A\x07\x01\x00", 8},
};
constexpr size_t kLongestMagic = 8;
// Signatures read from past this many: a file made of look-alikes costs no more than this.
constexpr size_t kMaxCandidates = 32;

// Where the signatures lie in the file's first cbSearch bytes, in file order. bZipRecords:
// whether a ZIP's local header or end record signature lies there too, or the search ended
// before seeing every byte (the ZIP reader's own search of the file is needed only then).
std::vector<uint64_t> FindSignatures(int fd, uint64_t cbSearch, bool& bZipRecords) {
    std::vector<uint64_t> found;
    bZipRecords = false;
    uint64_t ibSeen = 0;
    static thread_local uint8_t s_ab[kBlockSize + kLongestMagic];
    size_t cbCarry = 0;
    for (uint64_t ib = 0; ib < cbSearch && found.size() <= kMaxCandidates;) {
        const size_t cbWant = static_cast<size_t>(cbSearch - ib < kBlockSize ? cbSearch - ib : kBlockSize);
        if (!ReadAt(fd, s_ab + cbCarry, cbWant, ib))
            break;
        const size_t cb = cbCarry + cbWant;
        const uint64_t ibBuffer = ib - cbCarry;
        if (!bZipRecords)
            bZipRecords = memmem(s_ab, cb, "PK\x03\x04", 4) != nullptr || memmem(s_ab, cb, "PK\x05\x06", 4) != nullptr;
        for (size_t i = 0; i + 6 <= cb && found.size() <= kMaxCandidates;) {
            const void* p = memchr(s_ab + i, '7', cb - i);
            const void* q = memchr(s_ab + i, 'R', cb - i);
            const uint8_t* pNext = static_cast<const uint8_t*>(p == nullptr ? q : q == nullptr ? p : (p < q ? p : q));
            if (pNext == nullptr)
                break;
            i = static_cast<size_t>(pNext - s_ab);
            for (const Signature& s : kSignatures) {
                if (i + s.cbMagic <= cb && memcmp(s_ab + i, s.pszMagic, s.cbMagic) == 0 && ibBuffer + i > 0)
                    found.push_back(ibBuffer + i);
            }
            ++i;
        }
        cbCarry = cb < kLongestMagic - 1 ? cb : kLongestMagic - 1;
        memmove(s_ab, s_ab + cb - cbCarry, cbCarry);
        ib += cbWant;
        ibSeen = ib;
    }
    if (ibSeen < cbSearch)
        bZipRecords = true;
    return found;
}

}  // namespace

ContainerKind ReadBehindProgram(ContainerLevel& level, int fd, const ContainerProbe& probe) {
    // libarchive's own look, within its windows (CAB, LHA and the rest behind a program). What
    // it finds there is not all there is: 7-Zip opens the first archive in the file, which may
    // lie before libarchive's window, so the search runs whatever it found, and what the two
    // readings share is said once.
    LibarchivePass pass;
    pass.readers = ReaderSet::AllButZip;
    pass.pass = Pass::First;
    ContainerKind kind = RunLibarchivePass(level, fd, pass);
    const uint64_t cbFile = FileSize(fd);
    const uint64_t cbSearch = cbFile < level.limits().cbMaxBytes ? cbFile : level.limits().cbMaxBytes;
    bool bZipRecords = true;
    const std::vector<uint64_t> found = FindSignatures(fd, cbSearch, bZipRecords);
    for (size_t i = 0; i < found.size() && i < kMaxCandidates && !level.Spent(); ++i) {
        LibarchivePass behind;
        behind.readers = ReaderSet::AllButZip;
        behind.pass = Pass::Again;
        behind.ibBase = found[i];
        if (RunLibarchivePass(level, fd, behind) == ContainerKind::Container)
            kind = ContainerKind::Container;
    }
    if (found.size() > kMaxCandidates) {
        level.ReportContainer("more than " + std::to_string(kMaxCandidates) +
                              " archive signatures behind the program, the rest not examined");
        kind = ContainerKind::Container;
    }
    if (cbSearch < cbFile && kind == ContainerKind::Container) {
        level.ReportContainer("searched for archives only in the first " + Grouped(cbSearch) +
                              " bytes (--max-archive-bytes)");
    }
    // No program: the probe saw a ZIP's local header behind a script or a picture, and the
    // ZIP reader searches for its records whatever the search above saw.
    const bool bPrefix = strcmp(probe.pszKind, "prefix") == 0;
    if (ReadAppendedZip(level, fd, 0, bZipRecords || bPrefix, bPrefix))
        kind = ContainerKind::Container;
    return kind;
}
