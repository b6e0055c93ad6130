// One reading of a container through libarchive, shared by the readers of the formats it
// reads (container_libarchive.cpp, container_zip.cpp, container_iso.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/lnkscan/container_core.h"

struct archive;

// Which readers a reading gives the data to.
enum class ReaderSet {
    All,
    AllZipByHeaders,  // every reader, ZIP's by its local headers in file order
    AllButZip,        // every reader but ZIP's (a ZIP behind a prefix is read by its directory)
    ZipByHeaders,     // ZIP's local headers only (one entry at a central directory's offset)
    Iso9660,          // ISO 9660's alone: an image no other format's reader may take
    Raw,              // no format: the decompressed stream as one entry
};

struct LibarchivePass {
    ReaderSet readers = ReaderSet::All;
    Pass pass = Pass::Only;
    uint64_t ibBase = 0;                       // where the container begins in the file
    const char* pszIsoOption = nullptr;        // "joliet" or "rockridge": turns that tree off
    std::vector<int64_t>* pHeaders = nullptr;  // where each entry's header lies, in file order
    // Where a failure that ends the reading is kept instead of said (a ZIP's local headers,
    // which its central directory may still lead past).
    std::string* pCutShort = nullptr;
    // One entry, read from a ZIP central directory's offset, under the names the directory
    // and its local header give it; its failures are said as this entry's.
    const std::vector<std::string>* pCentralNames = nullptr;
    // Where to keep how far into the file the reading went (where what follows may begin).
    uint64_t* pcbConsumed = nullptr;
    // The one entry of a raw reading, named thus (a compressed stream's content).
    const EntryInfo* pRawEntry = nullptr;
    // A stream of the old .lzma form, which its probe told by its header: its filter is taken
    // without a bid (libarchive's bidder knows fewer dictionary sizes than 7-Zip and xz).
    bool bLzmaAlone = false;
    // A ZIP entry read as another record describes it: these kZipLocalHeaderSize bytes in place
    // of its local header's (another method or other sizes), its CRC not checked (extractors
    // write what they decompressed whatever it says).
    const uint8_t* pLocalHeader = nullptr;
};

constexpr size_t kZipLocalHeaderSize = 30;

// NotContainer when no reader recognised the data (nothing reported).
ContainerKind RunLibarchivePass(ContainerLevel& level, int fd, const LibarchivePass& pass);

// libarchive's words for its last failure.
std::string ArchiveErrorText(struct archive* a);

// Whether the stream's first cbOut decompressed bytes come without a failure (or the failure is
// the reader's memory limit, left to the reading that follows to say).
bool StreamStartDecodes(int fd, size_t cbOut, bool bLzmaAlone);

// The compressions (container_stream.cpp): those built into this libarchive enabled on a
// reader, and their names for --help.
void EnableFilters(struct archive* a);
std::string FilterNamesText();
