#include "tools/lnkscan/container_core.h"
#include "tools/lnkscan/thread_buffer.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fd_io.h"
#include "platform/unique_fd.h"
#include "tools/lnkscan/container_readers.h"
#include "tools/lnkscan/judge_file.h"

namespace {

// The compression ratio of an entry is judged once it has given this much.
constexpr uint64_t kRatioFloor = uint64_t(1) << 20;
// Enough of an entry to tell whether it could be a container (volume descriptors included).
constexpr size_t kPeekSize = kProbeSize;
constexpr uint64_t kPrime = 0x9E3779B97F4A7C15ull;

bool IsDiskImage(const ContainerProbe& probe) {
    return probe.sign == ContainerSign::DiskImage && !probe.bUdf && !probe.bIso9660;
}
bool IsIsoImage(const ContainerProbe& probe) { return probe.bIso9660; }
bool IsUdfImage(const ContainerProbe& probe) { return probe.bUdf; }
bool IsCompressedStream(const ContainerProbe& probe) { return probe.bStream; }
bool IsZipAtStart(const ContainerProbe& probe) {
    return probe.sign == ContainerSign::Archive && strcmp(probe.pszKind, "ZIP") == 0;
}
bool IsCompoundFile(const ContainerProbe& probe) {
    return probe.sign == ContainerSign::Archive && strcmp(probe.pszKind, "OLE compound file") == 0;
}
bool IsWim(const ContainerProbe& probe) {
    return probe.sign == ContainerSign::Archive && strcmp(probe.pszKind, "WIM") == 0;
}
bool IsNotRead(const ContainerProbe& probe) { return probe.sign == ContainerSign::NotRead; }
bool IsBehindProgram(const ContainerProbe& probe) { return probe.sign == ContainerSign::Stub; }
bool IsMail(const ContainerProbe& probe) {
    return probe.sign == ContainerSign::Archive &&
           (strcmp(probe.pszKind, kMailKind) == 0 || strcmp(probe.pszKind, kMboxKind) == 0);
}
bool IsAnyOther(const ContainerProbe&) { return true; }

// Which reader reads a container, by its probe: the first row that takes it.
struct ReaderRow {
    bool (*pfnTakes)(const ContainerProbe&);
    ContainerReader pfnRead;
};
constexpr ReaderRow kReaders[] = {
    // Disk images with a partition table or a file system at their start.
    {IsDiskImage, ReadDiskImage},
    // ISO 9660, a UDF bridge image too (its UDF tree, then its ISO 9660 trees), and a hybrid
    // one with a partition table (its trees, then its partitions).
    {IsIsoImage, ReadIsoImage},
    {IsUdfImage, ReadUdfImage},
    {IsZipAtStart, ReadZip},
    // Mail messages and mbox files (GMime); Outlook's .msg files are compound files.
    {IsMail, ReadMail},
    {IsCompressedStream, ReadCompressedStream},
    {IsCompoundFile, ReadCompoundFile},
    {IsWim, ReadWim},
    {IsNotRead, ReadNotRead},
    {IsBehindProgram, ReadBehindProgram},
    // Every other format libarchive reads.
    {IsAnyOther, ReadArchive},
};

}  // namespace

void Digest::Add(const uint8_t* pb, size_t cb) {
    while (cb > 0 && m_cbCarry != 0) {
        m_abCarry[m_cbCarry++] = *pb++;
        --cb;
        if (m_cbCarry == sizeof m_abCarry) {
            Block(m_abCarry);
            m_cbCarry = 0;
        }
    }
    for (; cb >= sizeof m_abCarry; pb += sizeof m_abCarry, cb -= sizeof m_abCarry)
        Block(pb);
    memcpy(m_abCarry, pb, cb);
    m_cbCarry = cb;
}

