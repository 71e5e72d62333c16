#!/usr/bin/env bash
# Publishing speed of vestra-publish beside xz compressing the same data in the same run.
#
# Data: BENCH_PUBLISH_MIB (default 2048) MiB of game-like files, 256 MiB each, made of 4 MiB
# stretches of noise (already compressed assets, 40%), text (30%), sparse data (15%) and base64
# text (15%), the same bytes on every run; version 2 has bytes inserted into every file.
# Figures:
#   publish, LZMA       vestra-publish package (LZMA level 6, the default) into an empty store:
#                       MB/s of input, cores busy ((user + system) / wall), MB per core-second of
#                       processor time (the figure a busy neighbour disturbs least), peak memory,
#                       store size
#   xz -T2 -6           the same files through xz's multithreaded .xz encoder (level 6): MB/s, size
#   publish, probed     the same with --fast-incompressible (noisy chunks stored without packing)
#   publish version 2   the next version into the first store: reuse of unchanged chunks, the bytes a
#                       client updating from version 1 downloads
#
# Usage: BUILD_DIR=<Release build> bench/bench_publish.sh   (scripts/run-benchmarks.sh sets it)
# The data are kept in $VESTRA_BENCH_CACHE (default <tmp>/vestra-bench-publish) between runs.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build-bench}"
publish="$build/bin/vestra-publish"
[ -x "$publish" ] || { echo "bench_publish: $publish is missing; build first" >&2; exit 1; }
mib="${BENCH_PUBLISH_MIB:-2048}"
files=$(( (mib + 255) / 256 ))
cache="${VESTRA_BENCH_CACHE:-${TMPDIR:-/tmp}/vestra-bench-publish}"
data="$cache/data-$mib"
MiB=1048576

noise() { { openssl enc -aes-128-ctr -nosalt -K "$(printf '%032x' "$1")" -iv 0 -in /dev/zero 2>/dev/null || true; } | head -c "$2"; }
text() { { seq -f "entry %g of $1: the dragon guards the quest map beyond the vestra gate" 1 100000000 || true; } | head -c "$2"; }
base64text() { { noise "$1" "$2" | base64 -w 76 || true; } | head -c "$2"; }
sparse() { head -c $(( $2 - 65536 )) /dev/zero; noise "$1" 65536; }
stretch() { # seed: 4 MiB of a kind chosen by the seed
  local kind=$(( ($1 * 2654435761) % 20 ))
  if [ $kind -lt 8 ]; then noise "$1" $((4 * MiB))
  elif [ $kind -lt 14 ]; then text "$1" $((4 * MiB))
  elif [ $kind -lt 17 ]; then sparse "$1" $((4 * MiB))
  else base64text "$1" $((4 * MiB)); fi
}
make_data() {
  local v f s
  rm -rf "$data"
  mkdir -p "$data/v1" "$data/v2"
  for ((f = 0; f < files; f++)); do
    for ((s = 0; s < 64; s++)); do stretch $(( f * 64 + s + 1 )); done > "$data/v1/pack$f.pak"
    # Version 2: 4 KiB inserted at a different place in every file.
    { head -c $(( (f * 37 % 200 + 20) * MiB )) "$data/v1/pack$f.pak"; text $((100000 + f)) 4096
      tail -c +$(( (f * 37 % 200 + 20) * MiB + 1 )) "$data/v1/pack$f.pak"; } > "$data/v2/pack$f.pak"
  done
  touch "$data/.complete"
}
[ -f "$data/.complete" ] || { echo "generating $mib MiB of data in $data ..."; make_data; }
bytes=$(cat "$data"/v1/*.pak | wc -c)

work="$(mktemp -d "${TMPDIR:-/tmp}/vestra-bench-publish-run.XXXXXX")"
trap 'rm -rf "$work"' EXIT
measure() { # label command...: runs it, prints "label: MB/s, cores, peak memory"
  local label="$1"; shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" > "$work/out" 2> "$work/err" || {
    cat "$work/err" >&2; return 1; }
  read -r wall user sys rss < "$work/time"
  awk -v l="$label" -v b="$bytes" -v w="$wall" -v u="$user" -v s="$sys" -v m="$rss" 'BEGIN {
    printf "%-22s %8.1f MB/s  %5.0f s wall  %4.2f cores busy  %6.1f MB per core-second  %6.0f MiB peak memory\n",
      l, b / 1e6 / w, w, (u + s) / w, b / 1e6 / (u + s), m / 1024 }'
}
size_of() { du -sb "$1" | cut -f1; }
mb() { awk -v b="$1" 'BEGIN { printf "%.1f MB", b / 1e6 }'; }

echo "input: $files files, $(mb "$bytes"), $(nproc) cores"
measure "publish, LZMA" "$publish" package --store "$work/store" --input "$data/v1" --name bench --version 1 \
  --os linux
echo "                       store $(mb "$(size_of "$work/store/blobs")")"
measure "xz -T2 -6" sh -c "cat '$data'/v1/*.pak | xz -T2 -6 -c > '$work/reference.xz'"
echo "                       output $(mb "$(size_of "$work/reference.xz")")"
rm -f "$work/reference.xz"
if [ "${BENCH_PUBLISH_PROBED:-1}" = 1 ]; then
  measure "publish, probed" "$publish" package --store "$work/probed" --input "$data/v1" --name bench --version 1 \
    --os linux --fast-incompressible
  echo "                       store $(mb "$(size_of "$work/probed/blobs")")"
  rm -rf "$work/probed"
fi
measure "publish version 2" "$publish" package --store "$work/store" --input "$data/v2" --name bench --version 2 \
  --os linux
grep -E "blobs (stored|reused)|update from" "$work/out" | sed 's/^/                       /'
