#!/usr/bin/env bash
# Usage: apt-source.sh PACKAGE DESTDIR
# Unpacks Debian's source package PACKAGE (with Debian's patches applied) into DESTDIR/<dir> and
# prints that directory. When apt knows no source entries, they are derived from the machine's own
# Debian binary entries into /etc/apt/sources.list.d/vestra-deb-src.sources (or .list), so that the
# source matches the installed packages. The one owner of those files: scripts/fetch-zpaq-source.sh
# and the Windows library builds (scripts/windows/) all come here.
set -euo pipefail
pkg="$1"
dest="$2"
SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo

have_source() { [ -n "$(apt-cache showsrc "$pkg" 2>/dev/null | head -1)" ]; }

add_source_entries() {
  local out=/etc/apt/sources.list.d/vestra-deb-src.sources
  local tmp
  tmp="$(mktemp)"
  # Only Debian's own archive: another repository may publish no sources, and one missing index
  # fails apt-get update.
  # deb822 files: every stanza of Types "deb" becomes the same stanza with "deb-src".
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] && [ "$f" != "$out" ] || continue
    awk 'BEGIN { RS=""; ORS="\n\n" }
         /(^|\n)Types:[^\n]*deb([ \t\n]|$)/ && !/deb-src/ && /(^|\n)URIs:[^\n]*\/debian/ {
           sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" >>"$tmp"
  done
  # One-line files.
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$f" ] && [ "$f" != "${out%.sources}.list" ] || continue
    sed -n '/\/debian/s/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$tmp.list"
  done 2>/dev/null || true
  if [ -s "$tmp" ]; then
    $SUDO install -m 644 "$tmp" "$out"
  fi
  if [ -s "$tmp.list" ]; then
    $SUDO install -m 644 "$tmp.list" /etc/apt/sources.list.d/vestra-deb-src.list
  fi
  rm -f "$tmp" "$tmp.list"
  echo "apt-source: added deb-src entries under /etc/apt/sources.list.d/vestra-deb-src.*" >&2
  $SUDO apt-get update -qq
}

if ! have_source; then
  add_source_entries
fi
if ! have_source; then
  echo "apt-source: no source package $pkg known to apt" >&2
  exit 1
fi
command -v dpkg-source >/dev/null || {
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends dpkg-dev >&2
}
mkdir -p "$dest"
cd "$dest"
# Newest version first; an entry whose files the mirror no longer has falls back to the next.
versions="$(apt-cache showsrc "$pkg" | sed -n 's/^Version: //p' | sort -Vru)"
for version in $versions; do
  upstream="${version#*:}"
  upstream="${upstream%-*}"
  upstream="${upstream%+dfsg*}"
  upstream="${upstream%~*}"
  dir="$(ls -d "$dest"/*-"$upstream"*/ 2>/dev/null | head -1 || true)"
  if [ -n "$dir" ] && [ -f "$dir/.vestra-unpacked" ]; then
    echo "${dir%/}"
    exit 0
  fi
  rm -rf "${dest:?}"/*
  if apt-get source -qq "$pkg=$version" >&2; then
    dir="$(ls -d "$dest"/*/ | head -1)"
    touch "$dir/.vestra-unpacked"
    echo "${dir%/}"
    exit 0
  fi
done
echo "apt-source: could not fetch any version of $pkg" >&2
exit 1