uint64_t Digest::value() const {
    Digest last = *this;
    uint8_t ab[sizeof m_abCarry] = {};
    memcpy(ab, m_abCarry, m_cbCarry);
    last.Block(ab);
    uint64_t n = m_cbCarry + (m_nBlocks << 5);
    for (uint64_t lane : last.m_an)
        n = (n ^ lane) * kPrime, n ^= n >> 31;
    return n;
}

// Four lanes of eight bytes each, mixed independently, so that the processor runs them side
// by side.
void Digest::Block(const uint8_t* pb) {
    for (size_t i = 0; i < 4; ++i) {
        uint64_t w;
        memcpy(&w, pb + 8 * i, 8);
        m_an[i] = (m_an[i] ^ w) * kPrime;
        m_an[i] ^= m_an[i] >> 29;
    }
    ++m_nBlocks;
}

std::string Grouped(uint64_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

namespace {

// Files of this thread known without asking the system again: the container the reader was
// handed (measured once, as every reader of it then sees it; held whole when it is small) and
// the files in memory that hold nested containers (held whole). Few: one a level.
struct KnownFile {
    int fd;
    uint64_t cb;
    const uint8_t* pbWhole;  // all cb bytes, or null
};
std::vector<KnownFile>& KnownFiles() { return ThreadBuffer<std::vector<KnownFile>, struct KnownFilesTag>(); }

const KnownFile* FindKnown(int fd) {
    for (const KnownFile& known : KnownFiles()) {
        if (known.fd == fd)
            return &known;
    }
    return nullptr;
}

uint64_t MeasuredSize(int fd) {
    struct stat status = {};
    return fstat(fd, &status) == 0 && status.st_size > 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

void SetKnown(int fd, uint64_t cb, const uint8_t* pbWhole) {
    for (KnownFile& known : KnownFiles()) {
        if (known.fd == fd) {
            known = {fd, cb, pbWhole};
            return;
        }
    }
    KnownFiles().push_back({fd, cb, pbWhole});
}

void ForgetKnown(int fd) {
    std::vector<KnownFile>& files = KnownFiles();
    for (size_t i = 0; i < files.size(); ++i) {
        if (files[i].fd == fd) {
            files.erase(files.begin() + static_cast<ptrdiff_t>(i));
            return;
        }
    }
}

}  // namespace

bool ReadAt(int fd, uint8_t* pb, size_t cb, uint64_t offset) {
    const KnownFile* pKnown = FindKnown(fd);
    if (pKnown != nullptr && pKnown->pbWhole != nullptr) {
        if (offset > pKnown->cb || cb > pKnown->cb - offset)
            return false;
        memcpy(pb, pKnown->pbWhole + offset, cb);
        return true;
    }
    return ReadAllAt(fd, pb, cb, offset);
}

std::string TemporaryFolder() {
    const char* pszDir = getenv("TMPDIR");
    return pszDir != nullptr && *pszDir != '\0' ? pszDir : "/tmp";
}

int OpenScratch() {
    const std::string dir = TemporaryFolder();
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != ENOENT))
        return fd;
    std::string name = dir + "/lnkscan-XXXXXX";
    fd = mkostemp(&name[0], O_CLOEXEC);
    if (fd >= 0)
        unlink(name.c_str());
    return fd;
}

uint64_t FileSize(int fd) {
    const KnownFile* pKnown = FindKnown(fd);
    return pKnown != nullptr ? pKnown->cb : MeasuredSize(fd);
}

std::string NotExaminedReason(const ContainerProbe& probe) {
    if (probe.sign == ContainerSign::MultiVolume)
        return std::string("part of a multi-volume archive (") + probe.pszKind + "), not examined";
    return std::string("disk image of a kind not read (") + probe.pszKind + "), not examined";
}

bool IsLinkName(const std::string& name) {
    size_t cb = name.size();
    while (cb > 0 && (name[cb - 1] == '.' || name[cb - 1] == ' '))
        --cb;
    return cb == name.size() ? HasLinkExtension(name) : HasLinkExtension(name.substr(0, cb));
}

