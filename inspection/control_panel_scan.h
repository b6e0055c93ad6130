// The search for the Control Panel's class identifiers inside an item.
// Internal to the inspection; its tests and the fuzzer check it against a plain search.
#pragma once

#include <cstdint>

// CLSID_ControlPanel {21EC2020-3AEA-1069-A2DD-08002B30309D} as a GUID record stores it.
inline constexpr uint8_t kControlPanelId[16] = {0x20, 0x20, 0xEC, 0x21, 0xEA, 0x3A, 0x69, 0x10,
                                                0xA2, 0xDD, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D};
// The Control Panel's category view {26EE0668-A00A-44D7-9371-BEB064C98683}, the way into the
// Control Panel that Windows Vista and later use.
inline constexpr uint8_t kControlPanelCategoryId[16] = {0x68, 0x06, 0xEE, 0x26, 0x0A, 0xA0, 0xD7, 0x44,
                                                        0x93, 0x71, 0xBE, 0xB0, 0x64, 0xC9, 0x86, 0x83};

// Does any 16-byte window of the cb bytes at pb equal the identifier?
// Linear on every input, and they never read outside the cb bytes.
bool HoldsControlPanelId(const uint8_t* pb, uint32_t cb);
bool HoldsControlPanelCategoryId(const uint8_t* pb, uint32_t cb);

// The identifiers as text, braces included, the way a junction folder's name ends in them
// ("x.{21EC2020-3AEA-1069-A2DD-08002B30309D}"): the shell opens such a file-system folder as
// the class it names.
inline constexpr char kControlPanelIdText[] = "{21EC2020-3AEA-1069-A2DD-08002B30309D}";
inline constexpr char kControlPanelCategoryIdText[] = "{26EE0668-A00A-44D7-9371-BEB064C98683}";
inline constexpr uint32_t kcchIdText = sizeof(kControlPanelIdText) - 1;

// Do the cb bytes at pb hold a name whose extension is either identifier's text: the text,
// ASCII letters in either case, right behind a '.' and followed by a NUL or by the end of the
// bytes (a name that runs to the item's end is read on by the shell), as 8-bit characters or as
// UTF-16LE at any byte offset? The text elsewhere in a name ("{21EC2020-...} notes",
// "x.{21EC2020-...}.old") is an ordinary folder's. Linear on every input; never reads outside
// the cb bytes.
bool HoldsControlPanelIdExtension(const uint8_t* pb, uint32_t cb);
