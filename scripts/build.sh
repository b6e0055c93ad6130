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
# The walk's fuzz target: host clang with the sanitizers, in a tree of its own.
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDROVIK_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build/fuzz -j "$jobs" --target fuzz_link_data
