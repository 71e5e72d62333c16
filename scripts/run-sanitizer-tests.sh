#!/usr/bin/env bash
# Builds the unit tests (tests/tst_*.cpp) with AddressSanitizer and UndefinedBehaviorSanitizer in
# a build directory of their own and runs them. Any report ends the test with a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${VESTRA_SANITIZER_BUILD_DIR:-build-sanitize}"
jobs="${VESTRA_JOBS:-$(nproc)}"
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
# Debug keeps the assertions; -O1 keeps the hashing and chunking tests inside their time limits.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DCMAKE_C_FLAGS_DEBUG="-g -O1" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
mapfile -t targets < <(for t in tests/tst_*.cpp; do basename "$t" .cpp; done)
# The about box test reads the compiled translation beside the programs.
cmake --build "$build" -j"$jobs" --target "${targets[@]}" vestra_translations
regex="^($(IFS='|'; echo "${targets[*]}"))\$"
cd "$build"
# Qt's own allocations live until exit and are not ours to report.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$jobs" --timeout 900 -R "$regex"
