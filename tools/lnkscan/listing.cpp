#include "tools/lnkscan/listing.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "tools/lnkscan/names.h"

void JoinPath(std::string& out, const std::string& folder, const std::string& name) {
    out.assign(folder);
    if (out.empty() || (out.back() != kPathSeparator && out.back() != '/'))
        out.push_back(kPathSeparator);
    out += name;
}

void Keep(Listing& listing, std::string name, WalkEntry::Kind kind, uint64_t ino) {
    if (kind == WalkEntry::Kind::Folder || kind == WalkEntry::Kind::Link || kind == WalkEntry::Kind::File ||
        HasLinkExtension(name))
        listing.entries.push_back({std::move(name), kind, ino});
}

// By name, bytes compared as std::string compares them. The names' places are sorted rather
// than the entries, which would be moved many times each (each entry then moves about once), and
// by their first 16 bytes as two numbers first: a name padded with zeros orders as itself
// wherever those differ; where they are the same, the names are compared whole.
void SortListing(Listing& listing) {
    struct Place {
        uint64_t nHigh, nLow;  // the first 16 bytes, big-endian, zero-padded
        const std::string* pName;
        size_t i;
    };
    const auto bigEndian = [](const unsigned char* pb) {
        uint64_t n = 0;
        for (int k = 0; k < 8; ++k)
            n = (n << 8) | pb[k];
        return n;
    };
    std::vector<WalkEntry>& entries = listing.entries;
    // Each thread's own, kept: a listing costs no allocation for its sort once one as long was
    // sorted on that thread (up to a size, below).
    static thread_local std::vector<Place> s_places;
    std::vector<Place>& places = s_places;
    places.clear();
    places.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string& name = entries[i].name;
        unsigned char ab[16] = {};
        std::memcpy(ab, name.data(), name.size() < sizeof ab ? name.size() : sizeof ab);
        places.push_back({bigEndian(ab), bigEndian(ab + 8), &name, i});
    }
    std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
        if (a.nHigh != b.nHigh)
            return a.nHigh < b.nHigh;
        if (a.nLow != b.nLow)
            return a.nLow < b.nLow;
        return *a.pName < *b.pName;
    });
    // Entry j takes entry places[j].i, in place along each cycle of the permutation: no second
    // vector of entries, each entry moved about once.
    constexpr size_t kMoved = SIZE_MAX;
    for (size_t j = 0; j < places.size(); ++j) {
        if (places[j].i == kMoved || places[j].i == j)
            continue;
        WalkEntry first = std::move(entries[j]);
        size_t k = j;
        while (places[k].i != j) {
            const size_t iFrom = places[k].i;
            entries[k] = std::move(entries[iFrom]);
            places[k].i = kMoved;
            k = iFrom;
        }
        entries[k] = std::move(first);
        places[k].i = kMoved;
    }
    // Not kept for a folder far larger than most.
    constexpr size_t kMaxKeptPlaces = size_t(1) << 16;
    if (places.capacity() > kMaxKeptPlaces)
        std::vector<Place>().swap(places);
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
