// The search for the Control Panel class identifier inside a type-0x2E item.
// Internal to the inspection; its tests and the fuzzer check it against a plain search.
#pragma once

#include <cstdint>

// CLSID_ControlPanel {21EC2020-3AEA-1069-A2DD-08002B30309D} as a GUID record stores it.
inline constexpr uint8_t kControlPanelId[16] = {0x20, 0x20, 0xEC, 0x21, 0xEA, 0x3A, 0x69, 0x10,
                                                0xA2, 0xDD, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D};

// Does any 16-byte window of the cb bytes at pb equal the identifier?
// Linear on every input, and it never reads outside the cb bytes.
bool HoldsControlPanelId(const uint8_t* pb, uint32_t cb);
