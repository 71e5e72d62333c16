#!/usr/bin/env bash
# Builds Qt for 64-bit Windows (qtbase only) from Debian's qtbase source package with mingw-w64
# and installs it into a cache directory outside the repository, named after the source version
# and a hash of the options below, so an unchanged build is reused. Prints the install prefix.
#
# Environment: VESTRA_CACHE_DIR (default /var/cache/vestra), VESTRA_JOBS (default 2).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cache="${VESTRA_CACHE_DIR:-/var/cache/vestra}"
jobs="${VESTRA_JOBS:-2}"
triplet=x86_64-w64-mingw32

# Only what the launcher, the demo client and the tests use: Core, Gui, Widgets, Network,
# Concurrent, Test and the Windows platform plugin. Debian's source lacks wintab.h, so no
# tablet events and no Direct2D. TLS goes through Windows' own schannel. FreeType is only
# there for the offscreen platform the unit tests run on.
options=(-opensource -confirm-license -release -shared -platform linux-g++ -xplatform win32-g++
         -nomake examples -nomake tests -no-compile-examples
         -no-opengl -no-icu -no-dbus -no-openssl -schannel -no-vulkan
         -no-feature-sql -no-feature-xml -no-feature-printer
         -no-feature-tabletevent -no-direct2d
         -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-harfbuzz -qt-freetype -no-fontconfig)
gcc_version="$(${triplet}-g++-posix -dumpversion)"
key="$(printf '%s\n' "${options[@]}" "gcc $gcc_version" | sha256sum | cut -c1-12)"

src_root="$cache/src/qtbase"
srcdir="$(bash "$here/../apt-source.sh" qtbase-opensource-src "$src_root")"
version="$(basename "$srcdir" | sed 's/^qtbase-opensource-src-//')"
prefix="$cache/qt5-win64-$version-$key"
# One build at a time into a prefix: a second caller waits and then finds it complete.
exec 9>"$prefix.lock"
flock 9
if [ -f "$prefix/.vestra-complete" ]; then
  echo "$prefix"
  exit 0
fi

work="$prefix.build"

configure_qt() {
  # Qt's mkspec prepends CROSS_COMPILE to "gcc", "g++", "ar", ...: point that prefix at the posix
  # compilers (the ones with std::thread) without touching the system's alternatives.
  for t in /usr/bin/${triplet}-*; do
    name="$(basename "$t")"
    case "$name" in *-posix | *-win32 | *-[0-9]*) continue ;; esac
    target="$t"
    [ -x "$t-posix" ] && target="$t-posix"
    printf '#!/bin/sh\nexec %s "$@"\n' "$target" >"$work/tools/$name"
    chmod +x "$work/tools/$name"
  done

  # Qt links Windows libraries by their documented names (-lSecur32, -lCrypt32, ...) while mingw
  # ships them in lower case: give the linker case aliases in a directory of our own.
  mingw_lib="/usr/$triplet/lib"
  grep -rhoE '\-l[A-Z][A-Za-z0-9_]+' --include='*.pro' --include='*.pri' --include='*.prf' \
    --include='*.json' --include='*.conf' "$srcdir" | sort -u | while read -r flag; do
    name="${flag#-l}"
    lower="$(echo "$name" | tr '[:upper:]' '[:lower:]')"
    if [ -f "$mingw_lib/lib$lower.a" ] && [ ! -e "$mingw_lib/lib$name.a" ]; then
      ln -sf "$mingw_lib/lib$lower.a" "$work/libs/lib$name.a"
    fi
  done

  cd "$work/qtbase"
  # Configure builds qmake first, with whatever make it finds: let that use the jobs as well.
  export MAKEFLAGS="-j$jobs"
  echo "build-qt: configuring Qt $version into $prefix" >&2
  "$srcdir/configure" -prefix "$prefix" "${options[@]}" \
    -device-option CROSS_COMPILE="$work/tools/${triplet}-" -L "$work/libs" >"$work/configure.log" 2>&1 || {
    tail -40 "$work/configure.log" >&2
    exit 1
  }
  touch "$work/.vestra-configured"
}

# A build that was interrupted after its configure step goes on where it stopped: make only
# redoes what is missing.
if [ -f "$work/.vestra-configured" ]; then
  echo "build-qt: resuming the build in $work" >&2
else
  rm -rf "$prefix" "$work"
  mkdir -p "$work/tools" "$work/libs" "$work/qtbase"
  configure_qt
fi

cd "$work/qtbase"
export MAKEFLAGS="-j$jobs"
echo "build-qt: building with $jobs jobs" >&2
make -j"$jobs" >>"$work/make.log" 2>&1 || {
  tail -60 "$work/make.log" >&2
  exit 1
}
make install >"$work/install.log" 2>&1 || {
  tail -40 "$work/install.log" >&2
  exit 1
}
# The installed libraries carry the alias directory in their .prl files; keep it with the prefix.
mkdir -p "$prefix/vestra-libs"
cp -a "$work/libs/." "$prefix/vestra-libs/"
touch "$prefix/.vestra-complete"
cd /
rm -rf "$work"
echo "$prefix"