ContainerKind ReadContainerInThisProcess(int fd, const ContainerProbe& probe, const ArchiveLimits& limits,
                                         ContainerVisitor& visitor, const std::string& name) {
    EntryNames names;
    Budget budget;
    ContainerLevel outer(limits, visitor, names, 1, budget, name);
    // A small container is read once, whole: its readers' reads of it are then copies.
    uint8_t(&s_abWhole)[kBlockSize] = ThreadBuffer<uint8_t[kBlockSize], struct WholeContainerTag>();
    const uint64_t cbFile = MeasuredSize(fd);
    const bool bWhole = cbFile <= sizeof s_abWhole && ReadAt(fd, s_abWhole, static_cast<size_t>(cbFile), 0);
    SetKnown(fd, cbFile, bWhole ? s_abWhole : nullptr);
    const ContainerKind kind = outer.Scan(fd, probe);
    ForgetKnown(fd);
    return kind;
}

ContainerKind ContainerLevel::Scan(int fd, const ContainerProbe& probe) {
    switch (probe.sign) {
    case ContainerSign::None: return ContainerKind::NotContainer;
    case ContainerSign::MultiVolume: ReportContainer(NotExaminedReason(probe)); return ContainerKind::Container;
    case ContainerSign::DiskImage:
    case ContainerSign::NotRead:
    case ContainerSign::Archive:
    case ContainerSign::Stub: break;
    }
    for (const ReaderRow& row : kReaders) {
        if (row.pfnTakes(probe))
            return row.pfnRead(*this, fd, probe);
    }
    return ContainerKind::NotContainer;
}

ContainerKind ReadNotRead(ContainerLevel& level, int, const ContainerProbe& probe) {
    level.ReportContainer(std::string("container of a kind not read (") + probe.pszKind + ")");
    return ContainerKind::Container;
}

void ContainerLevel::BeginPass(Pass pass) {
    m_pass = pass;
    m_bStop = false;
    m_bFatal = false;
    m_pCutShort = nullptr;
}

void ContainerLevel::EndPass() {
    ReportTooDeep();
    m_pCutShort = nullptr;
}

void ContainerLevel::ReportTooDeep() {
    if (m_nTooDeep == 0)
        return;
    std::string reason =
        "limit reached: containers nested deeper than " + std::to_string(m_limits.nMaxDepth) + " (--max-depth)";
    if (m_nTooDeep > 1)
        reason += ", this and " + Grouped(m_nTooDeep - 1) + " more in the same container";
    ReportEntry(m_firstTooDeep, reason);
    m_nTooDeep = 0;
}

void ContainerLevel::ReportEntry(const std::string& name, const std::string& reason) {
    ++m_nReports;
    m_names.push_back(name);
    m_visitor.OnUnreadable(m_names, reason);
    m_names.pop_back();
}

bool ContainerLevel::CountEntry() {
    if (++m_budget.nEntries > m_limits.nMaxEntries) {
        Spend("limit reached: more than " + Grouped(m_limits.nMaxEntries) + " entries (--max-entries)");
        return false;
    }
    return true;
}

void ContainerLevel::Spend(const std::string& reason) {
    m_budget.bSpent = true;
    m_budget.spentReason = reason;
    ReportContainer(reason);
    m_bStop = true;
}

void ContainerLevel::CutShort(const std::string& reason) {
    if (m_pCutShort != nullptr)
        *m_pCutShort = reason;
    else
        ReportContainer(reason);
    m_bStop = true;
}

