// Resource identifiers of Drovik.dll, shared by the resource script and the C++ code.
#pragma once

#define IDS_PROJNAME 100
#define IDR_REGISTRY_SCRIPT 101
#define IDR_BLOCKED_ICON_SMALL 206
#define IDR_BLOCKED_ICON_LARGE 209
