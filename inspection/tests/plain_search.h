// The obvious search for the Control Panel identifier, a 16-byte compare at every offset:
// what the fast search must agree with.
#pragma once

#include <cstdint>
#include <cstring>

#include "inspection/control_panel_scan.h"

inline bool PlainSearch(const uint8_t* pb, uint32_t cb) {
    for (uint32_t ib = 0; ib + 16 <= cb; ++ib)
        if (std::memcmp(pb + ib, kControlPanelId, 16) == 0)
            return true;
    return false;
}
