// A ZIP read as every extractor reads it: its local headers in file order (unzip and Python
// reading a stream), then its central directory (Windows and 7-Zip), each entry judged under
// every name either record gives it and as each record's method and sizes have it read; then
// every other end record and run of local headers in the bytes no reading went through (7-Zip
// opens a ZIP anywhere in a file, the first of two end to end by its own end record).
#include <string.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/lnkscan/container_probe.h"
#include "tools/lnkscan/container_readers.h"
#include "tools/lnkscan/libarchive_pass.h"
#include "tools/lnkscan/result.h"

namespace {

void PutLe16(uint8_t* pb, uint16_t n) {
    pb[0] = static_cast<uint8_t>(n);
    pb[1] = static_cast<uint8_t>(n >> 8);
}
void PutLe32(uint8_t* pb, uint32_t n) {
    PutLe16(pb, static_cast<uint16_t>(n));
    PutLe16(pb + 2, static_cast<uint16_t>(n >> 16));
}

constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr size_t kEndRecordSize = 22;
constexpr size_t kLocatorSize = 20;       // ZIP64's end record locator, just before the end record
constexpr size_t kZip64EndSize = 56;      // ZIP64's end record, without its extensible data
constexpr uint16_t kSizesAtEnd = 0x0008;  // general-purpose flag: sizes in a descriptor after the data
constexpr size_t kDescriptorSize = 24;    // the largest: signature, CRC and ZIP64's two sizes
// End records and local-header runs read besides the one end record unzip and Python use: a
// file made of look-alikes costs no more than this many readings.
constexpr size_t kMaxCandidates = 32;

// How a record says an entry's data is to be read.
struct Layout {
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint64_t cbCompressed = 0;
    uint64_t cbSize = 0;
    // The same data to a reader: one method, and the same sizes or both left to a descriptor.
    bool ReadsAs(const Layout& other) const {
        const bool bAtEnd = (flags & kSizesAtEnd) != 0, bOtherAtEnd = (other.flags & kSizesAtEnd) != 0;
        return method == other.method && bAtEnd == bOtherAtEnd &&
               (bAtEnd || (cbCompressed == other.cbCompressed && cbSize == other.cbSize));
    }
};

// The sizes a ZIP64 extra field (1) holds for the fields that overflowed, in its order: the
// size, the compressed size, then (central records only) the local header's offset.
void ReadZip64Field(const uint8_t* pExtra, size_t cbExtra, uint64_t* apnValues[3]) {
    for (size_t k = 0; k + 4 <= cbExtra;) {
        const size_t cbField = Le16(pExtra + k + 2);
        if (k + 4 + cbField > cbExtra)
            return;
        if (Le16(pExtra + k) == 1) {
            size_t iValue = k + 4;
            for (size_t n = 0; n < 3; ++n) {
                if (*apnValues[n] != 0xFFFFFFFF)
                    continue;
                if (iValue + 8 > k + 4 + cbField)
                    return;
                *apnValues[n] = Le64(pExtra + iValue);
                iValue += 8;
            }
            return;
        }
        k += 4 + cbField;
    }
}

// One record of a ZIP's central directory: the name the directory gives, where the entry's
// local header lies, and how its data is to be read.
struct CentralEntry {
    std::string name;
    std::string unicodeName;  // its Unicode Path extra field's, if it has one
    uint64_t ibLocal;
    Layout layout;
};

// The name an Info-ZIP Unicode Path extra field (0x7075) gives, which unzip and 7-Zip may use
// instead of the record's own; empty where there is none.
std::string UnicodePath(const uint8_t* pExtra, size_t cbExtra) {
    for (size_t k = 0; k + 4 <= cbExtra;) {
        const size_t cbField = Le16(pExtra + k + 2);
        if (k + 4 + cbField > cbExtra)
            break;
        if (Le16(pExtra + k) == 0x7075 && cbField > 5 && pExtra[k + 4] == 1)
            return std::string(reinterpret_cast<const char*>(pExtra + k + 9), cbField - 5);
        k += 4 + cbField;
    }
    return {};
}

// Adds a name an extractor may give the entry: as stored, and as far as its first NUL (where
// C strings end, as Windows' and 7-Zip's names do), each once.
void AddNames(std::vector<std::string>& names, std::string name) {
    for (char& ch : name) {
        if (ch == '\\')
            ch = '/';
    }
    for (const std::string& candidate : {name, name.substr(0, name.find('\0'))}) {
        if (!candidate.empty() && std::find(names.begin(), names.end(), candidate) == names.end())
            names.push_back(candidate);
    }
}

// A backslash is a folder separator, as Windows extracts it.
void UseSlashes(std::string& name) {
    for (char& ch : name) {
        if (ch == '\\')
            ch = '/';
    }
}

bool IsCentralRecordAt(int fd, uint64_t ib) {
    uint8_t ab[4];
    return ReadAt(fd, ab, sizeof ab, ib) && Le32(ab) == kCentralSignature;
}

// The bytes of the file that a reading has been through: a signature inside them belongs to
// what that reading met (an entry's data, a ZIP nested in it), not to a ZIP of its own.
class Covered {
public:
    void Add(uint64_t ibFrom, uint64_t ibTo) {
        if (ibTo > ibFrom) {
            if (m_ranges.empty())
                m_ranges.reserve(8);  // an entry, its directory and end record: one allocation
            m_ranges.push_back({ibFrom, ibTo});
            m_bMerged = false;
        }
    }
    // The first byte at or after ib that no range holds.
    uint64_t NextFree(uint64_t ib) {
        Merge();
        auto it = std::upper_bound(m_ranges.begin(), m_ranges.end(), std::make_pair(ib, UINT64_MAX));
        return it != m_ranges.begin() && std::prev(it)->second > ib ? std::prev(it)->second : ib;
    }
    // Where the first range after ib begins; UINT64_MAX when none does.
    uint64_t NextCovered(uint64_t ib) {
        Merge();
        auto it = std::upper_bound(m_ranges.begin(), m_ranges.end(), std::make_pair(ib, UINT64_MAX));
        return it != m_ranges.end() ? it->first : UINT64_MAX;
    }

private:
    void Merge() {
        if (m_bMerged)
            return;
        std::sort(m_ranges.begin(), m_ranges.end());
        size_t n = 0;
        for (const auto& range : m_ranges) {
            if (n > 0 && range.first <= m_ranges[n - 1].second)
                m_ranges[n - 1].second = std::max(m_ranges[n - 1].second, range.second);
            else
                m_ranges[n++] = range;
        }
        m_ranges.resize(n);
        m_bMerged = true;
    }

