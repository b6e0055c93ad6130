#!/usr/bin/env bash
# Builds the host tree (build/host: inspection, lnkscan, unit tests, benchmarks), the
# Windows tree (build/win: Drovik.dll, test programs, tools) and the 32-bit Windows tree
# (build/win32: the 32-bit Drovik.dll and its tests), after installing what is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
[ "${DROVIK_SETUP_DONE:-0}" = 1 ] || bash scripts/setup.sh

jobs=$(nproc)
# The trees are the presets of CMakePresets.json. Warnings are errors in the project's own
# code (DROVIK_WERROR=OFF to look past one locally).
werror="-DDROVIK_WERROR=${DROVIK_WERROR:-ON}"
cmake --preset host "$werror" ${DROVIK_HOST_CMAKE_ARGS:-} >/dev/null
cmake --build build/host -j "$jobs"
# The 32-bit companion DLL that 32-bit programs load, with its tests (build/win32); first,
# since the 64-bit tree's package carries it.
cmake --preset win32 "$werror" >/dev/null
cmake --build build/win32 -j "$jobs"
cmake --preset win "$werror" >/dev/null
cmake --build build/win -j "$jobs"
# The walk's fuzz target: host clang with the sanitizers, in a tree of its own.
cmake --preset fuzz "$werror" >/dev/null
cmake --build build/fuzz -j "$jobs" --target fuzz_link_data
