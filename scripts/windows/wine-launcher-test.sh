#!/usr/bin/env bash
# The Windows launcher doing a player's whole job under Wine + Xvfb, against nginx on 127.0.0.1
# serving a store published for Windows by the Linux build's vestra-publish:
#   1. first launch: "VestraLauncher.exe --first-launch" installs the client, starts the Windows
#      demo client, sees its named file mapping and exits 0;
#   2. self-update: a newer launcher package is published; the running launcher installs it,
#      its executable in use moved aside to ".old", relaunches itself, and the relaunched one
#      removes the ".old" file.
#   3. with --screenshot FILE: the main window (--show-ui) captured from the Xvfb screen.
#
# Usage: wine-launcher-test.sh <linux-build> <windows-build> [--screenshot FILE]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
linux_build="$(cd "${1:?usage: wine-launcher-test.sh <linux-build> <windows-build>}" && pwd)"
windows_build="$(cd "${2:?windows build}" && pwd)"
shift 2
screenshot=""
while [ $# -gt 0 ]; do
  case "$1" in
    --screenshot) screenshot="$(realpath -m "$2")"; shift 2 ;;
    *) echo "wine-launcher-test: unknown option $1" >&2; exit 2 ;;
  esac
done
publish="$linux_build/bin/vestra-publish"
winbin="$windows_build/bin"
for f in "$publish" "$winbin/VestraLauncher.exe" "$winbin/vestra-democlient.exe" "$winbin/Qt5Core.dll"; do
  [ -e "$f" ] || { echo "wine-launcher-test: $f is missing; build first" >&2; exit 1; }
done
wine="$(command -v wine64 || echo /usr/lib/wine/wine64)"

