// The look at what the previous handler loaded: the item-identifier list it holds and will act on.
#pragma once

#include <unknwn.h>

#include "inspection/link_inspection.h"

// Asks the previous handler for IShellLinkW (else IShellLinkA), takes the list that GetIDList
// gives, judges it with the walk of a shortcut file and frees it. Harmless when the handler
// answers neither interface or gives no list. The trusted folders come from source (Load's
// own, shared with its first look), or from the system.
LinkVerdict JudgeHeldList(IUnknown* pOld, const TrustedFolderSource& source) noexcept;
LinkVerdict JudgeHeldList(IUnknown* pOld) noexcept;
