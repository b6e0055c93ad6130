// The words a blocked verdict is told in: the same in lnkscan's lines and in the DLL's events.
#pragma once

#include "inspection/link_inspection.h"

// Why the judgement that counted blocked.
enum class LinkWhy : uint8_t {
    OffsetOnNoItem,  // a re-rooting block's offset falls on no item
    FurtherItem,     // an item behind the judged one
    UnexpectedKind,  // the judged item is neither a path item nor an applet item
    NoPath,          // a path item too short to hold a path
    PathNotEnded,    // its path runs to the item's end without a NUL
    PathUntrusted,   // its path lies in no trusted folder
};

// The held path of a judged type-0 item: its form, and its length up to its NUL or its room.
struct HeldPathExtent {
    HeldPath path;
    uint32_t cch = 0;     // characters (bytes narrow, UTF-16 units wide) before the NUL
    bool bEnded = false;  // the NUL lies inside the item
};
HeldPathExtent HeldPathExtentOf(const uint8_t* pbItem, uint32_t cbAvail);

// pbItem: the judged item where the finding's offset points (unused for a finding without an
// item, nItem 0); form and bEnded: what its held path is, when the caller has taken it already.
LinkWhy WhyOf(const LinkFinding& finding, HeldPath::Form form, bool bPathEnded);
LinkWhy WhyOf(const LinkFinding& finding, const uint8_t* pbData);

// "path in no trusted folder", "item of an unexpected kind (type 0x2e)", ...: NUL-terminated.
struct WhyWords {
    char sz[48];
};
WhyWords WhyWordsOf(LinkWhy why, uint8_t bType);

// The way into the Control Panel as the words say it ("classic item", "junction folder").
const char* WayName(LinkWay way);
