// The obvious search for an identifier, a 16-byte compare at every offset: what the fast
// searches must agree with.
#pragma once

#include <cstdint>
#include <cstring>

#include "inspection/control_panel_scan.h"

inline bool PlainSearch(const uint8_t* pb, uint32_t cb, const uint8_t (&id)[16] = kControlPanelId) {
    for (uint32_t ib = 0; ib + 16 <= cb; ++ib)
        if (std::memcmp(pb + ib, id, 16) == 0)
            return true;
    return false;
}
