// A ZIP read as every extractor reads it: its local headers in file order (unzip and Python
// reading a stream), then its central directory (Windows and 7-Zip), each entry judged under
// every name either gives it.
#include <algorithm>
#include <string>
#include <vector>

#include "tools/lnkscan/container_readers.h"
#include "tools/lnkscan/libarchive_pass.h"
#include "tools/lnkscan/result.h"

namespace {

uint16_t Le16(const uint8_t* pb) { return static_cast<uint16_t>(pb[0] | (pb[1] << 8)); }
uint32_t Le32(const uint8_t* pb) { return Le16(pb) | (static_cast<uint32_t>(Le16(pb + 2)) << 16); }
uint64_t Le64(const uint8_t* pb) { return Le32(pb) | (static_cast<uint64_t>(Le32(pb + 4)) << 32); }

// One record of a ZIP's central directory: the name the directory gives, and where the
// entry's local header lies.
struct CentralEntry {
    std::string name;
    std::string unicodeName;  // its Unicode Path extra field's, if it has one
    uint64_t ibLocal;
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
    return ReadAt(fd, ab, sizeof ab, ib) && Le32(ab) == 0x02014B50;
}

// The central directory as Windows, unzip and Python read it: from the last end record in the
// file's last bytes whose comment fits in the file (what follows it, CR LF or another file's
// bytes, is passed over), ZIP64's where the record says so. ibNotBefore: where the end record
// may lie at the earliest. False when there is none to read.
bool ReadCentralDirectory(int fd, uint64_t cbFile, uint64_t ibNotBefore, std::vector<CentralEntry>& entries,
                          std::string& error) {
    std::vector<uint8_t> tail(static_cast<size_t>(cbFile < kZipTailSize ? cbFile : kZipTailSize));
    if (tail.size() < 22 || !ReadAt(fd, tail.data(), tail.size(), cbFile - tail.size()))
        return false;
    size_t iEnd = tail.size();
    for (size_t i = tail.size() - 22 + 1; i-- > 0;) {
        if (Le32(&tail[i]) == 0x06054B50 && i + 22 + Le16(&tail[i + 20]) <= tail.size()) {
            iEnd = i;
            break;
        }
    }
    const uint64_t ibTail = cbFile - tail.size();
    if (iEnd == tail.size() || ibTail + iEnd < ibNotBefore)
        return false;
    uint64_t cbDir = Le32(&tail[iEnd + 12]);
    uint64_t ibDir = Le32(&tail[iEnd + 16]);
    // The directory ends where the next record begins: the end record, or ZIP64's before it.
    uint64_t ibDirEnd = ibTail + iEnd;
    if (iEnd >= 20 && Le32(&tail[iEnd - 20]) == 0x07064B50) {
        uint8_t ab[56];
        const uint64_t ibRecord = Le64(&tail[iEnd - 20 + 8]);
        if (ibRecord + sizeof ab <= cbFile && ReadAt(fd, ab, sizeof ab, ibRecord) && Le32(ab) == 0x06064B50) {
            cbDir = Le64(ab + 40);
            ibDir = Le64(ab + 48);
            ibDirEnd = ibRecord;
        }
    }
    if (cbDir > (uint64_t(64) << 20)) {
        error = "central directory larger than 64 MiB";
        return false;
    }
    // A directory that does not lie where the end record says lies just before it: the whole
    // ZIP was moved on by what is in front of it (a program, a picture, another container),
    // which its offsets do not count, and its local headers lie as far on.
    uint64_t cbMoved = 0;
    if (cbDir > 0 && (ibDir + cbDir > ibDirEnd || !IsCentralRecordAt(fd, ibDir))) {
        const uint64_t ibFound = ibDirEnd >= cbDir ? ibDirEnd - cbDir : 0;
        cbMoved = ibFound > ibDir ? ibFound - ibDir : 0;
        ibDir = ibFound;
    }
    std::vector<uint8_t> dir(static_cast<size_t>(cbDir));
    if (!ReadAt(fd, dir.data(), dir.size(), ibDir)) {
        error = "central directory cut short";
        return false;
    }
    // The records are read as they stand, whatever the end record counts.
    for (size_t i = 0; i + 46 <= dir.size();) {
        if (Le32(&dir[i]) != 0x02014B50)
            break;
        const size_t cbName = Le16(&dir[i + 28]), cbExtra = Le16(&dir[i + 30]), cbComment = Le16(&dir[i + 32]);
        if (i + 46 + cbName + cbExtra + cbComment > dir.size())
            break;
        CentralEntry entry;
        entry.name.assign(reinterpret_cast<const char*>(&dir[i + 46]), cbName);
        entry.ibLocal = Le32(&dir[i + 42]);
        if (entry.ibLocal == 0xFFFFFFFF) {
            // ZIP64: the extra field holds the sizes that overflowed, in order, then the offset.
            for (size_t k = i + 46 + cbName; k + 4 <= i + 46 + cbName + cbExtra;) {
                const size_t cbField = Le16(&dir[k + 2]);
                if (Le16(&dir[k]) == 1) {
                    size_t iValue = k + 4;
                    if (Le32(&dir[i + 24]) == 0xFFFFFFFF)
                        iValue += 8;
                    if (Le32(&dir[i + 20]) == 0xFFFFFFFF)
                        iValue += 8;
                    if (iValue + 8 <= k + 4 + cbField)
                        entry.ibLocal = Le64(&dir[iValue]);
                }
                k += 4 + cbField;
            }
        }
        UseSlashes(entry.name);
        entry.unicodeName = UnicodePath(&dir[i + 46 + cbName], cbExtra);
        entry.ibLocal += cbMoved;
        entries.push_back(std::move(entry));
        i += 46 + cbName + cbExtra + cbComment;
    }
    return true;
}

// After the local headers in file order, the central directory: an entry that only the
// directory names (inside another's data, after a damaged one), or that it names otherwise
// than its local header does, is read from its local header and judged under each name.
bool ReadByCentralDirectory(Level& level, int fd, const std::vector<int64_t>& headersRead, uint64_t ibNotBefore) {
    const uint64_t cbFile = FileSize(fd);
    std::vector<CentralEntry> entries;
    std::string error;
    if (!ReadCentralDirectory(fd, cbFile, ibNotBefore, entries, error)) {
        if (!error.empty())
            level.ReportContainer(error);
        return false;
    }
    for (const CentralEntry& central : entries) {
        if (level.Spent())
            return true;
        uint8_t abHeader[30];
        std::string localName, localUnicode;
        const bool bHeader = central.ibLocal + sizeof abHeader <= cbFile &&
                             ReadAt(fd, abHeader, sizeof abHeader, central.ibLocal) && Le32(abHeader) == 0x04034B50;
        if (bHeader) {
            std::vector<uint8_t> fields(Le16(abHeader + 26) + size_t(Le16(abHeader + 28)));
            if (ReadAt(fd, fields.data(), fields.size(), central.ibLocal + 30)) {
                localName.assign(reinterpret_cast<const char*>(fields.data()), Le16(abHeader + 26));
                localUnicode = UnicodePath(fields.data() + localName.size(), fields.size() - localName.size());
            }
        }
        // Every name the two records give it, the directory's first.
        std::vector<std::string> names;
        AddNames(names, central.name);
        AddNames(names, central.unicodeName);
        AddNames(names, localName);
        AddNames(names, localUnicode);
        const bool bLinkName = std::any_of(names.begin(), names.end(), IsLinkName);
        const bool bReadInOrder =
            std::binary_search(headersRead.begin(), headersRead.end(), static_cast<int64_t>(central.ibLocal));
        if (bReadInOrder) {
            // Judged in order under the name libarchive took from its local header already:
            // the other names are new.
            std::string taken = localUnicode.empty() ? localName : localUnicode;
            UseSlashes(taken);
            names.erase(std::remove(names.begin(), names.end(), taken), names.end());
            if (std::none_of(names.begin(), names.end(), IsLinkName))
                continue;
        }
        if (!bHeader) {
            if (bLinkName || !bReadInOrder)
                level.ReportEntry(central.name, "its central directory entry leads to no local header");
            continue;
        }
        std::string ignored;  // the entries after it are the directory's to lead to
        LibarchivePass pass;
        pass.readers = ReaderSet::ZipByHeaders;
        pass.ibBase = central.ibLocal;
        pass.pCutShort = &ignored;
        pass.pCentralNames = &names;
        RunLibarchivePass(level, fd, pass);
    }
    return true;
}

}  // namespace

ContainerKind ReadZip(Level& level, int fd, const ContainerProbe&) {
    // Where the headers end in an error, the directory still leads to the entries after it;
    // where there is no directory, the error stands.
    std::vector<int64_t> headers;
    std::string headersError;
    LibarchivePass pass;
    pass.readers = ReaderSet::AllZipByHeaders;
    pass.pHeaders = &headers;
    pass.pCutShort = &headersError;
    const ContainerKind kind = RunLibarchivePass(level, fd, pass);
    std::sort(headers.begin(), headers.end());
    const bool bDirectory = !level.Spent() && ReadByCentralDirectory(level, fd, headers, 0);
    if (!bDirectory && !headersError.empty())
        level.ReportContainer(headersError);
    else if (!bDirectory && kind == ContainerKind::NotContainer && !level.Spent())
        level.ReportContainer("no reader took this ZIP file, not examined");
    return ContainerKind::Container;
}

bool ReadAppendedZip(Level& level, int fd, uint64_t ibAfter) {
    return !level.Spent() && ReadByCentralDirectory(level, fd, {}, ibAfter);
}