    std::vector<std::pair<uint64_t, uint64_t>> m_ranges;  // [from, to)
    bool m_bMerged = true;
};

// What the readings of one file's ZIPs have found so far.
struct ZipSearch {
    explicit ZipSearch(int fd) : cbFile(FileSize(fd)) {}
    const uint64_t cbFile;
    std::vector<int64_t> headersRead;  // where the local headers read in file order lie, sorted
    Covered covered;
    bool bDirectory = false;            // a central directory was read
    std::vector<uint64_t> directories;  // where each directory read lies: another end record
                                        // leading to one of them adds nothing
    // The file is a ZIP by its first bytes: what the search leaves out is said even where it
    // found nothing.
    bool bZipAhead = false;
};

// An end record where it lies, with the ZIP64 locator that may lie just before it (zeros
// where the file begins less than that before it).
struct EndRecord {
    uint64_t ib = 0;
    uint8_t ab[kLocatorSize + kEndRecordSize] = {};
    bool Read(int fd, uint64_t ibAt) {
        ib = ibAt;
        const size_t cbBefore = ib >= kLocatorSize ? kLocatorSize : 0;
        return ReadAt(fd, ab + kLocatorSize - cbBefore, cbBefore + kEndRecordSize, ib - cbBefore);
    }
};

// How far an end record is taken at its word.
enum class Trust {
    Whole,      // the file is a ZIP by its start: its last end record is read as it stands
    Directory,  // it is one only where a directory record lies where it leads (or an empty ZIP's)
    Searched,   // found by a search: as Directory, and an empty ZIP's gives nothing to read
};

// The central directory an end record leads to, ZIP64's where the record says so. False when
// there is none to read.
bool ReadCentralDirectory(int fd, const EndRecord& end, Trust trust, std::vector<CentralEntry>& entries,
                          ZipSearch& search, std::string& error) {
    const uint64_t cbFile = search.cbFile;
    const uint64_t ibEnd = end.ib;
    const uint8_t* abLocator = end.ab;
    const uint8_t* abEnd = end.ab + kLocatorSize;
    uint64_t cbDir = Le32(abEnd + 12);
    uint64_t ibDir = Le32(abEnd + 16);
    // The directory ends where the next record begins: the end record, or ZIP64's before it.
    uint64_t ibDirEnd = ibEnd;
    if (Le32(abLocator) == 0x07064B50) {
        uint8_t ab[kZip64EndSize];
        const uint64_t ibRecord = Le64(abLocator + 8);
        if (ibRecord + sizeof ab <= cbFile && ReadAt(fd, ab, sizeof ab, ibRecord) && Le32(ab) == 0x06064B50) {
            cbDir = Le64(ab + 40);
            ibDir = Le64(ab + 48);
            ibDirEnd = ibRecord;
        }
    }
    // A record found by searching is one only where a directory record lies where it leads.
    const bool bFound = trust != Trust::Whole;
    if ((trust == Trust::Searched && cbDir == 0) || (bFound && cbDir > ibDirEnd))
        return false;
    if (cbDir > (uint64_t(64) << 20)) {
        if (!bFound || IsCentralRecordAt(fd, ibDir) || IsCentralRecordAt(fd, ibDirEnd - cbDir))
            error = "central directory larger than 64 MiB";
        return false;
    }
    // A directory that does not lie where the end record says lies just before it: the whole
    // ZIP was moved on by what is in front of it (a program, a picture, another container),
    // which its offsets do not count, and its local headers lie as far on.
    uint64_t cbMoved = 0;
    if (cbDir > 0 && (ibDir + cbDir > ibDirEnd || !IsCentralRecordAt(fd, ibDir))) {
        const uint64_t ibFound = ibDirEnd >= cbDir ? ibDirEnd - cbDir : 0;
        if (bFound && !IsCentralRecordAt(fd, ibFound))
            return false;
        cbMoved = ibFound > ibDir ? ibFound - ibDir : 0;
        ibDir = ibFound;
    }
    if (std::find(search.directories.begin(), search.directories.end(), ibDir) != search.directories.end())
        return false;
    search.directories.push_back(ibDir);
    std::vector<uint8_t> dir(static_cast<size_t>(cbDir));
    if (!dir.empty() && !ReadAt(fd, dir.data(), dir.size(), ibDir)) {
        error = "central directory cut short";
        return false;
    }
    // What the records themselves take: the bytes between them are the file's own (a record
    // placed far off covers nothing on its way there).
    search.covered.Add(ibDir, ibDir + cbDir);
    if (ibDirEnd != ibEnd)
        search.covered.Add(ibDirEnd, ibDirEnd + kZip64EndSize);
    search.covered.Add(ibDirEnd != ibEnd ? ibEnd - kLocatorSize : ibEnd, ibEnd + kEndRecordSize);
    // The records are read as they stand, whatever the end record counts.
    for (size_t i = 0; i + 46 <= dir.size();) {
        if (Le32(&dir[i]) != kCentralSignature)
            break;
        const size_t cbName = Le16(&dir[i + 28]), cbExtra = Le16(&dir[i + 30]), cbComment = Le16(&dir[i + 32]);
        if (i + 46 + cbName + cbExtra + cbComment > dir.size())
            break;
        CentralEntry entry;
        entry.name.assign(reinterpret_cast<const char*>(&dir[i + 46]), cbName);
        entry.layout.flags = Le16(&dir[i + 8]);
        entry.layout.method = Le16(&dir[i + 10]);
        entry.layout.crc = Le32(&dir[i + 16]);
        entry.layout.cbCompressed = Le32(&dir[i + 20]);
        entry.layout.cbSize = Le32(&dir[i + 24]);
        entry.ibLocal = Le32(&dir[i + 42]);
        uint64_t* apnValues[3] = {&entry.layout.cbSize, &entry.layout.cbCompressed, &entry.ibLocal};
        ReadZip64Field(&dir[i + 46 + cbName], cbExtra, apnValues);
        UseSlashes(entry.name);
        entry.unicodeName = UnicodePath(&dir[i + 46 + cbName], cbExtra);
        entry.ibLocal += cbMoved;
        entries.push_back(std::move(entry));
        i += 46 + cbName + cbExtra + cbComment;
    }
    return true;
}

// An end record of a ZIP on one disk (ZIP64's fields say 0xFFFF: see its own record), not a
// signature's look-alike in other bytes.
bool IsEndRecord(const uint8_t* pb) {
    const uint16_t disk = Le16(pb + 4), diskWithDir = Le16(pb + 6);
    return Le32(pb) == kEndSignature && (disk == 0 || disk == 0xFFFF) && (diskWithDir == 0 || diskWithDir == 0xFFFF) &&
           Le16(pb + 8) == Le16(pb + 10);
}

// The end record unzip and Python read: the last in the file's last bytes whose comment fits
// in the file (what follows it, CR LF or another file's bytes, is passed over).
bool FindLastEndRecord(int fd, uint64_t cbFile, EndRecord& end) {
    const size_t cbTail = static_cast<size_t>(cbFile < kZipTailSize ? cbFile : kZipTailSize);
    if (cbTail < kEndRecordSize)
        return false;
    // Most ZIPs are small: their whole tail fits on the stack; a larger one is not cleared,
    // being read into first.
    uint8_t abSmall[4096];
    std::unique_ptr<uint8_t[]> large(cbTail > sizeof abSmall ? new uint8_t[cbTail] : nullptr);
    uint8_t* const abTail = large ? large.get() : abSmall;
    if (!ReadAt(fd, abTail, cbTail, cbFile - cbTail))
        return false;
    for (size_t i = cbTail - kEndRecordSize + 1; i-- > 0;) {
        if (IsEndRecord(&abTail[i]) && i + kEndRecordSize + Le16(&abTail[i + 20]) <= cbTail) {
            end.ib = cbFile - cbTail + i;
            const size_t cbBefore = i >= kLocatorSize ? kLocatorSize : i;
            memcpy(end.ab + kLocatorSize - cbBefore, &abTail[i - cbBefore], cbBefore + kEndRecordSize);
            return true;
        }
    }
    return false;
}

// How the local header at ibLocal says the entry is to be read, where its data begins, and the
// names it gives. False where there is no local header.
struct LocalHeader {
    uint8_t ab[kZipLocalHeaderSize];
    Layout layout;
    uint64_t ibData = 0;
    std::string name;
    std::string unicodeName;
};

bool ReadLocalHeader(int fd, uint64_t cbFile, uint64_t ibLocal, LocalHeader& local) {
    if (ibLocal + sizeof local.ab > cbFile || !ReadAt(fd, local.ab, sizeof local.ab, ibLocal) ||
        Le32(local.ab) != kLocalSignature)
        return false;
    local.layout.flags = Le16(local.ab + 6);
    local.layout.method = Le16(local.ab + 8);
    local.layout.crc = Le32(local.ab + 14);
    local.layout.cbCompressed = Le32(local.ab + 18);
    local.layout.cbSize = Le32(local.ab + 22);
    const size_t cbName = Le16(local.ab + 26);
    std::vector<uint8_t> fields(cbName + size_t(Le16(local.ab + 28)));
    local.ibData = ibLocal + sizeof local.ab + fields.size();
    if (!fields.empty() && ReadAt(fd, fields.data(), fields.size(), ibLocal + sizeof local.ab)) {
        local.name.assign(reinterpret_cast<const char*>(fields.data()), cbName);
        local.unicodeName = UnicodePath(fields.data() + cbName, fields.size() - cbName);
        uint64_t nOffset = 0;
        uint64_t* apnValues[3] = {&local.layout.cbSize, &local.layout.cbCompressed, &nOffset};
        ReadZip64Field(fields.data() + cbName, fields.size() - cbName, apnValues);
    }
    return true;
}

// Where a local header leaves its sizes to a descriptor after the data, the sizes that
// descriptor gives when it lies where the central directory's compressed size says the data
// ends: then both records read the same data. False when it does not agree.
bool DescriptorAgrees(int fd, uint64_t cbFile, const LocalHeader& local, const Layout& central) {
    uint8_t ab[kDescriptorSize] = {};
    const uint64_t ib = local.ibData + central.cbCompressed;
    if (ib + 12 > cbFile || !ReadAt(fd, ab, static_cast<size_t>(std::min<uint64_t>(sizeof ab, cbFile - ib)), ib))
        return false;
    const size_t i = Le32(ab) == 0x08074B50 ? 4 : 0;
    if (Le32(ab + i + 4) == central.cbCompressed && Le32(ab + i + 8) == central.cbSize)
        return true;
    return i == 0 ? false : Le64(ab + i + 4) == central.cbCompressed && Le64(ab + i + 12) == central.cbSize;
}

// One entry from its local header on, under the names both records give it; as another
// record describes it where layout is given.
void ReadEntryAt(ContainerLevel& level, int fd, uint64_t ibLocal, const std::vector<std::string>& names,
                 const uint8_t* pLocalHeader) {
    std::string ignored;  // the entries after it are the directory's to lead to
    LibarchivePass pass;
    pass.readers = ReaderSet::ZipByHeaders;
    pass.ibBase = ibLocal;
    pass.pCutShort = &ignored;
    pass.pCentralNames = &names;
    pass.pLocalHeader = pLocalHeader;
    // Readings of the same entry: bytes one of them judged already add nothing.
    if (pLocalHeader != nullptr)
        pass.pass = Pass::Again;
    RunLibarchivePass(level, fd, pass);
}

// The entries of a central directory: an entry that only the directory names (inside
// another's data, after a damaged one), that it names otherwise than its local header does,
// or whose method or sizes it gives otherwise, is read from its local header as each gives it.
void ReadByCentralDirectory(ContainerLevel& level, int fd, const std::vector<CentralEntry>& entries,
                            ZipSearch& search) {
    const uint64_t cbFile = search.cbFile;
    for (const CentralEntry& central : entries) {
        if (level.Spent())
            return;
        LocalHeader local;
        const bool bHeader = ReadLocalHeader(fd, cbFile, central.ibLocal, local);
        // Every name the two records give it, the directory's first.
        std::vector<std::string> names;
        AddNames(names, central.name);
        AddNames(names, central.unicodeName);
        AddNames(names, local.name);
        AddNames(names, local.unicodeName);
        if (names.empty())
            names.push_back(central.name);  // no name at all: said as an entry without one
        const bool bLinkName = std::any_of(names.begin(), names.end(), IsLinkName);
        if (!bHeader) {
            const bool bReadInOrder = std::binary_search(search.headersRead.begin(), search.headersRead.end(),
                                                         static_cast<int64_t>(central.ibLocal));
            if (bLinkName || !bReadInOrder)
                level.ReportEntry(central.name, "its central directory entry leads to no local header");
            continue;
        }
        const bool bAtEnd = (local.layout.flags & kSizesAtEnd) != 0;
        const bool bAgree =
            bAtEnd ? local.layout.method == central.layout.method && DescriptorAgrees(fd, cbFile, local, central.layout)
                   : local.layout.ReadsAs(central.layout);
        // Its data as far as both records take it (where they disagree, the rest is searched).
        const uint64_t cbData =
            bAtEnd ? central.layout.cbCompressed : std::min(central.layout.cbCompressed, local.layout.cbCompressed);
        search.covered.Add(central.ibLocal, std::min(cbFile, local.ibData + cbData + (bAtEnd ? kDescriptorSize : 0)));
        const bool bReadInOrder = std::binary_search(search.headersRead.begin(), search.headersRead.end(),
                                                     static_cast<int64_t>(central.ibLocal));
        // Judged in order under the name libarchive took from its local header already: only
        // the other names are new.
        std::string taken;
        if (bReadInOrder) {
            taken = local.unicodeName.empty() ? local.name : local.unicodeName;
            UseSlashes(taken);
        }
        const bool bNewLinkName = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
            return (!bReadInOrder || name != taken) && IsLinkName(name);
        });
        if (!bReadInOrder || bNewLinkName)
            ReadEntryAt(level, fd, central.ibLocal, names, nullptr);
        if (bAgree)
            continue;
        // Read again as the directory gives it, as Python's zipfile reads it (unzip and 7-Zip
        // read the local header's method and sizes).
        Layout layout = central.layout;
        layout.flags = static_cast<uint16_t>(layout.flags & ~kSizesAtEnd);
        if (layout.cbCompressed >= 0xFFFFFFFF || layout.cbSize >= 0xFFFFFFFF) {
            level.ReportEntry(names.front(), "its central directory gives it other sizes than its local header, "
                                             "past 4 GiB: not read as the directory gives them");
            continue;
        }
        uint8_t abHeader[kZipLocalHeaderSize];
        memcpy(abHeader, local.ab, sizeof abHeader);
        PutLe16(abHeader + 6, layout.flags);
        PutLe16(abHeader + 8, layout.method);
        PutLe32(abHeader + 14, layout.crc);
        PutLe32(abHeader + 18, static_cast<uint32_t>(layout.cbCompressed));
        PutLe32(abHeader + 22, static_cast<uint32_t>(layout.cbSize));
        ReadEntryAt(level, fd, central.ibLocal, names, abHeader);
    }
}

