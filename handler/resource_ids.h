// Resource identifiers of the module that the handler uses.
#pragma once

#if __has_include("res/resource.h")
#include "res/resource.h"
#endif

#ifndef IDR_REGISTRY_SCRIPT
#define IDR_REGISTRY_SCRIPT 101
#endif
#ifndef IDR_BLOCKED_ICON_SMALL
#define IDR_BLOCKED_ICON_SMALL 206
#endif
#ifndef IDR_BLOCKED_ICON_LARGE
#define IDR_BLOCKED_ICON_LARGE 209
#endif
