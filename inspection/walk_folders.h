// The trusted folders as one inspection sees them. Internal to the inspection.
#pragma once

#include "inspection/link_inspection.h"

// One inspection's folders: each form asked at most once, kept only in the inspection's stack
// frame (FolderSetOnce), whichever list needs them first.
using WalkFolders = FolderSetOnce;

// IsTrustedPath with the walk's folders.
bool IsTrustedPath(const uint8_t* pbItem, uint32_t cbAvail, WalkFolders& folders);