// Reads the directory of the end record, if it leads to one.
void ReadEndRecord(ContainerLevel& level, int fd, const EndRecord& end, Trust trust, ZipSearch& search) {
    std::vector<CentralEntry> entries;
    std::string error;
    if (!ReadCentralDirectory(fd, end, trust, entries, search, error)) {
        if (!error.empty())
            level.ReportContainer(error);
        return;
    }
    search.bDirectory = true;
    ReadByCentralDirectory(level, fd, entries, search);
}

// A run of local headers from ib on, read in file order as a stream reader reads it; where it
// ends (the next record not a local header, a damaged one) is no failure of the file's.
void ReadLocalRun(ContainerLevel& level, int fd, uint64_t ib, ZipSearch& search) {
    std::vector<int64_t> headers;
    std::string ignored;
    uint64_t cbConsumed = 0;
    LibarchivePass pass;
    pass.readers = ReaderSet::ZipByHeaders;
    pass.ibBase = ib;
    pass.pHeaders = &headers;
    pass.pCutShort = &ignored;
    pass.pcbConsumed = &cbConsumed;
    RunLibarchivePass(level, fd, pass);
    search.covered.Add(ib, std::max(cbConsumed, ib + 4));
    for (int64_t ibHeader : headers)
        search.headersRead.push_back(static_cast<int64_t>(ib) + ibHeader);
    std::sort(search.headersRead.begin(), search.headersRead.end());
}

