#!/usr/bin/env bash
# Runs the launcher against a demo CDN on this machine:
#  1. generates the demo content when missing and publishes it with vestra-publish into the store
#     (publish-demo.sh; blobs already there are reused, so later runs take seconds);
#  2. serves the store from nginx on 127.0.0.1 on a free port (nginx-functions.sh) and writes the
#     main configuration for that address;
#  3. writes launchersettings.ini beside the built launcher, pointing at it;
#  4. starts the launcher (under xvfb-run -a when there is no DISPLAY), waits until it ends and
#     stops the server.
#
# Usage: run-demo.sh <builddir> [options] [-- launcher arguments]
#   --store DIR           store to publish into and serve (default <builddir>/demo-store)
#   --content DIR         generated content (default <builddir>/demo-content)
#   --client-version V    offer client version V (1.0 or 1.1, default the latest); run with 1.0,
#                         install, then run again without it to see an update
#   --launcher-version V  publish the built launcher as version V (default 0.0.12, its own); any
#                         other version makes the launcher update itself and relaunch
#   --clean               remove the demo's installed packages and the launcher's kept copy of the
#                         configuration first
#   --serve-only          serve the store until interrupted, without starting the launcher
#   --timeout SECONDS     end the launcher after that long (for unattended runs)
# With VESTRA_DEMO_TELEMETRY=<url> the funnel events and the hardware survey go to that server.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; }
[ $# -ge 1 ] || { usage >&2; exit 2; }
case "$1" in -h|--help) usage; exit 0 ;; esac
# Without a display the whole run goes under one Xvfb, so that a launcher relaunched after its
# self-update finds the same display as its predecessor.
if [ -z "${DISPLAY:-}" ] && [[ " $* " != *" --serve-only "* ]]; then
  command -v xvfb-run >/dev/null || { echo "run-demo: no DISPLAY and no xvfb-run" >&2; exit 1; }
  echo "== no display: running under Xvfb"
  exec xvfb-run -a bash "$0" "$@"
fi
build="$(cd "$1" && pwd)"
shift
store="$build/demo-store"
content="$build/demo-content"
client_version=""
launcher_version=0.0.12
clean=0
serve_only=0
timeout_seconds=""
while [ $# -gt 0 ]; do
  case "$1" in
    --store) store="$2"; shift 2 ;;
    --content) content="$2"; shift 2 ;;
    --client-version) client_version="$2"; shift 2 ;;
    --launcher-version) launcher_version="$2"; shift 2 ;;
    --clean) clean=1; shift ;;
    --serve-only) serve_only=1; shift ;;
    --timeout) timeout_seconds="$2"; shift 2 ;;
    --) shift; break ;;
    *) echo "run-demo: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
done
bin="$build/bin"

VESTRA_DEMO_LAUNCHER_VERSION="$launcher_version" bash "$here/publish-demo.sh" "$build" "$content" "$store"

# Hints shown by the launcher's main window, with pictures from the launcher's own resources.
extras="$build/demo-extras"
mkdir -p "$extras"
hint_titles=("Winter event" "Patch 1.1" "Preview realm")
hint_pictures=(BackgroundImage.jpg VestraLogo_Classic.png VestraLogo_Preview.png)
for i in 0 1 2; do
  cp "$here/../../resources/images/${hint_pictures[$i]}" "$extras/${hint_pictures[$i]}" 2>/dev/null || true
done

source "$here/nginx-functions.sh"
trap demo_nginx_stop EXIT
demo_nginx_start "$store" "$extras"
base="http://127.0.0.1:$DEMO_NGINX_PORT"
echo "== serving $store at $base"

{
  echo "["
  for i in 1 2 3; do
    [ "$i" -gt 1 ] && echo ","
    printf '  {"title": "%s", "richText": "<a href=\\"https://vestra-online.example.com/news/%s\\">%s</a>",' \
      "${hint_titles[$((i - 1))]}" "$i" "${hint_titles[$((i - 1))]}"
    printf ' "imageUrl": "%s/demo/%s", "category": "cat%s", "url": "https://vestra-online.example.com/news/%s"}' \
      "$base" "${hint_pictures[$((i - 1))]}" "$i" "$i"
  done
  echo "]"
} > "$extras/hints.json"

client="client"
[ -n "$client_version" ] && client="client@$client_version"
template="$(mktemp "${TMPDIR:-/tmp}/vestra-demo-template.XXXXXX")"
sed -e "s|@BASE@|$base|g" -e "s|@CLIENT@|$client|g" -e "s|@LAUNCHER@|launcher@$launcher_version|g" \
  "$here/launcher-template.json" > "$template"
# VESTRA_DEMO_TELEMETRY=<url> sends funnel events and the hardware survey there instead
# (<url>/funnel, <url>/survey), e.g. to scripts/telemetry-sink.py, which prints them.
if [ -n "${VESTRA_DEMO_TELEMETRY:-}" ]; then
  sed -i -e "s|$base/demo/funnel|$VESTRA_DEMO_TELEMETRY/funnel|" \
    -e "s|$base/demo/survey|$VESTRA_DEMO_TELEMETRY/survey|" "$template"
fi
"$bin/vestra-publish" config --store "$store" --template "$template"
rm -f "$template"

cat > "$bin/launchersettings.ini" <<INI
; Written by scripts/demo/run-demo.sh for the demo CDN at $base; remove it to use the built-in settings.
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
downloadErrorTimeout=10000
clientStartTimeout=30000
INI
echo "== wrote $bin/launchersettings.ini"

if [ "$clean" = 1 ]; then
  rm -rf "$bin/packages" "$bin/launchermetadata.json" "$bin/package.json" "$bin/partial-package.json"
  echo "== removed the installed demo packages"
fi

if [ "$serve_only" = 1 ]; then
  echo "== serving until interrupted (Ctrl+C)"
  trap 'exit 0' INT TERM
  while kill -0 "$DEMO_NGINX_PID" 2>/dev/null; do sleep 1; done
  exit 0
fi

launch=("$bin/VestraLauncher" "$@")
[ -n "$timeout_seconds" ] && launch=(timeout "$timeout_seconds" "${launch[@]}")
echo "== starting ${launch[*]}"
status=0
(cd "$bin" && "${launch[@]}") || status=$?
echo "== launcher ended with $status"
# After a self-update the launcher relaunches itself on its own; the store stays served until that
# launcher has ended too. (Only waited for: whatever runs the built launcher is left alone.)
running_launchers() {
  local exe
  for exe in /proc/[0-9]*/exe; do
    [ "$(readlink "$exe" 2>/dev/null)" = "$bin/VestraLauncher" ] && echo "${exe%/exe}"
  done
  return 0
}
if [ "$status" = 0 ] && [ -n "$(running_launchers)" ]; then
  echo "== the launcher relaunched itself; waiting for it to end"
  while [ -n "$(running_launchers)" ]; do sleep 1; done
fi
exit "$status"
