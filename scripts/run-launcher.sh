#!/usr/bin/env bash
# Installs what is missing, builds the launcher and starts it.
# With a demo store (scripts/demo/) present, the launcher is pointed at it; otherwise it runs
# against its compiled-in settings.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh run
build="${VESTRA_BUILD_DIR:-build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target VestraLauncher
if [ -f scripts/demo/run-demo.sh ]; then
  exec bash scripts/demo/run-demo.sh "$build"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting the launcher under Xvfb." >&2
  exec xvfb-run -a "$build/bin/VestraLauncher" "$@"
fi
exec "$build/bin/VestraLauncher" "$@"
