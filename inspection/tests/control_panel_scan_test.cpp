// The identifier search against a plain compare at every offset.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "inspection/control_panel_scan.h"
#include "inspection/tests/plain_search.h"

namespace {

// Bytes that an adversary would pick: the identifier's prefixes, its repeated bytes, and
// each of its 8-byte pieces, so that many words look like a part of it.
std::vector<std::vector<uint8_t>> Fills(uint32_t cb) {
    std::vector<std::vector<uint8_t>> fills;
    fills.emplace_back(cb, 0x20);
    fills.emplace_back(cb, 0x30);
    for (uint32_t cbPiece : {8u, 9u, 15u}) {
        for (uint32_t ibPiece = 0; ibPiece + cbPiece <= 16; ++ibPiece) {
            std::vector<uint8_t> fill(cb);
            for (uint32_t n = 0; n < cb; ++n)
                fill[n] = kControlPanelId[ibPiece + n % cbPiece];
            fills.push_back(fill);
        }
    }
    std::mt19937 random(7);
    std::vector<uint8_t> mix(cb);
    for (uint8_t& b : mix)
        b = kControlPanelId[random() % 16];
    fills.push_back(mix);
    return fills;
}

TEST(ControlPanelScan, FindsTheIdentifierAtEveryOffset) {
    for (uint32_t cb = 16; cb <= 64; ++cb) {
        for (const std::vector<uint8_t>& fill : Fills(cb)) {
            for (uint32_t ib = 0; ib + 16 <= cb; ++ib) {
                std::vector<uint8_t> data = fill;
                std::memcpy(data.data() + ib, kControlPanelId, 16);
                ASSERT_TRUE(HoldsControlPanelId(data.data(), cb)) << "cb " << cb << " at " << ib;
            }
        }
    }
}

TEST(ControlPanelScan, AgreesWithThePlainSearch) {
    for (uint32_t cb = 0; cb <= 96; ++cb) {
        for (std::vector<uint8_t> data : Fills(cb)) {
            ASSERT_EQ(HoldsControlPanelId(data.data(), cb), PlainSearch(data.data(), cb)) << "cb " << cb;
            // One byte of a planted identifier changed: no match.
            if (cb < 16)
                continue;
            for (uint32_t nByte = 0; nByte < 16; ++nByte) {
                std::vector<uint8_t> spoiled = data;
                std::memcpy(spoiled.data() + cb - 16, kControlPanelId, 16);
                spoiled[cb - 16 + nByte] ^= 0x01;
                ASSERT_EQ(HoldsControlPanelId(spoiled.data(), cb), PlainSearch(spoiled.data(), cb))
                    << "cb " << cb << " byte " << nByte;
            }
        }
    }
}

// Where the identifier's last byte is common, the search changes its method part-way:
// windows before, across and after that point are all found.
TEST(ControlPanelScan, DenseLastBytes) {
    const uint32_t cb = 4096;
    std::mt19937 random(11);
    std::vector<std::vector<uint8_t>> fills = {std::vector<uint8_t>(cb, 0x9D), std::vector<uint8_t>(cb)};
    for (uint8_t& b : fills[1])
        b = random() % 4 == 0 ? 0x9D : kControlPanelId[random() % 16];
    for (const std::vector<uint8_t>& fill : fills) {
        ASSERT_EQ(HoldsControlPanelId(fill.data(), cb), PlainSearch(fill.data(), cb));
        for (uint32_t ib = 0; ib + 16 <= cb; ib += ib < 512 ? 1 : 7) {
            std::vector<uint8_t> data = fill;
            std::memcpy(data.data() + ib, kControlPanelId, 16);
            ASSERT_TRUE(HoldsControlPanelId(data.data(), cb)) << ib;
            data[ib + 15] = 0x9C;
            ASSERT_EQ(HoldsControlPanelId(data.data(), cb), PlainSearch(data.data(), cb)) << ib;
        }
    }
}

// The identifier that runs one byte past the searched bytes is not found, though the byte
// is there in memory.
TEST(ControlPanelScan, LooksOnlyAtTheGivenBytes) {
    for (uint32_t cb = 16; cb <= 40; ++cb) {
        std::vector<uint8_t> data(cb + 1, 0x20);
        std::memcpy(data.data() + cb - 15, kControlPanelId, 16);
        EXPECT_FALSE(HoldsControlPanelId(data.data(), cb)) << cb;
        EXPECT_TRUE(HoldsControlPanelId(data.data(), cb + 1)) << cb;
    }
}

}  // namespace