// Could the bytes at pb (cb of them in hand) begin a local header, or an end record of a ZIP
// on one disk? Judged from the fields alone, so that a signature's look-alike in a program's
// code costs nothing more.
enum class ZipRecord { None, LocalHeader, EndRecord };
ZipRecord RecordAt(const uint8_t* pb, size_t cb, uint64_t cbLeft) {
    if (cb >= kZipLocalHeaderSize && Le32(pb) == kLocalSignature) {
        static const uint16_t kMethods[] = {0, 1, 6, 8, 9, 12, 14, 93, 95, 96, 97, 98, 99};
        const uint16_t method = Le16(pb + 8);
        const size_t cbName = Le16(pb + 26);
        const bool bMethod = std::find(std::begin(kMethods), std::end(kMethods), method) != std::end(kMethods);
        // The version needed is at most 6.3, and no flag that no version defines is set.
        if (Le16(pb + 4) <= 63 && (Le16(pb + 6) & 0xD780) == 0 && bMethod && cbName > 0 &&
            kZipLocalHeaderSize + cbName <= cbLeft)
            return ZipRecord::LocalHeader;
    }
    if (cb >= kEndRecordSize && IsEndRecord(pb) && kEndRecordSize + Le16(pb + 20) <= cbLeft)
        return ZipRecord::EndRecord;
    return ZipRecord::None;
}

