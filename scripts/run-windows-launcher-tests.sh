#!/usr/bin/env bash
# Cross-builds the whole launcher, the demo client and the unit tests for 64-bit Windows and
# runs the tests under Wine. Qt (qtbase) and the compression and hashing libraries are built
# from Debian's source packages once and kept in a cache outside the repository
# (VESTRA_CACHE_DIR, default /var/cache/vestra); the first run takes the better part of an hour.
#
# Environment: VESTRA_WINDOWS_LAUNCHER_BUILD_DIR (default build-win64), VESTRA_JOBS (default 2),
# VESTRA_WINDOWS_BUILD_ONLY=1 to build without running the tests, VESTRA_LINUX_BUILD_DIR (default
# build): a Linux build whose bin/vestra-publish publishes the store for the launcher's process
# test under Wine (scripts/windows/wine-launcher-test.sh); without it that test is left out.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${VESTRA_WINDOWS_LAUNCHER_BUILD_DIR:-build-win64}"
jobs="${VESTRA_JOBS:-2}"
for tool in x86_64-w64-mingw32-g++-posix wineserver wineboot dpkg-source make perl; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "run-windows-launcher-tests: $tool is missing; run scripts/install-deps.sh tests" >&2
    exit 1
  fi
done
start=$(date +%s)
qt="$(nice -n 19 bash scripts/windows/build-qt.sh)"
libs="$(nice -n 19 bash scripts/windows/build-libs.sh)"
echo "run-windows-launcher-tests: Qt in $qt, libraries in $libs ($(( $(date +%s) - start )) s)"
launcher=()
[ -n "${CCACHE_DIR:-}" ] && command -v ccache >/dev/null && \
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
linux_build="${VESTRA_LINUX_BUILD_DIR:-build}"
process_test=(-DVESTRA_LINUX_BUILD_DIR=)
if [ -x "$linux_build/bin/vestra-publish" ]; then
  process_test=(-DVESTRA_LINUX_BUILD_DIR="$(cd "$linux_build" && pwd)")
else
  echo "run-windows-launcher-tests: no $linux_build/bin/vestra-publish; the process test is left out" >&2
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${process_test[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" \
  -DVESTRA_WINDOWS_PREFIXES="$qt;$libs" -DVESTRA_BUILD_BENCH=OFF "${launcher[@]}"
nice -n 10 cmake --build "$build" -j"$jobs"
echo "run-windows-launcher-tests: built in $(( $(date +%s) - start )) s"
[ "${VESTRA_WINDOWS_BUILD_ONLY:-0}" = 1 ] && exit 0
cd "$build"
ctest --output-on-failure -j"$jobs" --timeout 600
echo "run-windows-launcher-tests: done in $(( $(date +%s) - start )) s"
