#include "tools/lnkscan/container_probe.h"

#include <cstring>
#include <initializer_list>
#include <string_view>

namespace {

bool At(const uint8_t* pb, size_t cb, size_t offset, const char* pszMagic, size_t cbMagic) {
    return offset + cbMagic <= cb && std::memcmp(pb + offset, pszMagic, cbMagic) == 0;
}
template <size_t N>
bool At(const uint8_t* pb, size_t cb, size_t offset, const char (&magic)[N]) {
    return At(pb, cb, offset, magic, N - 1);
}

ContainerProbe Make(ContainerSign sign, const char* pszKind, bool bStrong = false) {
    ContainerProbe probe;
    probe.sign = sign;
    probe.pszKind = pszKind;
    probe.bStrong = bStrong;
    return probe;
}

// A tar header: the checksum at 148 agrees with the header's bytes (the field itself counted
// as spaces), which the old form without "ustar" has as its only mark.
bool IsTarHeader(const uint8_t* pb, size_t cb) {
    if (cb < 512 || pb[0] == 0)
        return false;
    unsigned nStored = 0;
    size_t i = 148;
    while (i < 156 && pb[i] == ' ')
        ++i;
    size_t cDigits = 0;
    for (; i < 156 && pb[i] >= '0' && pb[i] <= '7'; ++i, ++cDigits)
        nStored = nStored * 8 + (pb[i] - '0');
    if (cDigits == 0 || (i < 156 && pb[i] != 0 && pb[i] != ' '))
        return false;
    unsigned nSum = 0;
    for (size_t k = 0; k < 512; ++k)
        nSum += (k >= 148 && k < 156) ? ' ' : pb[k];
    return nSum == nStored;
}

// A mail message (RFC 5322) or an mbox file: a block of header fields from the first byte (an
// mbox's "From " line before it), to its empty line or the end of the bytes in hand, holding
// at least two of the fields a message carries. A text file that happens to look so is read
// as a message of one text part: nothing is lost by it.
bool IsMailHeader(const uint8_t* pb, size_t cb) {
    static const char* const kFields[] = {"from",     "to",         "cc",           "subject",     "date",
                                          "received", "message-id", "mime-version", "return-path", "content-type",
                                          "sender",   "reply-to",   "delivered-to"};
    size_t i = 0;
    if (At(pb, cb, 0, "From ")) {
        while (i < cb && pb[i] != '\n')
            ++i;
        ++i;
    }
    unsigned nKnown = 0, nFields = 0;
    while (i < cb) {
        if (pb[i] == '\n' || (pb[i] == '\r' && i + 1 < cb && pb[i + 1] == '\n'))
            break;  // the header's end
        size_t iEnd = i;
        while (iEnd < cb && pb[iEnd] != '\n')
            ++iEnd;
        if (pb[i] == ' ' || pb[i] == '\t') {
            if (nFields == 0)
                return false;  // a folded line with nothing before it
        } else {
            size_t iColon = i;
            while (iColon < iEnd && pb[iColon] > ' ' && pb[iColon] < 127 && pb[iColon] != ':')
                ++iColon;
            if (iColon == i || iColon == iEnd || pb[iColon] != ':')
                return false;
            ++nFields;
            for (const char* pszField : kFields) {
                const size_t cbField = std::strlen(pszField);
                bool bSame = iColon - i == cbField;
                for (size_t k = 0; bSame && k < cbField; ++k)
                    bSame = (pb[i + k] | 0x20) == pszField[k];
                nKnown += bSame;
            }
        }
        i = iEnd + 1;
    }
    return nKnown >= 2;
}

// The volume descriptors of ISO 9660 and the volume recognition sequence of UDF, one per
// 2,048-byte sector from 32,768 on (the sequence may also run in 4,096-byte sectors).
void ProbeVolumeDescriptors(const uint8_t* pb, size_t cb, ContainerProbe& probe) {
    for (size_t sectorSize : {size_t(2048), size_t(4096)}) {
        for (size_t offset = 32768; offset + 6 <= cb && offset < 32768 + 32 * sectorSize; offset += sectorSize) {
            const uint8_t* p = pb + offset + 1;
            if (std::memcmp(p, "CD001", 5) == 0) {
                probe.bIso9660 = true;
                // A supplementary descriptor with a UCS-2 escape sequence is a Joliet tree.
                const uint8_t* pEscape = pb + offset + 88;
                if (pb[offset] == 2 && offset + 91 <= cb && pEscape[0] == '%' && pEscape[1] == '/' &&
                    (pEscape[2] == '@' || pEscape[2] == 'C' || pEscape[2] == 'E'))
                    probe.bJoliet = true;
            } else if (std::memcmp(p, "NSR02", 5) == 0 || std::memcmp(p, "NSR03", 5) == 0)
                probe.bUdf = true;
            else if (std::memcmp(p, "BEA01", 5) != 0 && std::memcmp(p, "TEA01", 5) != 0 &&
                     std::memcmp(p, "BOOT2", 5) != 0 && std::memcmp(p, "CDW02", 5) != 0)
                break;
        }
    }
}

// A master boot record's partition table: four entries whose boot flags are 0 or 0x80, at
// least one of them used. A volume boot record (FAT, NTFS) also ends in 55 AA, and is told
// apart by its own marks first.
bool HasPartitionTable(const uint8_t* pb, size_t cb) {
    if (cb < 512 || pb[510] != 0x55 || pb[511] != 0xAA)
        return false;
    bool bAny = false;
    for (size_t i = 0; i < 4; ++i) {
        const uint8_t* pEntry = pb + 446 + 16 * i;
        if (pEntry[0] != 0 && pEntry[0] != 0x80)
            return false;
        if (pEntry[4] != 0)
            bAny = true;
    }
    return bAny;
}

// Reads a RAR 5 variable-length number; false past the end.
bool ReadVint(const uint8_t* pb, size_t cb, size_t& i, uint64_t& n) {
    n = 0;
    for (unsigned nShift = 0; i < cb && nShift < 64; nShift += 7) {
        const uint8_t b = pb[i++];
        n |= static_cast<uint64_t>(b & 0x7F) << nShift;
        if ((b & 0x80) == 0)
            return true;
    }
    return false;
}

bool IsRarVolume(const uint8_t* pb, size_t cb) {
    if (At(pb, cb, 0, "Rar!\x1A\x07\x00", 7)) {
        // The main header after the mark: CRC, type 0x73, flags (0x0001: a volume).
        return cb >= 7 + 5 && pb[7 + 2] == 0x73 && (Le16(pb + 7 + 3) & 0x0001) != 0;
    }
    size_t i = 8 + 4;  // after the mark, the header's CRC
    uint64_t cbHeader = 0, nType = 0, nFlags = 0, cbExtra = 0, nArchiveFlags = 0;
    if (!ReadVint(pb, cb, i, cbHeader) || !ReadVint(pb, cb, i, nType) || nType != 1 || !ReadVint(pb, cb, i, nFlags))
        return false;
    if ((nFlags & 0x0001) != 0 && !ReadVint(pb, cb, i, cbExtra))
        return false;
    return ReadVint(pb, cb, i, nArchiveFlags) && (nArchiveFlags & 0x0001) != 0;
}

// The 13-byte header of the old .lzma form (LZMA-alone), which has no signature: a properties
// byte below 225, a dictionary size, and the content's size or -1 for one not known. Loose, for
// a file named .lzma: properties that xz and liblzma decode (lc + lp at most 4). Strict, for a
// file of any name: what 7-Zip asks before it opens a file as such by its content (a dictionary
// of 1, 2^n or 3 * 2^n bytes, a size below 2^56, the range coder's first byte 0 and, where the
// size is known, its next one below 0x80). A shortcut's own header is never one: its class
// identifier makes a size of 2^62 and more.
bool IsLzmaAloneHeader(const uint8_t* pb, size_t cb, bool bStrict) {
    if (cb < 13 || pb[0] >= 9 * 5 * 5)
        return false;
    if (!bStrict)
        return pb[0] % 9 + pb[0] / 9 % 5 <= 4;
    const uint32_t cbDictionary = Le32(pb + 1);
    const uint64_t cbContent = Le64(pb + 5);
    bool bDictionary = cbDictionary == 1 || cbDictionary == 0xFFFFFFFF;
    for (unsigned i = 0; i <= 30 && !bDictionary; ++i)
        bDictionary = cbDictionary == (uint32_t(2) << i) || cbDictionary == (uint32_t(3) << i);
    if (!bDictionary || (cbContent != UINT64_MAX && cbContent >= (uint64_t(1) << 56)))
        return false;
    if (cbContent == 0)
        return true;
    return cb >= 15 && pb[13] == 0 && (cbContent == UINT64_MAX || (pb[14] & 0x80) == 0);
}

bool EndsWithLzma(std::string_view name) {
    constexpr std::string_view kSuffix = ".lzma";
    if (name.size() <= kSuffix.size())
        return false;
    for (size_t i = 0; i < kSuffix.size(); ++i) {
        if ((name[name.size() - kSuffix.size() + i] | 0x20) != kSuffix[i])
            return false;
    }
    return true;
}

bool ContainsSignature(const uint8_t* pb, size_t cb, const char* pszMagic, size_t cbMagic) {
    for (size_t i = 0; i + cbMagic <= cb;) {
        const void* p = std::memchr(pb + i, pszMagic[0], cb - cbMagic + 1 - i);
        if (p == nullptr)
            return false;
        i = static_cast<size_t>(static_cast<const uint8_t*>(p) - pb);
        if (std::memcmp(pb + i, pszMagic, cbMagic) == 0)
            return true;
        ++i;
    }
    return false;
}

// Disk images and file system images, their own signatures or volume descriptors.
ContainerProbe ProbeImage(const uint8_t* pb, size_t cb) {
    if (At(pb, cb, 0, "vhdxfile"))
        return Make(ContainerSign::DiskImage, "VHDX");
    if (At(pb, cb, 0, "conectix"))
        return Make(ContainerSign::DiskImage, "VHD");
    if (At(pb, cb, 0, "KDMV") || At(pb, cb, 0, "# Disk DescriptorFile"))
        return Make(ContainerSign::DiskImage, "VMDK");
    if (At(pb, cb, 0, "QFI\xFB"))
        return Make(ContainerSign::DiskImage, "QCOW");
    if (cb >= 68 && Le32(pb + 64) == 0xBEDA107F)
        return Make(ContainerSign::DiskImage, "VDI");
    if (At(pb, cb, 512, "EFI PART") || At(pb, cb, 4096, "EFI PART")) {
        // A hybrid ISO 9660 image too, when its volume descriptors say so.
        ContainerProbe probe = Make(ContainerSign::DiskImage, "GPT");
        ProbeVolumeDescriptors(pb, cb, probe);
        probe.bUdf = probe.bUdf && probe.bIso9660;
        return probe;
    }

    ContainerProbe volumes;
    ProbeVolumeDescriptors(pb, cb, volumes);
    if (volumes.bUdf || volumes.bIso9660) {
        volumes.sign = volumes.bUdf && !volumes.bIso9660 ? ContainerSign::DiskImage : ContainerSign::Archive;
        volumes.pszKind = volumes.bUdf ? "UDF" : "ISO 9660";
        volumes.bStrong = true;
        return volumes;
    }
    if (cb >= 512 && pb[510] == 0x55 && pb[511] == 0xAA) {
        if (At(pb, cb, 3, "NTFS    "))
            return Make(ContainerSign::DiskImage, "NTFS");
        if (At(pb, cb, 3, "EXFAT   "))
            return Make(ContainerSign::DiskImage, "exFAT");
        if (At(pb, cb, 54, "FAT") || At(pb, cb, 82, "FAT32"))
            return Make(ContainerSign::DiskImage, "FAT");
        if (HasPartitionTable(pb, cb))
            return Make(ContainerSign::DiskImage, "MBR");
    }
    return {};
}

// Archives split over several files, and those whose own header says which (RAR, 7-Zip).
// bZipEnd: the whole file is in hand and holds a ZIP end record.
ContainerProbe ProbeSplitOrHeaded(const uint8_t* pb, size_t cb, uint64_t cbFile, bool bZipEnd) {
    // A split ZIP's first part begins with the spanning mark; its last part ends with an end
    // record that names another disk (seen here when the whole file is in hand).
    if (At(pb, cb, 0, "PK\x07\x08"))
        return Make(ContainerSign::MultiVolume, "ZIP");
    if (bZipEnd && IsLastPartOfSplitZip(pb, cb))
        return Make(ContainerSign::MultiVolume, "ZIP");
    if (At(pb, cb, 0, "Rar!\x1A\x07\x00", 7) || At(pb, cb, 0, "Rar!\x1A\x07\x01\x00", 8))
        return IsRarVolume(pb, cb) ? Make(ContainerSign::MultiVolume, "RAR")
                                   : Make(ContainerSign::Archive, "RAR", true);
    if (At(pb, cb, 0, "7z\xBC\xAF\x27\x1C")) {
        // The header database lies at the end: a first part of a split 7-Zip names an end past
        // its own.
        if (cb >= 32 && 32 + Le64(pb + 12) + Le64(pb + 20) > cbFile && Le64(pb + 12) < (uint64_t(1) << 62))
            return Make(ContainerSign::MultiVolume, "7-Zip");
        return Make(ContainerSign::Archive, "7-Zip", true);
    }
    return {};
}

// Archives and compressed streams by their signatures at their start, and what 7-Zip opens
// that no reader here reads.
ContainerProbe ProbeSignature(const uint8_t* pb, size_t cb) {
    struct Signature {
        size_t offset;
        const char* pszMagic;
        size_t cbMagic;
        const char* pszKind;
        bool bStrong;
        bool bStream = false;  // a compressed stream: an archive inside, or one file
    };
    static const Signature kSignatures[] = {
        {0, "PK\x03\x04", 4, "ZIP", true},
        {0, "PK\x05\x06", 4, "ZIP", true},
        {0, "PK00PK\x03\x04", 8, "ZIP", true},
        {0, "MSCF\0\0\0\0", 8, "CAB", true},
        {0, "xar!", 4, "xar", true},
        {0, "!<arch>\n", 8, "ar", true},
        {257, "ustar", 5, "tar", true},
        {0, "070707", 6, "cpio", true},
        {0, "070701", 6, "cpio", true},
        {0, "070702", 6, "cpio", true},
        {0, "\xC7\x71", 2, "cpio", false},
        {0, "\x71\xC7", 2, "cpio", false},
        {2, "-lh", 3, "LHA", false},
        {2, "-lz", 3, "LHA", false},
        // Compressed streams: an archive inside, or one file (the readers tell).
        {0, "\x1F\x8B", 2, "gzip", false, true},
        {0, "BZh", 3, "bzip2", false, true},
        {0,
         "\xFD"
         "7zXZ\0",
         6, "xz", false, true},
        {0, "LZIP", 4, "lzip", false, true},
        {0, "\x28\xB5\x2F\xFD", 4, "zstd", false, true},
        {0, "\x04\x22\x4D\x18", 4, "lz4", false, true},
        {0, "\x02\x21\x4C\x18", 4, "lz4", false, true},
        {0, "\x1F\x9D", 2, "compress", false, true},
        {0, "\xED\xAB\xEE\xDB", 4, "rpm", false},
    };
    // A Windows imaging file: one part of a split one (its header's part count above 1) needs
    // the others.
    if (At(pb, cb, 0, "MSWIM\0\0\0", 8))
        return cb >= 44 && Le16(pb + 42) > 1 ? Make(ContainerSign::MultiVolume, "WIM")
                                             : Make(ContainerSign::Archive, "WIM", true);
    // Containers that 7-Zip opens and no reader here reads: said, never passed.
    if (cb >= 4 && pb[0] == 0x60 && pb[1] == 0xEA && Le16(pb + 2) >= 30 && Le16(pb + 2) <= 2600)
        return Make(ContainerSign::NotRead, "ARJ", true);
    for (const Signature& s : kSignatures) {
        if (At(pb, cb, s.offset, s.pszMagic, s.cbMagic)) {
            ContainerProbe probe = Make(ContainerSign::Archive, s.pszKind, s.bStrong);
            probe.bStream = s.bStream;
            return probe;
        }
    }
    if (IsTarHeader(pb, cb))
        return Make(ContainerSign::Archive, "tar");
    return {};
}

}  // namespace

