#!/usr/bin/env bash
# start <prefix>: a Wine prefix for this test run (made once) and a wineserver that stays up.
# stop <prefix>: ends that wineserver and the Windows services it ran.
# Every process here gets /dev/null for its output: CTest waits for whatever holds a test's
# pipes, and a wineserver or a service started by a test would hold them for good.
set -euo pipefail
action="$1"
export WINEPREFIX="$2"
case "$action" in
start)
  wineserver -k </dev/null >/dev/null 2>&1 || true
  mkdir -p "$WINEPREFIX"
  # Returns once the server is up (it goes into the background by itself); -p keeps it up
  # between the many short test processes.
  wineserver -p </dev/null >/dev/null 2>&1
  # Starts the prefix's services now, with our /dev/null, rather than in the first test.
  if [ -f "$WINEPREFIX/system.reg" ]; then
    wineboot </dev/null >/dev/null 2>&1
  else
    wineboot -i </dev/null >/dev/null 2>&1
  fi
  ;;
stop)
  wineserver -k </dev/null >/dev/null 2>&1 || true
  ;;
esac
