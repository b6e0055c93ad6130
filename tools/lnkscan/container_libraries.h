// libarchive and libudfread, loaded by the reader process rather than by lnkscan at its start:
// with what they bring (libxml2, ICU, the compressions) they would cost every run, most of
// which meet no container, a few milliseconds of loading. The readers call them by their own
// names, as if linked.
#pragma once

#include <string>

// Loads both once (later calls answer the same); false with the loader's words in error when
// either or one of their functions cannot be found.
bool LoadContainerLibraries(std::string& error);
