#include "tools/lnkscan/listing.h"

#include <algorithm>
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
// than the entries, which would be moved many times each (each entry then moves once), and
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
    std::vector<Place> places;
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
    std::vector<WalkEntry> sorted;
    sorted.reserve(entries.size());
    for (const Place& place : places)
        sorted.push_back(std::move(entries[place.i]));
    entries.swap(sorted);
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
