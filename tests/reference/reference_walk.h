// A second, deliberately plain judgement of shortcut data, written without looking at the
// production walk and sharing none of its code. It exists only so the tests can run both over
// the same inputs and catch any place where they part ways. Slow is fine here; obvious is not
// negotiable: every byte is fetched through one bounds-checked accessor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace reference {

// The six trusted folders, entry 1..6 at index 0..5; an empty optional is an absent entry.
struct Folders {
    std::optional<std::string> narrow[6];
    std::optional<std::u16string> wide[6];
};

// How the walk came into the Control Panel before the judgement that counted.
enum class Way {
    None,
    ClassicItem,
    CategoryItem,
    RootItem,
    SpecialFolderBlock,
    KnownFolderBlock,
    JunctionFolder,
    JunctionClass,
    ControlPanelItem
};

// The places of the rule a walk went through, one bit each, so that a test can see that its
// inputs reach every one of them.
enum Case : uint32_t {
    kCategoryPassedOver = 1u << 0,       // a category item directly behind an anchor, passed over
    kSecondCategoryJudged = 1u << 1,     // a second one there, judged
    kClassItemAnchor = 1u << 2,          // a 20-byte class item there naming the Control Panel: an anchor
    kOtherClassItemJudged = 1u << 3,     // a type-0x2E/0x1F item of another size there, judged
    kJunctionNarrow = 1u << 4,           // a junction folder anchor by its 8-bit name
    kJunctionWide = 1u << 5,             // by its UTF-16 name
    kJunctionJudged = 1u << 6,           // a junction folder directly behind an anchor, judged
    kBlockBehindCategory = 1u << 7,      // a re-rooting block at the item behind a passed category item
    kNamespaceChildEnds = 1u << 8,       // a 20-byte class item there naming a namespace child: the run ends
    kClassItemJudged = 1u << 9,          // a 20-byte class item there naming anything else, judged
    kControlPanelItemAnchor = 1u << 10,  // a judged 30-byte type-0x71 item naming the Control Panel
    kControlPanelItemEnds = 1u << 11,    // one naming another folder: the run ends
    kNameNotExtension = 1u << 12,        // the identifier's text in a name, but not as its extension
    kJunctionByClass = 1u << 13,         // a junction folder anchor by the class's 16 bytes
    kDelegateJunction = 1u << 14,        // a type-0x74 delegate item as a junction folder anchor
};

struct Outcome {
    bool bBlocked = false;
    // The judgement that set the final verdict to Blocked (meaningful only when bBlocked).
    // nItem 0: a re-rooting block whose offset falls on no item; ibItem is where it points.
    uint32_t nItem = 0;
    int type = -1;  // -1: the type byte lies past the data (or its list)
    uint32_t ibItem = 0;
    uint32_t cbAvail = 0;
    Way way = Way::None;
    bool bAlternateList = false;
    // How often the walk had to ask for the folders, per form: 1 once any path of that form
    // was tested, since they are kept for the rest of the walk.
    uint32_t nNarrowAsks = 0;
    uint32_t nWideAsks = 0;
    uint32_t cases = 0;  // Case bits, over both lists
};

// Does the path in this item (exactly its available bytes) begin with a trusted folder?
// *pForm, when given, receives 'n' or 'w' for the form whose folders were consulted, or 0 when
// the item is too short to hold a path and no folder was needed.
bool IsTrusted(const std::vector<uint8_t>& item, const Folders& folders, char* pForm = nullptr);

// The whole judgement of the data as read from the file: the main list (re-rooted where the
// extra data says so) and the extra data's alternate list.
Outcome Walk(const std::vector<uint8_t>& data, const Folders& folders);

}  // namespace reference
