#!/usr/bin/env bash
# start <prefix>: a fresh Wine prefix for this test run and a wineserver that stays up.
# stop <prefix>: ends that wineserver.
# The server's output is detached: CTest waits for every process that holds its pipes.
set -euo pipefail
action="$1"
export WINEPREFIX="$2"
case "$action" in
start)
  wineserver -k >/dev/null 2>&1 </dev/null || true
  mkdir -p "$WINEPREFIX"
  wineserver -p </dev/null >/dev/null 2>&1 &
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i </dev/null >/dev/null 2>&1
  fi
  ;;
stop)
  wineserver -k </dev/null >/dev/null 2>&1 || true
  ;;
esac
