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
cd "$root"
# The whole launcher for Windows under Wine (VESTRA_WINDOWS_LAUNCHER=0 skips it): a machine's first
# run builds Qt and the libraries for Windows from Debian's sources into /var/cache/vestra, about
# 35 minutes of two idle cores; later runs reuse them.
if [ "${VESTRA_WINDOWS_LAUNCHER:-1}" = 1 ]; then
  VESTRA_LINUX_BUILD_DIR="$build" bash scripts/run-windows-launcher-tests.sh
fi
# The unit tests again, under the address and undefined-behaviour sanitizers.
bash "$root/scripts/run-sanitizer-tests.sh"
