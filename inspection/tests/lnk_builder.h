// Builds shortcut byte images for tests: a header with its flag byte, then items, then
// (where the case wants one) the terminating size of 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inspection/control_panel_scan.h"

class LnkBuilder {
public:
    // The 76-byte header and the 2-byte list size; only byte 20 bit 0 means anything.
    explicit LnkBuilder(bool bHasIdList = true, uint8_t bFiller = 0x00) : m_bytes(78, bFiller) {
        m_bytes[20] = bHasIdList ? (bFiller | 0x01) : (bFiller & ~0x01);
    }

    // An item of cbItem bytes: size, type, then filler (any byte but the identifier).
    LnkBuilder& Item(uint8_t bType, uint32_t cbItem = 20, uint8_t bFiller = 0x41) {
        const size_t ib = StartItem(cbItem, bType);
        for (size_t n = ib + 3; n < ib + cbItem; ++n)
            m_bytes[n] = bFiller;
        return *this;
    }

    // A type-0x2E item of cbItem bytes with the Control Panel identifier at item offset ibId.
    // An identifier that does not fit is cut at the item's end.
    LnkBuilder& ControlPanel(uint32_t cbItem = 20, uint32_t ibId = 4) {
        const size_t ib = m_bytes.size();
        Item(0x2E, cbItem, 0x00);
        for (uint32_t n = 0; n < 16 && ibId + n < cbItem; ++n)
            m_bytes[ib + ibId + n] = kControlPanelId[n];
        return *this;
    }

    // The identifier inside an item of another type.
    LnkBuilder& IdentifierInType(uint8_t bType, uint32_t cbItem = 20, uint32_t ibId = 4) {
        const size_t ib = m_bytes.size();
        ControlPanel(cbItem, ibId);
        m_bytes[ib + 2] = bType;
        return *this;
    }

    // A type-0 item with a narrow path at offset 12 and its NUL.
    LnkBuilder& NarrowPath(const std::string& path) {
        const uint32_t cbItem = static_cast<uint32_t>(12 + path.size() + 1);
        const size_t ib = StartItem(cbItem, 0x00);
        for (size_t n = 0; n < path.size(); ++n)
            m_bytes[ib + 12 + n] = static_cast<uint8_t>(path[n]);
        return *this;
    }

    // A type-0 item whose byte 12 is 0 and whose UTF-16LE path starts at offset 24.
    // Bytes 13..23 carry junk that the path test must not look at.
    LnkBuilder& WidePath(const std::u16string& path) {
        const uint32_t cbItem = static_cast<uint32_t>(24 + 2 * (path.size() + 1));
        const size_t ib = StartItem(cbItem, 0x00);
        for (size_t n = 13; n < 24; ++n)
            m_bytes[ib + n] = 0xA5;
        for (size_t n = 0; n < path.size(); ++n) {
            m_bytes[ib + 24 + 2 * n] = static_cast<uint8_t>(path[n] & 0xFF);
            m_bytes[ib + 24 + 2 * n + 1] = static_cast<uint8_t>(path[n] >> 8);
        }
        return *this;
    }

    LnkBuilder& Raw(const std::vector<uint8_t>& bytes) {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }

    LnkBuilder& End() { return Raw({0x00, 0x00}); }

    // Offset at which the next item will start.
    uint32_t Offset() const { return static_cast<uint32_t>(m_bytes.size()); }

    std::vector<uint8_t> Build() const { return m_bytes; }

private:
    // Items of 1 or 2 bytes have no type byte of their own: tests write them with Raw.
    size_t StartItem(uint32_t cbItem, uint8_t bType) {
        const size_t ib = m_bytes.size();
        m_bytes.resize(ib + (cbItem < 3 ? 3 : cbItem), 0x00);
        m_bytes[ib] = static_cast<uint8_t>(cbItem & 0xFF);
        m_bytes[ib + 1] = static_cast<uint8_t>(cbItem >> 8);
        m_bytes[ib + 2] = bType;
        return ib;
    }

    std::vector<uint8_t> m_bytes;
};
