// The version Drovik.dll carries in its version block, and lnkscan prints with --version.
#pragma once

#define DROVIK_VERSION_MAJOR 0
#define DROVIK_VERSION_MINOR 0
#define DROVIK_VERSION_PATCH 5
#define DROVIK_VERSION_BUILD 0
#define DROVIK_VERSION_BINARY DROVIK_VERSION_MAJOR, DROVIK_VERSION_MINOR, DROVIK_VERSION_PATCH, DROVIK_VERSION_BUILD
// The version block's text form of the same four numbers.
#define DROVIK_VERSION_TEXT "0, 0, 5, 0"
