// The version Drovik.dll carries in its version block, and lnkscan prints with --version:
// A.B.C.0. A and B are set here by hand; C is the number of commits in the history of the
// sources built, which cmake/DrovikVersion.cmake writes into drovik_build_version.h with
// the fourth field and the version block's text form.
#pragma once

#define DROVIK_VERSION_MAJOR 0
#define DROVIK_VERSION_MINOR 0
#include "drovik_build_version.h"
#define DROVIK_VERSION_BINARY DROVIK_VERSION_MAJOR, DROVIK_VERSION_MINOR, DROVIK_VERSION_PATCH, DROVIK_VERSION_BUILD
