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

// The junction folder's text: both identifiers, any letter case, 8-bit and UTF-16 at either
// parity, planted in fills of their own pieces and of braces; and agreement with the plain
// search wherever a character of a planted text is spoiled.
TEST(ControlPanelScan, IdentifierTextAgreesWithThePlainSearch) {
    const auto wide = [](const std::string& s) {
        std::vector<uint8_t> b;
        for (char ch : s)
            b.insert(b.end(), {static_cast<uint8_t>(ch), 0});
        return b;
    };
    const std::string classic = kControlPanelIdText;
    const std::string category = kControlPanelCategoryIdText;
    std::vector<std::vector<uint8_t>> texts;
    for (const std::string& text : {classic, category}) {
        std::string lower = text;
        for (char& ch : lower)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        for (const std::string& form : {text, lower}) {
            texts.emplace_back(form.begin(), form.end());
            texts.push_back(wide(form));
        }
    }
    const std::string braces(200, '{');
    const std::string pieces = classic.substr(0, 37) + category.substr(0, 30) + "{2{21{26";
    const std::vector<std::vector<uint8_t>> fills = {std::vector<uint8_t>(braces.begin(), braces.end()), wide(braces),
                                                     std::vector<uint8_t>(pieces.begin(), pieces.end()),
                                                     wide(pieces + pieces), std::vector<uint8_t>(160, 0)};
    for (const std::vector<uint8_t>& fill : fills) {
        ASSERT_EQ(HoldsControlPanelIdText(fill.data(), static_cast<uint32_t>(fill.size())),
                  PlainTextSearch(fill.data(), static_cast<uint32_t>(fill.size())));
        for (const std::vector<uint8_t>& text : texts) {
            for (uint32_t ib = 0; ib + text.size() <= fill.size(); ++ib) {
                std::vector<uint8_t> data = fill;
                std::copy(text.begin(), text.end(), data.begin() + ib);
                const uint32_t cb = static_cast<uint32_t>(data.size());
                ASSERT_TRUE(HoldsControlPanelIdText(data.data(), cb)) << ib;
                // Cut by the end of the bytes searched.
                const uint32_t cbCut = static_cast<uint32_t>(ib + text.size() - 1);
                ASSERT_EQ(HoldsControlPanelIdText(data.data(), cbCut), PlainTextSearch(data.data(), cbCut)) << ib;
                for (uint32_t n = 0; n < text.size(); n += 5) {
                    std::vector<uint8_t> spoiled = data;
                    spoiled[ib + n] ^= 0x40;
                    ASSERT_EQ(HoldsControlPanelIdText(spoiled.data(), cb), PlainTextSearch(spoiled.data(), cb))
                        << ib << " " << n;
                }
            }
        }
    }
}

// Bytes drawn from the texts' own characters, both cases, braces and zeros, at every length
// around the text's: wherever the search's samples fall, it agrees with the plain one.
TEST(ControlPanelScan, IdentifierTextAgreesOnBytesOfItsOwnCharacters) {
    const std::string alphabet = std::string(kControlPanelIdText) + kControlPanelCategoryIdText + "abcdef{{{}";
    std::mt19937 random(23);
    int cFound = 0;
    for (int n = 0; n < 20000; ++n) {
        const uint32_t cb = random() % 240;
        std::vector<uint8_t> data(cb);
        for (uint8_t& b : data)
            b = random() % 5 == 0 ? 0 : static_cast<uint8_t>(alphabet[random() % alphabet.size()]);
        // Half of them with one text planted, narrow or wide, maybe spoiled in one character.
        if (n % 2 == 0 && cb >= 2 * kcchIdText) {
            const char* pszText = n % 4 == 0 ? kControlPanelIdText : kControlPanelCategoryIdText;
            const uint32_t cbChar = 1 + random() % 2;
            const uint32_t ib = random() % (cb - cbChar * kcchIdText + 1);
            for (uint32_t k = 0; k < kcchIdText; ++k) {
                data[ib + cbChar * k] = static_cast<uint8_t>(pszText[k]);
                if (cbChar == 2)
                    data[ib + 2 * k + 1] = 0;
            }
            if (random() % 3 == 0)
                data[ib + cbChar * (random() % kcchIdText)] ^= 0x01;
        }
        const bool bPlain = PlainTextSearch(data.data(), cb);
        cFound += bPlain ? 1 : 0;
        ASSERT_EQ(HoldsControlPanelIdText(data.data(), cb), bPlain) << "input " << n;
    }
    // The planted texts are found (a search that never finds anything would agree elsewhere).
    EXPECT_GT(cFound, 3000);
}

}  // namespace
