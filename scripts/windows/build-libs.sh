#!/usr/bin/env bash
# Builds the launcher's compression and hashing libraries for 64-bit Windows as static
# libraries from Debian's source packages (liblzma from xz-utils, lzlib, OpenSSL's libcrypto)
# into a cache directory outside the repository, reused when present. zlib comes from Debian's
# libz-mingw-w64-dev. Prints the install prefix.
#
# Environment: VESTRA_CACHE_DIR (default /var/cache/vestra), VESTRA_JOBS (default 2).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cache="${VESTRA_CACHE_DIR:-/var/cache/vestra}"
jobs="${VESTRA_JOBS:-2}"
triplet=x86_64-w64-mingw32
cc="${triplet}-gcc-posix"

xz="$(bash "$here/../apt-source.sh" xz-utils "$cache/src/xz-utils")"
lz="$(bash "$here/../apt-source.sh" lzlib "$cache/src/lzlib")"
ssl="$(bash "$here/../apt-source.sh" openssl "$cache/src/openssl")"
key="$(printf '%s\n' "$(basename "$xz")" "$(basename "$lz")" "$(basename "$ssl")" \
  "$($cc -dumpversion)" "$(sha256sum <"$0")" | sha256sum | cut -c1-12)"
prefix="$cache/mingw-libs-$key"
if [ -f "$prefix/.vestra-complete" ]; then
  echo "$prefix"
  exit 0
fi
work="$prefix.build"
rm -rf "$prefix" "$work"
mkdir -p "$work" "$prefix/include" "$prefix/lib"
log="$work/build.log"
fail() {
  tail -40 "$log" >&2
  exit 1
}

echo "build-libs: liblzma" >&2
mkdir -p "$work/xz" && cd "$work/xz"
{
  "$xz/configure" --host="$triplet" CC="$cc" --prefix="$prefix" --disable-shared --enable-static \
    --disable-xz --disable-xzdec --disable-lzmadec --disable-lzmainfo --disable-lzma-links \
    --disable-scripts --disable-doc --disable-nls
  make -j"$jobs" -C src/liblzma
  make -C src/liblzma install
} >"$log" 2>&1 || fail

echo "build-libs: lzlib" >&2
cp -a "$lz" "$work/lzlib" && cd "$work/lzlib"
{
  ./configure CC="$cc" AR="${triplet}-ar" CFLAGS="-O2" --prefix="$prefix"
  make -j"$jobs" liblz.a
  install -m 644 lzlib.h "$prefix/include/"
  install -m 644 liblz.a "$prefix/lib/"
} >"$log" 2>&1 || fail

echo "build-libs: libcrypto" >&2
cp -a "$ssl" "$work/openssl" && cd "$work/openssl"
{
  # Only the library; its algorithms are built in rather than loaded as modules at run time.
  ./Configure mingw64 no-shared no-module no-legacy no-engine no-tests \
    no-ui-console --cross-compile-prefix="${triplet}-" CC=gcc-posix --prefix="$prefix" \
    --libdir=lib
  make -j"$jobs" build_libs
  make install_dev
} >"$log" 2>&1 || fail

touch "$prefix/.vestra-complete"
cd /
rm -rf "$work"
echo "$prefix"
