#!/usr/bin/env bash
# Generates the demo's game content, the same bytes on every machine, into <dir>:
#   client-1.0/    about 290 MiB: large files of varied compressibility (noise like compressed
#                  textures and movies, text, base64, sparse data, a mix) and a few hundred small
#                  text files
#   client-1.1/    the next version: bytes inserted in the middle of one large file, data appended to
#                  another, small files changed, added and removed; everything else is shared
#   preview-1.1/   the preview variant: client 1.1 plus a preview file
# The client executable is not part of it: publish-demo.sh adds the built demo client.
# Nothing is done when <dir> already holds content made by this version of the script.
#
# Usage: generate-content.sh <dir>
set -euo pipefail
out="${1:?usage: generate-content.sh <dir>}"
stamp="$out/.generated-$(sha256sum "$0" | cut -c1-16)"
if [ -f "$stamp" ]; then
  exit 0
fi
for tool in openssl seq base64 head; do
  command -v "$tool" >/dev/null || { echo "generate-content: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
rm -rf "$out"
mkdir -p "$out"
MiB=1048576

# The endless producers below end by SIGPIPE when head has enough; that is their normal end.
# Noise: AES-CTR over zeros under a key made from the seed.
noise() { # seed bytes
  { openssl enc -aes-128-ctr -nosalt -K "$(printf '%032x' "$1")" -iv 0 -in /dev/zero 2>/dev/null || true; } |
    head -c "$2"
}
text() { # seed bytes
  { seq -f "line %g of part $1: the dragon guards the quest map beyond the vestra gate" 1 100000000 || true; } |
    head -c "$2"
}
base64text() { # seed bytes
  { noise "$1" "$2" | base64 -w 76 || true; } | head -c "$2"
}
sparse() { # seed bytes: 1 MiB blocks of zeros with 64 KiB of noise in each
  local blocks=$(( $2 / MiB )) i
  for ((i = 0; i < blocks; i++)); do
    head -c $((MiB - 65536)) /dev/zero
    noise $(( $1 * 1000 + i )) 65536
  done
}
# 16 MiB stretches of noise, text and sparse data in turn. Stretches longer than a chunk keep
# most chunks of one kind, so the publisher stores the noisy ones without trying to pack them;
# packing noise with LZMA takes long and gains nothing. (Base64 text, another slow kind to pack,
# has a small file of its own.)
mixed() { # seed bytes
  local piece=$((16 * MiB)) pieces=$(( $2 / (16 * MiB) )) i
  for ((i = 0; i < pieces; i++)); do
    case $((i % 3)) in
      0) noise $(( $1 * 100 + i )) $piece ;;
      1) text $(( $1 * 100 + i )) $piece ;;
      2) sparse $(( $1 * 100 + i )) $piece ;;
    esac
  done
}
small_files() { # dir seed count
  local i n
  for ((i = 0; i < $3; i++)); do
    n=$(( (i * 7919 + $2) % 20 + 1 ))
    mkdir -p "$1/scripts/zone$((i % 12))"
    text $(( $2 * 10000 + i )) $((n * 1024)) > "$1/scripts/zone$((i % 12))/script$i.lua"
  done
  mkdir -p "$1/config"
  for ((i = 0; i < 40; i++)); do
    text $(( $2 * 20000 + i )) $(( (i % 8 + 1) * 1024 )) > "$1/config/settings$i.ini"
  done
}

v1="$out/client-1.0"
mkdir -p "$v1/data" "$v1/movies"
mixed 1 $((96 * MiB)) > "$v1/data/world.pak"
noise 2 $((128 * MiB)) > "$v1/data/textures.pak"
base64text 3 $((8 * MiB)) > "$v1/data/sounds.pak"
sparse 4 $((32 * MiB)) > "$v1/data/terrain.pak"
noise 5 $((24 * MiB)) > "$v1/movies/intro.bik"
small_files "$v1" 6 260

# 1.1 shares everything it does not change; hard links keep the copy cheap.
v2="$out/client-1.1"
cp -al "$v1" "$v2"
rm "$v2/data/world.pak" "$v2/data/textures.pak"
{ head -c $((40 * MiB)) "$v1/data/world.pak"; text 7 65536; tail -c +$((40 * MiB + 1)) "$v1/data/world.pak"; } \
  > "$v2/data/world.pak"
{ cat "$v1/data/textures.pak"; noise 8 $((8 * MiB)); } > "$v2/data/textures.pak"
for i in 3 14 15 92 65; do
  rm "$v2/scripts/zone$((i % 12))/script$i.lua"
  text $((9000 + i)) 3000 > "$v2/scripts/zone$((i % 12))/script$i.lua"
done
for i in 1 2 3 4 5 6 7 8; do
  rm "$v2/scripts/zone$((i * 20 % 12))/script$((i * 20)).lua"
done
mkdir -p "$v2/scripts/events"
for i in 1 2 3 4 5 6; do
  text $((9100 + i)) 5000 > "$v2/scripts/events/winter$i.lua"
done
rm "$v2/config/settings0.ini"
text 9200 2048 > "$v2/config/settings0.ini"

pre="$out/preview-1.1"
cp -al "$v2" "$pre"
mixed 10 $((16 * MiB)) > "$pre/data/preview.pak"
text 9300 1024 > "$pre/config/preview.ini"

touch "$stamp"
echo "demo content generated in $out ($(du -sh --apparent-size "$v1" | cut -f1) per version)"
