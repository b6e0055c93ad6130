// Runs the production walk and the reference walk side by side, and builds the inputs they are
// run over: shortcut data made item by item, then bent by deterministic random mutations.
// Shared by the GoogleTest, the libFuzzer target and the seed writer. Its builder is its own,
// not shortcuts/lnk_builder.h: the inputs must not share the tests' idea of the format.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/reference/reference_walk.h"

namespace differential {

using Bytes = std::vector<uint8_t>;
using Rng = std::mt19937_64;

// A few trusted folders in both forms, entry 6 absent; system folder C:\WINDOWS\system32.
reference::Folders FixedFolders();
// The fixed set and a handful of deliberately awkward ones (all absent, 1- and 259-character
// values, non-ASCII letters that differ only in case between the forms).
std::vector<reference::Folders> FolderTable();
// A fresh set: random presence, lengths 1..259, letters of both cases and non-ASCII characters.
reference::Folders RandomFolders(Rng& rng);

// Shortcut data assembled from items: a header, then a list mixing Control Panel items, type-0
// items with paths near the folder values, allowed and other types, tiny and oversized items.
Bytes RandomShortcut(Rng& rng, const reference::Folders& folders);
// The same data bent: flipped bytes, overwritten sizes, cuts, insertions, a cleared flag bit.
Bytes Mutate(Rng& rng, Bytes data);
// One item of cbAvail bytes aimed at the trusted-folder test (narrow or wide path form).
Bytes RandomPathItem(Rng& rng, const reference::Folders& folders);

// Hand-built shortcut data with the verdict the rule gives under FixedFolders().
struct Fixture {
    const char* name;
    Bytes data;
    bool bBlocked;
};
std::vector<Fixture> Fixtures();

// Empty when both walks agree on the verdict, the finding and the folder queries; otherwise a
// description of the disagreement followed by the input.
std::string CompareWalks(const Bytes& data, const reference::Folders& folders);
// Likewise for a list on its own (InspectItemList), the reference given it as the only
// content of a shortcut file; a list longer than 65,535 bytes is taken to that length.
std::string CompareListWalks(const Bytes& list, const reference::Folders& folders);
// Likewise for the trusted-folder test on one item (1..65,535 bytes).
std::string CompareTrusted(const Bytes& item, const reference::Folders& folders);

std::string Describe(const Bytes& data, const reference::Folders& folders);

}  // namespace differential
