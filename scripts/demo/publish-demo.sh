#!/usr/bin/env bash
# Publishes the demo into a store with vestra-publish: the built launcher as the launcher package
# (version 0.0.12, the launcher's own, so it does not replace itself; see
# VESTRA_DEMO_LAUNCHER_VERSION below for a self-update), the demo client in versions
# 1.0 and 1.1, and a preview variant. The content is generated first when missing. Blobs already
# in the store are reused, so running it again takes seconds; the builds are republished with
# --force because the demo client and launcher binaries change with every build.
#
# Usage: publish-demo.sh <builddir> <content-dir> <store>
# VESTRA_DEMO_CODEC (default lzma) and VESTRA_DEMO_LEVEL choose the packing.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?usage: publish-demo.sh <builddir> <content-dir> <store>}" && pwd)"
content="${2:?content directory}"
store="${3:?store directory}"
publish="$build/bin/vestra-publish"
for binary in vestra-publish vestra-democlient VestraLauncher; do
  [ -x "$build/bin/$binary" ] || { echo "publish-demo: $build/bin/$binary is missing; build first" >&2; exit 1; }
done

bash "$here/generate-content.sh" "$content"

# The content directories share files through hard links: replace, never overwrite in place.
install_binary() { # source target
  rm -f "$2"
  cp "$1" "$2"
  chmod 755 "$2"
}
for dir in client-1.0 client-1.1 preview-1.1; do
  install_binary "$build/bin/vestra-democlient" "$content/$dir/VestraOnlineClient"
done
launcher_dir="$content/launcher"
mkdir -p "$launcher_dir"
install_binary "$build/bin/VestraLauncher" "$launcher_dir/VestraLauncher"

codec=(--codec "${VESTRA_DEMO_CODEC:-lzma}" --fast-incompressible)
[ -n "${VESTRA_DEMO_LEVEL:-}" ] && codec+=(--level "$VESTRA_DEMO_LEVEL")
common=(--store "$store" --os linux --architecture x86_64 --force "${codec[@]}")

# VESTRA_DEMO_LAUNCHER_VERSION publishes the launcher under another version, which the running
# launcher (0.0.12) installs over itself: a self-update. A tail appended to the published copy gives
# that update a changed chunk to download; the rest is rebuilt from the running launcher.
launcher_version="${VESTRA_DEMO_LAUNCHER_VERSION:-0.0.12}"
if [ "$launcher_version" != 0.0.12 ]; then
  printf 'vestra demo launcher %s\n' "$launcher_version" >> "$launcher_dir/VestraLauncher"
fi
echo "== launcher $launcher_version"
"$publish" package "${common[@]}" --input "$launcher_dir" --name launcher --version "$launcher_version" \
  --executable VestraLauncher
for version in 1.0 1.1; do
  echo "== client $version"
  "$publish" package "${common[@]}" --input "$content/client-$version" --name client --version "$version" \
    --executable VestraOnlineClient --parameter=--world=vestra --generation second --variant regular \
    --assets 'movies/**'
done
echo "== preview 1.1"
"$publish" package "${common[@]}" --input "$content/preview-1.1" --name preview --version 1.1 \
  --executable VestraOnlineClient --parameter=--world=preview --generation second --variant preview \
  --assets 'movies/**'
