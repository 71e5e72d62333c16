#!/usr/bin/env bash
# Builds optimised and runs every benchmark (or those named) beside its reference tool.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh bench
build="${VESTRA_BENCH_BUILD_DIR:-build-bench}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESTRA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
names=("$@")
# Every benchmark program, and every bench/bench_<name>.sh that drives a tool instead of a program.
[ ${#names[@]} -eq 0 ] && names=($( { (cd "$build/bin" && ls bench_* 2>/dev/null);
                                      (cd bench && ls bench_*.sh 2>/dev/null | sed 's/\.sh$//'); } | sort -u))
for b in "${names[@]}"; do
  echo "=== $b"
  if [ -f "bench/$b.sh" ]; then BUILD_DIR="$build" bash "bench/$b.sh"; else "$build/bin/$b"; fi
done
