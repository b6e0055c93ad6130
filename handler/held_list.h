// The look at what the previous handler loaded: the item-identifier list it holds and will act on.
#pragma once

#include <unknwn.h>

#include "handler/events.h"
#include "platform/link_file.h"

// Asks the previous handler for IShellLinkW (else IShellLinkA), takes the list that GetIDList
// gives, judges it with the walk of a shortcut file and frees it. Harmless when the handler
// answers neither interface or gives no list. The trusted folders come from source (Load's
// own, shared with its first look), or from the system. pFirst: what Load's first look read,
// or null: a held list with the bytes of a list that look walked on its own is not walked again.
// pBlocked (if given): on Blocked, what was judged, taken while the list is there.
LinkVerdict JudgeHeldList(IUnknown* pOld, const TrustedFolderSource& source, const FirstLook* pFirst = nullptr,
                          BlockedItem* pBlocked = nullptr) noexcept;
LinkVerdict JudgeHeldList(IUnknown* pOld) noexcept;
