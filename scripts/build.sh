#!/usr/bin/env bash
# Builds the host tree (build/host: inspection, lnkscan, unit tests, benchmarks) and the
# Windows tree (build/win: Drovik.dll, test programs, tools), after installing what is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh

jobs=$(nproc)
cmake -S . -B build/host -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${DROVIK_HOST_CMAKE_ARGS:-} >/dev/null
cmake --build build/host -j "$jobs"
cmake -S . -B build/win -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-clang.cmake" >/dev/null
cmake --build build/win -j "$jobs"