work="$(mktemp -d "${TMPDIR:-/tmp}/vestra-wine-launcher.XXXXXX")"
export WINEPREFIX="$work/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe,winedbg.exe,mscoree,mshtml=d"
xvfb_pid=""
cleanup() {
  local status=$?
  wineserver -k </dev/null >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  demo_nginx_stop 2>/dev/null || true
  if [ "$status" -ne 0 ]; then
    # The log is named after the executable's whole file name: VestraLauncher.exe.log.
    echo "wine-launcher-test: failed; launcher log:" >&2
    tail -40 "$work"/launcher/VestraLauncher*.log >&2 2>/dev/null || true
    echo "wine-launcher-test: Wine's output:" >&2
    tail -20 "$work/wine.out" >&2 2>/dev/null || true
  fi
  # VESTRA_WINE_KEEP=1 leaves the store, the prefix and the installation for a look.
  [ "${VESTRA_WINE_KEEP:-0}" = 1 ] && echo "wine-launcher-test: kept $work" >&2 || rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

# Our own X server: a display number nobody uses, the server started by us and stopped by its pid.
for ((display = 90; display < 190; display++)); do
  [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ] || break
done
Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"
for ((i = 0; i < 100; i++)); do
  [ -e "/tmp/.X11-unix/X$display" ] && break
  sleep 0.1
done

mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
wineboot -i </dev/null >/dev/null 2>&1

# What a Windows release carries: the executable, the Qt and MinGW DLLs and Qt's plugins.
runtime_files() { # target-dir executable-name source-exe
  mkdir -p "$1"
  cp "$winbin"/*.dll "$1/"
  for d in platforms imageformats styles; do
    [ -d "$winbin/$d" ] && cp -r "$winbin/$d" "$1/"
  done
  cp "$3" "$1/$2"
}
content="$work/content"
runtime_files "$content/launcher" VestraLauncher.exe "$winbin/VestraLauncher.exe"
runtime_files "$content/client" VestraOnlineClient.exe "$winbin/vestra-democlient.exe"
echo "Vestra Online demo data" >"$content/client/data.txt"

store="$work/store"
common=(--store "$store" --os windows --architecture x86_64 --codec deflate --force)
"$publish" package "${common[@]}" --input "$content/launcher" --name launcher --version 0.0.12 \
  --executable VestraLauncher.exe >/dev/null
"$publish" package "${common[@]}" --input "$content/client" --name client --version 1.0 \
  --executable VestraOnlineClient.exe --parameter=--world=vestra --generation second \
  --variant regular >/dev/null

source "$here/../demo/nginx-functions.sh"
mkdir -p "$work/extras"
echo "[]" >"$work/extras/hints.json"
demo_nginx_start "$store" "$work/extras"
base="http://127.0.0.1:$DEMO_NGINX_PORT"
write_config() {
  cat >"$work/template.json" <<JSON
{
    "launcher": {"name": "Vestra Online Launcher", "store": "launcher"},
    "packages": [{"name": "Vestra Online", "directoryname": "VestraOnline", "store": "client",
                  "installautomatically": true}],
    "hints": "$base/demo/hints.json",
    "showpackagenames": true
}
JSON
  "$publish" config --store "$store" --template "$work/template.json" >/dev/null
}
write_config

app="$work/launcher"
runtime_files "$app" VestraLauncher.exe "$winbin/VestraLauncher.exe"
cat >"$app/launchersettings.ini" <<INI
[URLS]
launcherConfiguration=$base/qlnmetadata.json
cdnDiagnosticsTrace=$base/cdn-cgi/trace
appendNocacheToPackageUrls=false

[DIRECTORIES]
packages=packages
settingsTarget=VestraOnlineClient_Data/Data/Settings

[FILES]
packageFile=package.json
partialPackageFile=partial-package.json
assetFile=assets.json
accountGroupFile=accountgroup.json

[TIMING]
waitNotificationTimeout=500
downloadErrorTimeout=20000
clientStartTimeout=60000
INI
[ -f "$winbin/launcher.en.qm" ] && cp "$winbin/launcher.en.qm" "$app/"

run_launcher() { # seconds args...
  local seconds="$1"
  shift
  # A dialog would wait for a click nobody makes: its title and text go to the log instead.
  (cd "$app" && VESTRA_TEST_DIALOGS=log timeout "$seconds" "$wine" "$app/VestraLauncher.exe" "$@" \
    </dev/null >>"$work/wine.out" 2>&1)
}

echo "== first launch"
export VESTRA_DEMOCLIENT_LOG="$work/democlient.log"
status=0
run_launcher "${VESTRA_WINE_LAUNCH_SECONDS:-300}" --first-launch || status=$?
[ "$status" -eq 0 ] || { echo "wine-launcher-test: launcher ended with $status" >&2; exit 1; }
[ -f "$app/packages/VestraOnline/package.json" ] || { echo "wine-launcher-test: no full marker" >&2; exit 1; }
cmp "$content/client/data.txt" "$app/packages/VestraOnline/data.txt"
grep -q -- "--world=vestra" "$VESTRA_DEMOCLIENT_LOG" || {
  echo "wine-launcher-test: the demo client did not report its start" >&2
  exit 1
}
echo "first launch: client installed and started, launcher ended with 0"
# The demo client runs on; end it and everything else in the prefix before the next step.
restart_wine() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  wineserver -p </dev/null >/dev/null 2>&1
}
restart_wine

if [ -n "$screenshot" ]; then
  echo "== main window"
  (cd "$app" && "$wine" "$app/VestraLauncher.exe" --show-ui </dev/null >>"$work/wine.out" 2>&1) &
  shown=0
  for ((i = 0; i < 600; i++)); do
    if xwininfo -root -tree 2>/dev/null | grep -q '"Vestra Online'; then
      shown=1
      break
    fi
    sleep 0.2
  done
  [ "$shown" = 1 ] || { echo "wine-launcher-test: the main window did not appear" >&2; exit 1; }
  # The window is mapped before Qt has painted it; wait until the picture stops changing.
  previous=""
  for ((i = 0; i < 50; i++)); do
    import -window root "$work/screen.png" 2>/dev/null
    sum="$(md5sum <"$work/screen.png")"
    [ "$sum" = "$previous" ] && break
    previous="$sum"
    sleep 0.5
  done
  id="$(xwininfo -root -tree | grep '"Vestra Online' | head -1 | awk '{print $1}')"
  mkdir -p "$(dirname "$screenshot")"
  import -window "$id" "$screenshot" 2>/dev/null || cp "$work/screen.png" "$screenshot"
  echo "screenshot: $screenshot"
  restart_wine
fi

echo "== self-update"
# A newer launcher: the same program with a different executable file (bytes after the image
# are ignored by the loader), so the running one must be moved aside.
cp "$content/launcher/VestraLauncher.exe" "$work/newer.exe"
printf 'vestra 0.0.13' >>"$work/newer.exe"
cp "$work/newer.exe" "$content/launcher/VestraLauncher.exe"
"$publish" package "${common[@]}" --input "$content/launcher" --name launcher --version 0.0.13 \
  --executable VestraLauncher.exe >/dev/null
write_config
status=0
run_launcher "${VESTRA_WINE_LAUNCH_SECONDS:-300}" --first-launch || status=$?
[ "$status" -eq 0 ] || { echo "wine-launcher-test: updating launcher ended with $status" >&2; exit 1; }
cmp "$work/newer.exe" "$app/VestraLauncher.exe"
# The relaunched launcher runs on its own and removes the ".old" file at its start.
for ((i = 0; i < 600; i++)); do
  [ -e "$app/VestraLauncher.exe.old" ] || break
  sleep 0.2
done
[ ! -e "$app/VestraLauncher.exe.old" ] || { echo "wine-launcher-test: VestraLauncher.exe.old is left" >&2; exit 1; }
echo "self-update: executable replaced, relaunched, .old removed"
echo "wine-launcher-test: passed"
