#include "tools/lnkscan/listing.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>

#include "tools/lnkscan/names.h"

size_t JoinFolder(std::string& out, const std::string& folder) {
    out.assign(folder);
    if (out.empty() || (out.back() != kPathSeparator && out.back() != '/'))
        out.push_back(kPathSeparator);
    return out.size();
}

void JoinPath(std::string& out, const std::string& folder, std::string_view name) {
    JoinFolder(out, folder);
    out.append(name.data(), name.size());
}

void Keep(Listing& listing, std::string_view name, WalkEntry::Kind kind, uint64_t ino) {
    if (kind == WalkEntry::Kind::Folder || kind == WalkEntry::Kind::Link || kind == WalkEntry::Kind::File ||
        HasLinkExtension(name))
        listing.entries.Add(name, kind, ino);
}

void WalkEntries::Reserve(size_t cEntries, size_t cbNames) {
    m_entries.reserve(cEntries);
    m_names.reserve(cbNames);
}

void WalkEntries::Add(std::string_view name, WalkEntry::Kind kind, uint64_t ino) {
    const size_t nName = m_names.size();
    m_names.append(name.data(), name.size());
    m_names.push_back('\0');
    m_entries.push_back(
        {ino, static_cast<uint32_t>(nName), static_cast<uint16_t>(name.size()), kind, HasLinkExtension(name)});
}

void WalkEntries::Clear() {
    m_entries.clear();
    m_names.clear();
}

namespace {

// A name's first 8 bytes from pb on (of cb in all) as a big-endian number, zero-padded.
uint64_t BigEndianPrefix(const char* pb, size_t cb) {
    const auto* p = reinterpret_cast<const unsigned char*>(pb);
    if (cb >= 8)  // one load and a byte swap where the compiler sees the pattern
        return (uint64_t(p[0]) << 56) | (uint64_t(p[1]) << 48) | (uint64_t(p[2]) << 40) | (uint64_t(p[3]) << 32) |
               (uint64_t(p[4]) << 24) | (uint64_t(p[5]) << 16) | (uint64_t(p[6]) << 8) | uint64_t(p[7]);
    uint64_t n = 0;
    for (size_t k = 0; k < 8; ++k)
        n = (n << 8) | (k < cb ? p[k] : 0u);
    return n;
}

}  // namespace

// The entries' places are sorted by their names' first 16 bytes as two numbers (zero-padded: a
// name holds no NUL, so a shorter name orders before a longer one it begins), with one
// comparison that needs no branch; names alike in those 16 bytes, rare, are put in order
// after. Then each entry moves once.
void WalkEntries::Sort() {
    struct Place {
        uint64_t nHigh, nLow;
        size_t i;
    };
    // Each thread's own, kept: a listing costs no allocation for its sort once one as long was
    // sorted on that thread (up to a size, below).
    static thread_local std::vector<Place> s_places;
    std::vector<Place>& places = s_places;
    places.resize(m_entries.size());
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const char* pb = m_names.data() + m_entries[i].nName;
        const size_t cb = m_entries[i].cbName;
        places[i] = {BigEndianPrefix(pb, cb), cb > 8 ? BigEndianPrefix(pb + 8, cb - 8) : 0, i};
    }
    std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
        return (a.nHigh < b.nHigh) | ((a.nHigh == b.nHigh) & (a.nLow < b.nLow));
    });
    for (size_t j = 1; j < places.size(); ++j) {
        if (places[j].nHigh != places[j - 1].nHigh || places[j].nLow != places[j - 1].nLow)
            continue;
        size_t k = j + 1;
        while (k < places.size() && places[k].nHigh == places[j].nHigh && places[k].nLow == places[j].nLow)
            ++k;
        std::sort(places.begin() + static_cast<std::ptrdiff_t>(j - 1), places.begin() + static_cast<std::ptrdiff_t>(k),
                  [this](const Place& a, const Place& b) { return Name(a.i) < Name(b.i); });
        j = k - 1;
    }
    // Entry j takes entry places[j].i, in place along each cycle of the permutation.
    constexpr size_t kMoved = SIZE_MAX;
    for (size_t j = 0; j < places.size(); ++j) {
        if (places[j].i == kMoved || places[j].i == j)
            continue;
        const WalkEntry first = m_entries[j];
        size_t k = j;
        while (places[k].i != j) {
            const size_t iFrom = places[k].i;
            m_entries[k] = m_entries[iFrom];
            places[k].i = kMoved;
            k = iFrom;
        }
        m_entries[k] = first;
        places[k].i = kMoved;
    }
    // Not kept for a folder far larger than most.
    constexpr size_t kMaxKeptPlaces = size_t(1) << 16;
    if (places.capacity() > kMaxKeptPlaces)
        std::vector<Place>().swap(places);
}

namespace {

// The rooms kept: a few dozen, each at most about a large folder's; beyond that a room is
// freed, so that what is kept stays the same however large the tree. One store for every
// thread: the thread that lets go of a listing (the one that judged its last files) is seldom
// the one that lists the next folder, and rooms kept by each thread were found again for only
// a third of the listings at sixteen threads. A lock per listing made and let go of.
constexpr size_t kKeptRooms = 32;
constexpr size_t kMaxKeptEntries = size_t(1) << 14;
constexpr size_t kMaxKeptNames = size_t(1) << 19;

struct KeptRooms {
    std::mutex mutex;
    std::vector<WalkEntries> rooms;
};

KeptRooms& Kept() {
    static KeptRooms* const s_pKept = new KeptRooms;  // never destroyed: a listing let go of at exit finds it
    return *s_pKept;
}

}  // namespace

WalkEntries SpareEntries() {
    KeptRooms& kept = Kept();
    std::lock_guard<std::mutex> lock(kept.mutex);
    if (kept.rooms.empty())
        return WalkEntries();
    WalkEntries entries = std::move(kept.rooms.back());
    kept.rooms.pop_back();
    return entries;
}

void KeepEntries(WalkEntries&& entries) {
    if (entries.capacity() == 0 || entries.capacity() > kMaxKeptEntries || entries.NamesCapacity() > kMaxKeptNames)
        return;
    entries.Clear();
    KeptRooms& kept = Kept();
    std::lock_guard<std::mutex> lock(kept.mutex);
    if (kept.rooms.size() >= kKeptRooms)
        return;
    if (kept.rooms.capacity() == 0)
        kept.rooms.reserve(kKeptRooms);
    kept.rooms.push_back(std::move(entries));
}

HeldFolder::HeldFolder(HeldFolder&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
    if (this != &other) {
        Release();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

HeldFolder::~HeldFolder() { Release(); }