void ContainerLevel::OnEntry(const EntryInfo& info, EntryData& data) {
    // Judged as a shortcut under the first of its names that is one; looked inside otherwise.
    m_entryName = info.name;
    for (auto it = info.otherNames.begin(); !IsLinkName(m_entryName) && it != info.otherNames.end(); ++it) {
        if (IsLinkName(*it))
            m_entryName = *it;
    }
    m_pData = &data;
    const bool bLinkName = info.bAnyName || IsLinkName(m_entryName);
    if (info.pszSymlink != nullptr) {
        // Extracted, it is a link to a path on the machine that extracts it: nothing to judge
        // here, and nothing to call harmless either.
        if (bLinkName)
            Report(std::string("symbolic link to ") + info.pszSymlink + ", not judged");
        FinishEntry(Read::Full);
        return;
    }
    const bool bHasData = !info.bSizeKnown || info.cbSize > 0;
    if (info.pszHardlink != nullptr) {
        // A hard link that carries data (as bsdtar writes some) is extracted as those bytes
        // under its own name. One that carries none is its target's content: judged under the
        // first name where that ends in .lnk; a shortcut's name given to content stored under
        // another name cannot be judged, that content being behind us in the stream.
        if (!bHasData || !info.bSizeKnown) {
            if (bLinkName && !IsLinkName(info.pszHardlink))
                Report(std::string("hard link to ") + info.pszHardlink + ", not judged");
            return;
        }
    }
    // A folder without data has no content; any other entry that carries data is extracted
    // as a file by Windows' tools and unzip, whatever type its mode bits claim.
    if (info.bFolder && !bHasData)
        return;
    if (info.bEncrypted) {
        // Passed over, never decrypted (no passphrase is ever given); where the reader cannot
        // reach the next entry without it, it says so.
        if (bLinkName || info.bRegular)
            Report(kEncryptedEntry);
        return;
    }
    if (m_entryName.empty()) {
        Report("entry without a readable name");
        FinishEntry(Read::Full);
        return;
    }
    m_cbEntryOut = 0;
    m_bRatioApplies = !bLinkName;
    if (bLinkName)
        OnLinkEntry(info);
    else
        OnOtherEntry(info);
}

ContainerLevel::Read ContainerLevel::ReadData(uint8_t* pb, size_t cbWant, size_t& cbGot) {
    cbGot = 0;
    while (cbGot < cbWant) {
        const ptrdiff_t cb = m_pData->Read(pb + cbGot, cbWant - cbGot);
        if (cb == 0)
            return Read::End;
        if (cb == EntryData::kRetry)
            continue;
        if (cb < 0) {
            m_bFatal = cb == EntryData::kFatal;
            return Read::Error;
        }
        cbGot += static_cast<size_t>(cb);
        m_budget.cbOut += static_cast<uint64_t>(cb);
        m_cbEntryOut += static_cast<uint64_t>(cb);
        if (m_budget.cbOut > m_limits.cbMaxBytes) {
            Spend("limit reached: more than " + Grouped(m_limits.cbMaxBytes) +
                  " bytes decompressed (--max-archive-bytes)");
            return Read::Limit;
        }
        // Judged once the entry has given enough that a short run of zeros at its start does
        // not decide it.
        const uint64_t cbIn = m_pData->BytesTaken();
        if (m_bRatioApplies && m_cbEntryOut > kRatioFloor && m_cbEntryOut / cbIn >= m_limits.nMaxRatio) {
            Report("limit reached: compression ratio of " + Grouped(m_limits.nMaxRatio) + ":1 or more (--max-ratio)");
            if (!m_pData->SkipsCheaply()) {
                ReportContainer("entries after " + m_entryName + " not read");
                m_bStop = true;
            }
            return Read::Limit;
        }
    }
    return Read::Full;
}

ContainerLevel::Read ContainerLevel::Drain() {
    uint8_t(&s_abScratch)[kBlockSize] = ThreadBuffer<uint8_t[kBlockSize], struct DrainTag>();
    for (;;) {
        size_t cbGot = 0;
        Read read = ReadData(s_abScratch, sizeof(s_abScratch), cbGot);
        if (read != Read::Full)
            return read;
    }
}

