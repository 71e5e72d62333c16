#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the demo and the benchmarks use.
# Safe to run again: apt-get only fetches what is missing.
set -euo pipefail
what="${1:-all}"
pkgs=(build-essential cmake ninja-build pkg-config git
      qtbase5-dev qtbase5-dev-tools qttools5-dev qttools5-dev-tools
      zlib1g-dev liblzma-dev liblz-dev libssl-dev
      fonts-liberation xvfb xauth x11-utils imagemagick
      nginx-light curl xz-utils lzip openssl)
# scripts/telemetry-sink.py prints what the launcher sends.
pkgs+=(python3)
if [ "$what" = all ] || [ "$what" = tests ]; then
  pkgs+=(mingw-w64 g++-mingw-w64-x86-64-posix wine wine64 procps)
fi
if [ "$what" = bench ]; then
  pkgs+=(casync hyperfine clang libclang-rt-14-dev python3 time)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
