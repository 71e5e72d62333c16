#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) and
# runs each for the given number of seconds (default 300), one after the other on one core.
# Findings land in fuzz/build/artifacts; the grown corpora stay in fuzz/build/corpus.
set -euo pipefail
cd "$(dirname "$0")"
seconds="${1:-300}"
build=build
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2
mkdir -p "$build/seeds" "$build/corpus" "$build/artifacts"
"$build/fuzz_seeds" "$build/seeds"
export ASAN_OPTIONS="${ASAN_OPTIONS:-allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/lsan.supp}"
status=0
for t in packedblob packedblob_roundtrip resolvepath packagedocument hints; do
  mkdir -p "$build/corpus/$t" "$build/seeds/$t"
  maxlen=4096
  [ "$t" = packedblob_roundtrip ] && maxlen=65536
  [ "$t" = packagedocument ] && maxlen=16384
  options="$ASAN_OPTIONS"
  # The suppression of Qt's own leak must see past Qt's frames, which have no frame pointers.
  [ "$t" = packagedocument ] && options="$options:fast_unwind_on_malloc=0"
  echo "=== fuzz_$t for ${seconds}s"
  ASAN_OPTIONS="$options" "$build/fuzz_$t" "$build/corpus/$t" "$build/seeds/$t" \
    -max_total_time="$seconds" -max_len="$maxlen" -timeout=20 -rss_limit_mb=2048 -malloc_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" 2>&1 | tail -n 25 || status=1
done
# The survey's system file readers start from an empty corpus: every input is some tree.
mkdir -p "$build/corpus/systemtree"
echo "=== fuzz_systemtree for ${seconds}s"
"$build/fuzz_systemtree" "$build/corpus/systemtree" \
  -max_total_time="$seconds" -max_len=4096 -timeout=20 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$build/artifacts/systemtree-" 2>&1 | tail -n 25 || status=1
exit $status
