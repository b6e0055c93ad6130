// Could this file be a container? Decided from its first bytes alone (one read, before any
// archive reader is made), by the signatures of the formats at the offsets those formats
// allow. Portable: the Windows build, which reads no archive, uses it to say that a file is a
// container it did not examine instead of calling it harmless.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The first bytes a decision needs: ISO 9660 and UDF volume descriptors lie from 32,768 on,
// a GPT header at 512 or 4,096.
constexpr size_t kProbeSize = 65536;

enum class ContainerSign : uint8_t {
    None,         // no signature of anything lnkscan knows as a container
    Archive,      // an archive or a compressed stream at its start (the readers decide)
    Stub,         // an executable or other prefix that may carry an archive behind it
    DiskImage,    // a disk image or file system image (pszKind names it)
    MultiVolume,  // one part of an archive split over several files
    NotRead,      // a container of a kind no reader here reads (pszKind names it)
};

// The kinds of mail the probe names (pszKind), which the mail reader takes.
constexpr const char* kMailKind = "mail";
constexpr const char* kMboxKind = "mbox";

struct ContainerProbe {
    ContainerSign sign = ContainerSign::None;
    const char* pszKind = "";  // "ZIP", "VHDX", "UDF", ...
    // A format's own signature at its start (not a compressed stream, not a prefix): a reader
    // that does not take such a file leaves it unexamined, never harmless.
    bool bStrong = false;
    bool bIso9660 = false;  // ISO 9660 volume descriptors
    bool bJoliet = false;   // and a Joliet tree beside the primary one
    bool bUdf = false;      // a UDF volume recognition sequence (UDF-only or a bridge image)
    bool bStream = false;   // a compressed stream (gzip, xz, ...): an archive inside, or one file
};

// The kind the probe names a stream of the old .lzma form, which has no signature.
constexpr const char* kLzmaAloneKind = "lzma";

// The little-endian fields of container formats, at any alignment.
inline uint16_t Le16(const uint8_t* pb) { return static_cast<uint16_t>(pb[0] | (pb[1] << 8)); }
inline uint32_t Le32(const uint8_t* pb) { return Le16(pb) | (static_cast<uint32_t>(Le16(pb + 2)) << 16); }
inline uint64_t Le64(const uint8_t* pb) { return Le32(pb) | (static_cast<uint64_t>(Le32(pb + 4)) << 32); }

// pb: the file's first cb bytes (cb may be less than kProbeSize); cbFile: its whole size; name:
// the file's or entry's name where it has one (a .lzma stream is told by a looser look at its
// header when it is named so).
ContainerProbe ProbeContainer(const uint8_t* pb, size_t cb, uint64_t cbFile, std::string_view name = {});

// The last bytes of a file (up to 65,557 of them, its end record's room): true when they hold
// a ZIP end record that names another disk than the first, which only the last part of a
// split ZIP has.
bool IsLastPartOfSplitZip(const uint8_t* pbTail, size_t cbTail);
constexpr size_t kZipTailSize = 65557;
// The same bytes hold a ZIP end record (of any disk), what follows it passed over.
bool HasZipEndRecord(const uint8_t* pbTail, size_t cbTail);
