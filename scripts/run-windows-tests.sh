#!/usr/bin/env bash
# Builds the platform layer and its tests for Windows with mingw-w64 and runs them under Wine.
# The Wine prefix lives in the build directory and is made once (a CTest setup fixture).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${VESTRA_WINDOWS_BUILD_DIR:-build-windows}"
jobs="${VESTRA_JOBS:-2}"
for tool in x86_64-w64-mingw32-g++-posix wineserver wineboot; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "run-windows-tests: $tool is missing; run scripts/install-deps.sh tests" >&2
    exit 1
  fi
done
cmake -S tests/platform -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j"$jobs"
cd "$build"
ctest --output-on-failure -j"$jobs" --timeout 300
