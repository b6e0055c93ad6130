// The identifier searches, for both of the Control Panel's identifiers, against a plain
// compare at every offset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <random>
#include <vector>

#include "inspection/control_panel_scan.h"
#include "inspection/tests/plain_search.h"

namespace {

using Identifier = uint8_t[16];

// Each search with the identifier it looks for.
struct Search {
    const char* name;
    const Identifier& id;
    bool (*holds)(const uint8_t*, uint32_t);
};
const Search kSearches[] = {
    {"CLSID_ControlPanel", kControlPanelId, HoldsControlPanelId},
    {"category view", kControlPanelCategoryId, HoldsControlPanelCategoryId},
};

// Bytes that an adversary would pick: the identifier's prefixes, its repeated bytes, and
// each of its 8-byte pieces, so that many words look like a part of it.
std::vector<std::vector<uint8_t>> Fills(uint32_t cb, const Identifier& id) {
    std::vector<std::vector<uint8_t>> fills;
    fills.emplace_back(cb, id[0]);
    fills.emplace_back(cb, id[13]);
    for (uint32_t cbPiece : {8u, 9u, 15u}) {
        for (uint32_t ibPiece = 0; ibPiece + cbPiece <= 16; ++ibPiece) {
            std::vector<uint8_t> fill(cb);
            for (uint32_t n = 0; n < cb; ++n)
                fill[n] = id[ibPiece + n % cbPiece];
            fills.push_back(fill);
        }
    }
    std::mt19937 random(7);
    std::vector<uint8_t> mix(cb);
    for (uint8_t& b : mix)
        b = id[random() % 16];
    fills.push_back(mix);
    // The other identifier's bytes: each search must find only its own.
    const Identifier& other = &id == &kControlPanelId ? kControlPanelCategoryId : kControlPanelId;
    std::vector<uint8_t> others(cb);
    for (uint32_t n = 0; n < cb; ++n)
        others[n] = other[n % 16];
    fills.push_back(others);
    return fills;
}

TEST(ControlPanelScan, FindsTheIdentifierAtEveryOffset) {
    for (const Search& search : kSearches) {
        SCOPED_TRACE(search.name);
        for (uint32_t cb = 16; cb <= 64; ++cb) {
            for (const std::vector<uint8_t>& fill : Fills(cb, search.id)) {
                for (uint32_t ib = 0; ib + 16 <= cb; ++ib) {
                    std::vector<uint8_t> data = fill;
                    std::memcpy(data.data() + ib, search.id, 16);
                    ASSERT_TRUE(search.holds(data.data(), cb)) << "cb " << cb << " at " << ib;
                }
            }
        }
    }
}

TEST(ControlPanelScan, AgreesWithThePlainSearch) {
    for (const Search& search : kSearches) {
        SCOPED_TRACE(search.name);
        for (uint32_t cb = 0; cb <= 96; ++cb) {
            for (std::vector<uint8_t> data : Fills(cb, search.id)) {
                ASSERT_EQ(search.holds(data.data(), cb), PlainSearch(data.data(), cb, search.id)) << "cb " << cb;
                // One byte of a planted identifier changed: no match.
                if (cb < 16)
                    continue;
                for (uint32_t nByte = 0; nByte < 16; ++nByte) {
                    std::vector<uint8_t> spoiled = data;
                    std::memcpy(spoiled.data() + cb - 16, search.id, 16);
                    spoiled[cb - 16 + nByte] ^= 0x01;
                    ASSERT_EQ(search.holds(spoiled.data(), cb), PlainSearch(spoiled.data(), cb, search.id))
                        << "cb " << cb << " byte " << nByte;
                }
            }
        }
    }
}

// Where the identifier's last byte is common, the search changes its method part-way:
// windows before, across and after that point are all found.
TEST(ControlPanelScan, DenseLastBytes) {
    for (const Search& search : kSearches) {
        SCOPED_TRACE(search.name);
        const uint32_t cb = 4096;
        const uint8_t bLast = search.id[15];
        std::mt19937 random(11);
        std::vector<std::vector<uint8_t>> fills = {std::vector<uint8_t>(cb, bLast), std::vector<uint8_t>(cb)};
        for (uint8_t& b : fills[1])
            b = random() % 4 == 0 ? bLast : search.id[random() % 16];
        for (const std::vector<uint8_t>& fill : fills) {
            ASSERT_EQ(search.holds(fill.data(), cb), PlainSearch(fill.data(), cb, search.id));
            for (uint32_t ib = 0; ib + 16 <= cb; ib += ib < 512 ? 1 : 7) {
                std::vector<uint8_t> data = fill;
                std::memcpy(data.data() + ib, search.id, 16);
                ASSERT_TRUE(search.holds(data.data(), cb)) << ib;
                data[ib + 15] = static_cast<uint8_t>(bLast - 1);
                ASSERT_EQ(search.holds(data.data(), cb), PlainSearch(data.data(), cb, search.id)) << ib;
            }
        }
    }
}

// The identifier that runs one byte past the searched bytes is not found, though the byte
// is there in memory.
TEST(ControlPanelScan, LooksOnlyAtTheGivenBytes) {
    for (const Search& search : kSearches) {
        SCOPED_TRACE(search.name);
        for (uint32_t cb = 16; cb <= 40; ++cb) {
            std::vector<uint8_t> data(cb + 1, search.id[0]);
            std::memcpy(data.data() + cb - 15, search.id, 16);
            EXPECT_FALSE(search.holds(data.data(), cb)) << cb;
            EXPECT_TRUE(search.holds(data.data(), cb + 1)) << cb;
        }
    }
}

// The junction folder's name: both identifiers, any letter case, 8-bit and UTF-16 at either
// parity, as a name's extension ('.' before, NUL after) planted in fills of their own pieces,
// of braces, dots and zeros; and agreement with the plain search wherever a character of a
// planted name is spoiled or the bytes end inside it.
TEST(ControlPanelScan, IdentifierExtensionAgreesWithThePlainSearch) {
    const auto wide = [](const std::string& s) {
        std::vector<uint8_t> b;
        for (char ch : s)
            b.insert(b.end(), {static_cast<uint8_t>(ch), 0});
        return b;
    };
    const std::string classic = kControlPanelIdText;
    const std::string category = kControlPanelCategoryIdText;
    std::vector<std::vector<uint8_t>> names;
    for (const std::string& text : {classic, category}) {
        std::string lower = text;
        for (char& ch : lower)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        for (const std::string& form : {text, lower}) {
            const std::string name = "." + form + std::string(1, '\0');
            names.emplace_back(name.begin(), name.end());
            names.push_back(wide(name));
        }
    }
    const std::string braces(200, '{');
    const std::string pieces = classic.substr(0, 37) + "." + category.substr(0, 30) + "{2{21{26.";
    const std::string dots = std::string(60, '.') + "." + classic + "." + classic + "}";
    const std::vector<std::vector<uint8_t>> fills = {std::vector<uint8_t>(braces.begin(), braces.end()),
                                                     wide(braces),
                                                     std::vector<uint8_t>(pieces.begin(), pieces.end()),
                                                     wide(pieces + pieces),
                                                     std::vector<uint8_t>(dots.begin(), dots.end()),
                                                     wide(dots),
                                                     std::vector<uint8_t>(160, 0)};
    for (const std::vector<uint8_t>& fill : fills) {
        ASSERT_EQ(HoldsControlPanelIdExtension(fill.data(), static_cast<uint32_t>(fill.size())),
                  PlainExtensionSearch(fill.data(), static_cast<uint32_t>(fill.size())));
        for (const std::vector<uint8_t>& name : names) {
            for (uint32_t ib = 0; ib + name.size() <= fill.size(); ++ib) {
                std::vector<uint8_t> data = fill;
                std::copy(name.begin(), name.end(), data.begin() + ib);
                const uint32_t cb = static_cast<uint32_t>(data.size());
                ASSERT_TRUE(HoldsControlPanelIdExtension(data.data(), cb)) << ib;
                // Cut by the end of the bytes searched: in the NUL (the name runs on), in the
                // identifier's last character.
                for (uint32_t cbShort : {1u, 2u, 3u}) {
                    const uint32_t cbCut = static_cast<uint32_t>(ib + name.size() - cbShort);
                    ASSERT_EQ(HoldsControlPanelIdExtension(data.data(), cbCut),
                              PlainExtensionSearch(data.data(), cbCut))
                        << ib << " " << cbShort;
                }
                for (uint32_t n = 0; n < name.size(); n += n + 5 < name.size() ? 5 : 1) {
                    std::vector<uint8_t> spoiled = data;
                    spoiled[ib + n] ^= 0x40;
                    ASSERT_EQ(HoldsControlPanelIdExtension(spoiled.data(), cb),
                              PlainExtensionSearch(spoiled.data(), cb))
                        << ib << " " << n;
                }
            }
        }
    }
}

// Bytes drawn from the texts' own characters, both cases, braces, dots and zeros, at every
// length around the text's: wherever the search's samples fall, it agrees with the plain one.
TEST(ControlPanelScan, IdentifierExtensionAgreesOnBytesOfItsOwnCharacters) {
    const std::string alphabet = std::string(kControlPanelIdText) + kControlPanelCategoryIdText + "abcdef{{{}...";
    std::mt19937 random(23);
    int cFound = 0;
    for (int n = 0; n < 20000; ++n) {
        const uint32_t cb = random() % 240;
        std::vector<uint8_t> data(cb);
        for (uint8_t& b : data)
            b = random() % 5 == 0 ? 0 : static_cast<uint8_t>(alphabet[random() % alphabet.size()]);
        // Half of them with one name planted, narrow or wide, maybe spoiled in one character,
        // maybe without its dot or its NUL.
        if (n % 2 == 0 && cb >= 2 * (kcchIdText + 2)) {
            const std::string text =
                std::string(".") + (n % 4 == 0 ? kControlPanelIdText : kControlPanelCategoryIdText);
            const uint32_t cbChar = 1 + random() % 2;
            const uint32_t cch = kcchIdText + 2;
            const uint32_t ib = random() % (cb - cbChar * cch + 1);
            for (uint32_t k = 0; k < cch; ++k) {
                data[ib + cbChar * k] = k < text.size() ? static_cast<uint8_t>(text[k]) : 0;
                if (cbChar == 2)
                    data[ib + 2 * k + 1] = 0;
            }
            if (random() % 3 == 0)
                data[ib + cbChar * (random() % cch)] ^= 0x01;
        }
        const bool bPlain = PlainExtensionSearch(data.data(), cb);
        cFound += bPlain ? 1 : 0;
        ASSERT_EQ(HoldsControlPanelIdExtension(data.data(), cb), bPlain) << "input " << n;
    }
    // The planted names are found (a search that never finds anything would agree elsewhere).
    EXPECT_GT(cFound, 3000);
}

// Where the identifier's text stands in a name decides: only as its extension.
TEST(ControlPanelScan, IdentifierTextCountsOnlyAsTheExtension) {
    const std::string id = kControlPanelIdText;
    const auto narrow = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    const auto wide = [](const std::string& s) {
        std::vector<uint8_t> b;
        for (char ch : s)
            b.insert(b.end(), {static_cast<uint8_t>(ch), 0});
        return b;
    };
    const std::string nul(1, '\0');
    const struct {
        const char* name;
        std::string bytes;
        bool bExtension;
    } cases[] = {
        {"the extension, then a NUL", "x." + id + nul + "more", true},
        {"the extension, running to the end", "x." + id, true},
        {"a dot alone before it", "." + id + nul, true},
        {"no dot before it", "x" + id + nul, false},
        {"at the name's start", id + " notes" + nul, false},
        {"another extension behind it", "x." + id + ".old" + nul, false},
        {"a blank behind it", "x." + id + " " + nul, false},
        {"the second of two", "x." + id + "." + id + nul, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::vector<uint8_t>& bytes : {narrow(c.bytes), wide(c.bytes)}) {
            EXPECT_EQ(HoldsControlPanelIdExtension(bytes.data(), static_cast<uint32_t>(bytes.size())), c.bExtension);
            EXPECT_EQ(PlainExtensionSearch(bytes.data(), static_cast<uint32_t>(bytes.size())), c.bExtension);
        }
    }
    // UTF-16 with one byte left behind the text: no whole character follows, the name runs on.
    std::vector<uint8_t> odd = wide("x." + id);
    odd.push_back('a');
    EXPECT_TRUE(HoldsControlPanelIdExtension(odd.data(), static_cast<uint32_t>(odd.size())));
    // A dot as an 8-bit byte is no UTF-16 character before the UTF-16 text.
    std::vector<uint8_t> mixed = {'x', '.'};
    const std::vector<uint8_t> text = wide(id + nul);
    mixed.insert(mixed.end(), text.begin(), text.end());
    EXPECT_FALSE(HoldsControlPanelIdExtension(mixed.data(), static_cast<uint32_t>(mixed.size())));
}

}  // namespace