// One pass over the bytes from ibFrom on (within the byte budget) that no reading went
// through: every end record found there is read, and every local header begins a run.
void SearchUncovered(ContainerLevel& level, int fd, uint64_t ibFrom, ZipSearch& search) {
    const uint64_t cbFile = search.cbFile;
    std::unique_ptr<uint8_t[]> ab;  // made when there is something to search
    const uint64_t cbSearch = std::min(cbFile, level.limits().cbMaxBytes);
    size_t nCandidates = 0;
    for (uint64_t ib = ibFrom; !level.Spent();) {
        ib = search.covered.NextFree(ib);
        if (ib + 4 > cbSearch)
            break;
        // Candidates begin in [ib, ib + cbBlock); a record's fields may run past it.
        const uint64_t cbBlock = std::min<uint64_t>({kBlockSize, cbSearch - ib, search.covered.NextCovered(ib) - ib});
        const size_t cbHave = static_cast<size_t>(std::min<uint64_t>(cbBlock + kZipLocalHeaderSize, cbFile - ib));
        if (!ab)
            ab.reset(new uint8_t[kBlockSize + kZipLocalHeaderSize]);
        uint8_t* const pb = ab.get();
        if (!ReadAt(fd, pb, cbHave, ib))
            break;
        uint64_t ibNext = ib + cbBlock;
        for (size_t i = 0; i < cbBlock;) {
            const void* p = memchr(pb + i, 'P', static_cast<size_t>(cbBlock) - i);
            if (p == nullptr)
                break;
            i = static_cast<size_t>(static_cast<const uint8_t*>(p) - pb);
            const ZipRecord record = RecordAt(pb + i, cbHave - i, cbFile - ib - i);
            if (record != ZipRecord::None) {
                if (++nCandidates > kMaxCandidates) {
                    level.ReportContainer("more than " + std::to_string(kMaxCandidates) +
                                          " further ZIP records in the file, the rest not examined");
                    return;
                }
                EndRecord end;
                if (record == ZipRecord::EndRecord && end.Read(fd, ib + i))
                    ReadEndRecord(level, fd, end, Trust::Searched, search);
                else if (record == ZipRecord::LocalHeader)
                    ReadLocalRun(level, fd, ib + i, search);
                ibNext = ib + i + 1;  // what it covered is passed over from there
                break;
            }
            ++i;
        }
        ib = ibNext;
    }
    const bool bFoundAny = search.bZipAhead || search.bDirectory || nCandidates > 0;
    if (bFoundAny && !level.Spent() && cbSearch < cbFile && search.covered.NextFree(cbSearch) < cbFile)
        level.ReportContainer("searched for ZIP records only in the first " + Grouped(cbSearch) +
                              " bytes (--max-archive-bytes)");
}