ContainerProbe ProbeContainer(const uint8_t* pb, size_t cb, uint64_t cbFile, std::string_view name) {
    // Disk images and file system images first: their first sectors may hold anything, a
    // tar header's look-alike included.
    ContainerProbe probe = ProbeImage(pb, cb);
    if (probe.sign != ContainerSign::None)
        return probe;
    // The whole file is in hand: a ZIP is found by its end record whatever lies in front.
    const bool bZipEnd = cbFile <= cb && HasZipEndRecord(pb, cb);
    probe = ProbeSplitOrHeaded(pb, cb, cbFile, bZipEnd);
    if (probe.sign == ContainerSign::None)
        probe = ProbeSignature(pb, cb);
    if (probe.sign != ContainerSign::None)
        return probe;

    // Mail: before a ZIP's signature inside is taken for a prefixed archive (an attachment
    // sent unencoded).
    if (At(pb, cb, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))
        return Make(ContainerSign::Archive, "OLE compound file");
    if (IsMailHeader(pb, cb))
        return Make(ContainerSign::Archive, At(pb, cb, 0, "From ") ? kMboxKind : kMailKind);
    // Self-extracting archives: a program in front, the archive behind it.
    if (At(pb, cb, 0, "MZ") || At(pb, cb, 0,
                                  "\x7F"
                                  "ELF",
                                  4))
        return Make(ContainerSign::Stub, "executable");
    // A ZIP behind a prefix that is no program (a script, a picture): its end record when the
    // whole file is in hand, or a local header in the first bytes. The other formats come
    // behind a program when they come behind anything.
    if (bZipEnd || ContainsSignature(pb, cb, "PK\x03\x04", 4))
        return Make(ContainerSign::Stub, "prefix");
    // Last: the old .lzma form is told by its header's sense alone.
    if (IsLzmaAloneHeader(pb, cb, true) || (EndsWithLzma(name) && IsLzmaAloneHeader(pb, cb, false))) {
        probe = Make(ContainerSign::Archive, kLzmaAloneKind);
        probe.bStream = true;
        return probe;
    }
    return {};
}

