#!/usr/bin/env bash
# Fetches the ZPAQ reference library (libzpaq.cpp, libzpaq.h) from Debian's source package "zpaq"
# into a cache outside the tracked tree; CMake builds it from there (VESTRA_ZPAQ_SOURCE_DIR).
# Debian ships libzpaq in no binary package. Where apt has no source entries, one is derived from
# the machine's Debian binary entries into /etc/apt/sources.list.d/vestra-deb-src.sources.
# Usage: scripts/fetch-zpaq-source.sh [target directory, default <repository>/.cache/zpaq]
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
target="${1:-$repo/.cache/zpaq}"
[ -f "$target/libzpaq.cpp" ] && [ -f "$target/libzpaq.h" ] && exit 0

SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
dpkg-query -W -f='${Status}' dpkg-dev 2>/dev/null | grep -q "install ok installed" || {
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends dpkg-dev
}

has_src() {
  grep -Eqs '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' /etc/apt/sources.list \
    /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources
}
if ! has_src; then
  out=/etc/apt/sources.list.d/vestra-deb-src.sources
  tmp="$(mktemp)"
  # deb822 stanzas of Debian's archive: the same stanza with Types deb-src.
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v RS= -v ORS='\n\n' '/URIs:[^\n]*\/debian/ && /Types:[^\n]*deb/ {
        gsub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" >> "$tmp"
  done
  # One-line entries: "deb [options] uri suite components" becomes a deb-src stanza line.
  : > "$tmp.list"
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    { grep -E '^[[:space:]]*deb[[:space:]].*/debian' "$f" || true; } |
      sed -E 's/^[[:space:]]*deb[[:space:]]/deb-src /' >> "$tmp.list"
  done
  if [ -s "$tmp.list" ]; then $SUDO cp "$tmp.list" /etc/apt/sources.list.d/vestra-deb-src.list; fi
  if [ -s "$tmp" ]; then $SUDO cp "$tmp" "$out"; fi
  rm -f "$tmp" "$tmp.list"
  has_src || { echo "fetch-zpaq-source: no Debian entry in apt's sources to derive a deb-src entry from" >&2; exit 1; }
  echo "fetch-zpaq-source: added deb-src entries under /etc/apt/sources.list.d/vestra-deb-src.*"
  $SUDO apt-get update -qq
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
(cd "$work" && apt-get source -qq zpaq >/dev/null 2>&1) || {
  $SUDO apt-get update -qq
  (cd "$work" && apt-get source -qq zpaq)
}
src="$(find "$work" -mindepth 2 -maxdepth 2 -name libzpaq.cpp -printf '%h\n' | head -n1)"
[ -n "$src" ] || { echo "fetch-zpaq-source: the zpaq source package holds no libzpaq.cpp" >&2; exit 1; }
mkdir -p "$target"
cp "$src/libzpaq.cpp" "$src/libzpaq.h" "$src/COPYING" "$target/"
echo "fetch-zpaq-source: libzpaq from $(basename "$src") in $target"