void ContainerLevel::FinishEntry(Read read) {
    if (read == Read::Error) {
        Report(m_pData->ErrorText());
        // After a fatal error the reader gives nothing more; after another, a reader that
        // decompresses what it passes over would do so unchecked.
        if (m_bFatal || !m_pData->SkipsCheaply())
            CutShort("entries after " + m_entryName + " not read");
        return;
    }
    // Passing over the rest of an entry costs decompressing it for some readers: it is done
    // here, under the budget.
    if (read == Read::Full && !m_pData->SkipsCheaply())
        FinishEntry(Drain());
}

void ContainerLevel::OnLinkEntry(const EntryInfo& info) {
    LinkData& s_data = ThreadBuffer<LinkData, struct LinkEntryTag>();
    size_t cbGot = 0;
    Read read = ReadData(s_data.ab, kLinkReadSize, cbGot);
    if (read == Read::Error && cbGot == 0 && info.bSizeKnown && info.cbSize == 0) {
        // An empty entry some compressors cannot end (LZMA in a ZIP as Python writes it): it
        // is empty, as 7-Zip and bsdtar extract it.
        read = Read::End;
    }
    if (read == Read::Error || read == Read::Limit) {
        FinishEntry(read);
        return;
    }
    // A folder or other entry without data is no file when extracted.
    if (cbGot == 0 && !info.bRegular) {
        FinishEntry(read);
        return;
    }
    s_data.cbRead = static_cast<uint32_t>(cbGot);
    // Another reading of the container: a shortcut is judged again where its bytes are new,
    // and said again where that reading names it otherwise. Kept only where a container is
    // read more than once.
    const bool bReadings = m_pass != Pass::Only;
    std::string folded;
    Digest digest;
    if (bReadings) {
        digest.Add(s_data.ab, cbGot);
        folded = m_entryName;
        for (char& ch : folded)
            ch = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    }
    const bool bNewBytes = bReadings && m_links.insert(digest.value()).second;
    const bool bNewName = bReadings && m_namedLinks.insert({folded, digest.value()}).second;
    if (m_pass != Pass::Again || bNewBytes || bNewName) {
        ++m_nReports;
        m_names.push_back(m_entryName);
        m_visitor.OnLink(m_names, s_data);
        m_names.pop_back();
        // Every other shortcut name the entry has is judged the same.
        for (const std::string& name : info.otherNames) {
            if (name != m_entryName && IsLinkName(name)) {
                m_names.push_back(name);
                m_visitor.OnLink(m_names, s_data);
                m_names.pop_back();
            }
        }
    }
    FinishEntry(read);
}

void ContainerLevel::OnOtherEntry(const EntryInfo& info) {
    // One per thread: the peeked bytes are written out before a nested container is read.
    uint8_t(&s_abPeek)[kPeekSize] = ThreadBuffer<uint8_t[kPeekSize], struct PeekTag>();
    size_t cbPeek = 0;
    Read read = ReadData(s_abPeek, kPeekSize, cbPeek);
    if (read == Read::Error && cbPeek == 0 && info.bSizeKnown && info.cbSize == 0)
        read = Read::End;
    if (read == Read::Error || read == Read::Limit) {
        FinishEntry(read);
        return;
    }
    const uint64_t cbEntry = info.bSizeKnown ? info.cbSize : UINT64_MAX;
    const ContainerProbe probe = ProbeContainer(s_abPeek, cbPeek, read == Read::End ? cbPeek : cbEntry, m_entryName);
    if (probe.sign == ContainerSign::None) {
        FinishEntry(read);
        return;
    }
    if (m_nDepth + 1 > m_limits.nMaxDepth) {
        if (m_nTooDeep++ == 0)
            m_firstTooDeep = m_entryName;
        FinishEntry(read);
        return;
    }
    if (probe.sign == ContainerSign::MultiVolume) {
        Report(NotExaminedReason(probe));
        FinishEntry(read);
        return;
    }
    ReadNested(s_abPeek, cbPeek, read == Read::End, probe);
}

