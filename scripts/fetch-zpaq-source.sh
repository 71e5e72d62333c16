#!/usr/bin/env bash
# Fetches the ZPAQ reference library (libzpaq.cpp, libzpaq.h) from Debian's source package "zpaq"
# into a cache outside the tracked tree; CMake builds it from there (VESTRA_ZPAQ_SOURCE_DIR).
# Debian ships libzpaq in no binary package; scripts/apt-source.sh fetches the source package.
# Usage: scripts/fetch-zpaq-source.sh [target directory, default <repository>/.cache/zpaq]
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
target="${1:-$repo/.cache/zpaq}"
[ -f "$target/libzpaq.cpp" ] && [ -f "$target/libzpaq.h" ] && exit 0

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# apt downloads as its own unprivileged user, which must be able to write here.
chmod 755 "$work"
src="$(bash "$repo/scripts/apt-source.sh" zpaq "$work")"
[ -f "$src/libzpaq.cpp" ] || { echo "fetch-zpaq-source: the zpaq source package holds no libzpaq.cpp" >&2; exit 1; }
mkdir -p "$target"
cp "$src/libzpaq.cpp" "$src/libzpaq.h" "$src/COPYING" "$target/"
echo "fetch-zpaq-source: libzpaq from $(basename "$src") in $target"