namespace {

// Where a ZIP end record lies in the last bytes of a file: the last "PK\5\6" whose comment
// fits in them (what follows it, CR LF or another file, is passed over as Python and unzip
// do). -1 when there is none.
long FindZipEndRecord(const uint8_t* pb, size_t cb) {
    if (cb < 22)
        return -1;
    const size_t iFirst = cb > kZipTailSize ? cb - kZipTailSize : 0;
    long iFound = -1;
    for (size_t i = iFirst; i + 22 <= cb;) {
        const void* p = std::memchr(pb + i, 'P', cb - 22 + 1 - i);
        if (p == nullptr)
            break;
        i = static_cast<size_t>(static_cast<const uint8_t*>(p) - pb);
        if (pb[i + 1] == 'K' && pb[i + 2] == 5 && pb[i + 3] == 6 && i + 22 + Le16(pb + i + 20) <= cb)
            iFound = static_cast<long>(i);
        ++i;
    }
    return iFound;
}

}  // namespace

bool IsLastPartOfSplitZip(const uint8_t* pbTail, size_t cbTail) {
    const long i = FindZipEndRecord(pbTail, cbTail);
    return i >= 0 && (Le16(pbTail + i + 4) != 0 || Le16(pbTail + i + 6) != 0);
}

bool HasZipEndRecord(const uint8_t* pbTail, size_t cbTail) { return FindZipEndRecord(pbTail, cbTail) >= 0; }