// The ZIPs of a file whose first ibNotBefore bytes another reading went through: by the end
// record unzip and Python read, then by every other end record and local-header run.
// trust: how far the last end record is taken at its word.
void ReadZips(ContainerLevel& level, int fd, uint64_t ibNotBefore, Trust trust, bool bSearch, ZipSearch& search) {
    EndRecord end;
    if (FindLastEndRecord(fd, search.cbFile, end) && end.ib >= ibNotBefore)
        ReadEndRecord(level, fd, end, trust, search);
    if (bSearch && !level.Spent())
        SearchUncovered(level, fd, ibNotBefore, search);
}

}  // namespace

ContainerKind ReadZip(ContainerLevel& level, int fd, const ContainerProbe&) {
    // Where the headers end in an error, the directory still leads to the entries after it;
    // where there is no directory, the error stands.
    ZipSearch search(fd);
    search.bZipAhead = true;
    std::string headersError;
    uint64_t cbConsumed = 0;
    LibarchivePass pass;
    pass.readers = ReaderSet::AllZipByHeaders;
    pass.pHeaders = &search.headersRead;
    pass.pCutShort = &headersError;
    pass.pcbConsumed = &cbConsumed;
    const ContainerKind kind = RunLibarchivePass(level, fd, pass);
    std::sort(search.headersRead.begin(), search.headersRead.end());
    search.covered.Add(0, cbConsumed);
    if (!level.Spent())
        ReadZips(level, fd, 0, Trust::Whole, true, search);
    if (!search.bDirectory && !headersError.empty())
        level.ReportContainer(headersError);
    else if (!search.bDirectory && kind == ContainerKind::NotContainer && !level.Spent())
        level.ReportContainer("no reader took this ZIP file, not examined");
    return ContainerKind::Container;
}

bool ReadAppendedZip(ContainerLevel& level, int fd, uint64_t ibAfter, bool bSearch, bool bZipAhead) {
    if (level.Spent())
        return false;
    ZipSearch search(fd);
    search.bZipAhead = bZipAhead;
    search.covered.Add(0, ibAfter);
    const uint64_t nBefore = level.Reports();
    ReadZips(level, fd, ibAfter, Trust::Directory, bSearch, search);
    return search.bDirectory || level.Reports() > nBefore;
}
