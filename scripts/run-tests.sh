#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
bash scripts/install-deps.sh tests
build="${VESTRA_BUILD_DIR:-build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$(nproc)"
if [ -f cmake/mingw-w64.cmake ]; then
  bash scripts/run-windows-tests.sh
fi
cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" --timeout 600
# The unit tests again, under the address and undefined-behaviour sanitizers.
bash "$root/scripts/run-sanitizer-tests.sh"