namespace {

// The file in memory that holds a nested container of this depth which its first bytes hold
// whole, made once and rewritten for each such container after (one level reads one nested
// container at a time): a file made and dropped for each would cost more than reading it.
struct MemoryFile {
    UniqueFd file;
    std::vector<uint8_t> bytes;  // what it holds, for the reads that copy
};

int MemoryFileAt(unsigned nDepth, const uint8_t* pb, size_t cb) {
    std::vector<MemoryFile>& s_files = ThreadBuffer<std::vector<MemoryFile>, struct MemoryFilesTag>();
    if (s_files.size() <= nDepth)
        s_files.resize(nDepth + 1);
    MemoryFile& memory = s_files[nDepth];
    UniqueFd& file = memory.file;
    if (!file)
        file = UniqueFd(memfd_create("lnkscan-nested", MFD_CLOEXEC));
    const uint64_t cbBefore = file ? FileSize(file.get()) : 0;
    // Cut only where the container before was longer.
    if (!file || pwrite(file.get(), pb, cb, 0) != static_cast<ssize_t>(cb) ||
        (cb < cbBefore && ftruncate(file.get(), static_cast<off_t>(cb)) != 0)) {
        if (file)
            ForgetKnown(file.get());
        file = UniqueFd();
        return -1;
    }
    memory.bytes.assign(pb, pb + cb);
    SetKnown(file.get(), cb, memory.bytes.data());
    return file.get();
}

}  // namespace

void ContainerLevel::ReadNested(const uint8_t* pbPeek, size_t cbPeek, bool bWhole, const ContainerProbe& probe) {
    Digest digest;
    const int fdMemory = bWhole ? MemoryFileAt(m_nDepth + 1, pbPeek, cbPeek) : -1;
    UniqueFd scratch(fdMemory < 0 ? OpenScratch() : -1);
    if (fdMemory < 0 && scratch.get() < 0) {
        Report(std::string("no temporary file to look inside: ") + strerror(errno));
        FinishEntry(Read::Full);
        return;
    }
    const Read read = fdMemory >= 0 ? Read::End : Spool(scratch.get(), pbPeek, cbPeek, digest);
    if (fdMemory >= 0)
        digest.Add(pbPeek, cbPeek);
    if (read != Read::End) {
        FinishEntry(read);
        return;
    }
    // Seen in an earlier reading of this container: looked inside already.
    if (m_pass != Pass::Only && !m_nested.insert(digest.value()).second && m_pass == Pass::Again)
        return;
    m_names.push_back(m_entryName);
    ContainerLevel nested(m_limits, m_visitor, m_names, m_nDepth + 1, m_budget, m_entryName);
    nested.Scan(fdMemory >= 0 ? fdMemory : scratch.get(), probe);
    m_nReports += nested.Reports();
    m_names.pop_back();
    if (m_budget.bSpent) {
        // What the nested container spent ends this one too.
        ReportContainer("entries after " + m_entryName + " not read: " + m_budget.spentReason);
        m_bStop = true;
    }
}

ContainerLevel::Read ContainerLevel::Spool(int fdOut, const uint8_t* pbPeek, size_t cbPeek, Digest& digest) {
    uint8_t(&s_abChunk)[kBlockSize] = ThreadBuffer<uint8_t[kBlockSize], struct SpoolTag>();
    const uint8_t* pb = pbPeek;
    size_t cb = cbPeek;
    Read read = Read::Full;
    for (;;) {
        digest.Add(pb, cb);
        if (!WriteAll(fdOut, pb, cb)) {
            Report(std::string("temporary file: ") + strerror(errno));
            FinishEntry(read);
            return Read::Handled;
        }
        if (read != Read::Full)
            return read;
        read = ReadData(s_abChunk, sizeof(s_abChunk), cb);
        pb = s_abChunk;
        if (read != Read::Full && read != Read::End)
            return read;
    }
}
