#!/usr/bin/env bash
# Installation benchmark: a game-like package of 2 GiB (large chunked files and thousands of small
# ones, partly compressible) installed from nginx on 127.0.0.1 into an empty directory by the
# launcher's engine, with LZMA chunks and with stored chunks, beside casync installing the same
# data from an HTTP chunk store on the same nginx; then an update after about 5% of the data
# changed, with both. Prints MB/s of installed bytes, peak memory and bytes downloaded.
#
# Environment: BUILD_DIR (Release build with bench_install and vestra-publish; set by
# scripts/run-benchmarks.sh), BENCH_MIB (default 2048), BENCH_WORK (default a temporary directory,
# removed afterwards unless BENCH_KEEP=1; generated data and stores are reused when present).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build-bench}"
MIB="${BENCH_MIB:-2048}"
driver="$BUILD_DIR/bin/bench_install"
publish="$BUILD_DIR/bin/vestra-publish"
for tool in "$driver" "$publish"; do
  [ -x "$tool" ] || { echo "missing $tool (build with -DCMAKE_BUILD_TYPE=Release)"; exit 1; }
done
command -v nginx >/dev/null || PATH="$PATH:/usr/sbin"
command -v casync >/dev/null || { echo "casync is missing: bash scripts/install-deps.sh bench"; exit 1; }
arch="$(uname -m)"

work="${BENCH_WORK:-}"
if [ -z "$work" ]; then work="$(mktemp -d /tmp/vestra-bench-install.XXXXXX)"; fi
mkdir -p "$work"
nginx_pid=""
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  if [ -z "${BENCH_WORK:-}" ] && [ "${BENCH_KEEP:-0}" != 1 ]; then rm -rf "$work"; fi
}
trap cleanup EXIT

# ---- data and stores (kept between runs when BENCH_WORK is given) ----
www="$work/www"
mkdir -p "$www"
if [ ! -f "$work/input1.done" ]; then
  rm -rf "$work/input1"; "$driver" generate "$work/input1" "$MIB" 1; touch "$work/input1.done"
fi
if [ ! -f "$work/input2.done" ]; then
  rm -rf "$work/input2"; "$driver" mutate "$work/input1" "$work/input2" 2; touch "$work/input2.done"
fi
publish_store() { # store codec version input
  local done="$work/$1-$3.done"
  [ -f "$done" ] && return 0
  local level=(); [ "$2" = lzma ] && level=(--level 1)
  "$publish" package --store "$www/$1" --input "$4" --name client --version "$3" --os linux \
    --architecture "$arch" --executable Client.exe --codec "$2" "${level[@]}" --threads "$(nproc)" >/dev/null
  touch "$done"
}
t0=$(date +%s)
publish_store lzma lzma 1 "$work/input1"
publish_store lzma lzma 2 "$work/input2"
publish_store stored stored 1 "$work/input1"
if [ ! -f "$work/casync.done" ]; then
  rm -rf "$www/casync"; mkdir -p "$www/casync"
  casync make --store="$www/casync/default.castr" "$www/casync/v1.caidx" "$work/input1" >/dev/null
  casync make --store="$www/casync/default.castr" "$www/casync/v2.caidx" "$work/input2" >/dev/null
  touch "$work/casync.done"
fi
echo "data and stores ready ($(( $(date +%s) - t0 )) s of publishing)"

# ---- nginx of our own ----
port=""
for candidate in $(shuf -i 20000-60000 -n 50); do
  (echo > /dev/tcp/127.0.0.1/$candidate) 2>/dev/null || { port=$candidate; break; }
done
mkdir -p "$work/nginx"
cat > "$work/nginx/nginx.conf" <<EOF
daemon off; master_process on; worker_processes 2; user root;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 1024; }
http {
  types { application/json json; } default_type application/octet-stream;
  log_format bench '\$uri \$status \$body_bytes_sent';
  access_log $work/nginx/access.log bench;
  client_body_temp_path $work/nginx/body; proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi; uwsgi_temp_path $work/nginx/uwsgi; scgi_temp_path $work/nginx/scgi;
  sendfile on; tcp_nopush on; keepalive_requests 1000000;
  server { listen 127.0.0.1:$port; root $www; }
}
EOF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
nginx_pid=$!
for _ in $(seq 100); do (echo > /dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.1; done
url="http://127.0.0.1:$port"
log_bytes() { awk '{s+=$3} END {printf "%d", s}' "$work/nginx/access.log"; }
clear_log() { : > "$work/nginx/access.log"; }
field() { sed -n "s/.*$1 \([^ ]*\).*/\1/p"; }

doc() { echo "$www/$1/client-$2-linux-$arch.package.json"; }
# Every run starts with nothing dirty in the page cache, so that no run pays for another's writes.
# casync syncs what it extracted before it ends; the engine leaves that to the system, so its
# figure is also given with a sync after the run ("durable").
ours() { # label store version appdir
  sync; clear_log
  local out; out=$("$driver" install "$4" "$url/$2/" "$(doc "$2" "$3")" 2>>"$work/engine.log")
  local seconds; seconds=$(echo "$out" | field seconds)
  local start; start=$(date +%s.%N); sync; local synced; synced=$(awk "BEGIN {print $(date +%s.%N) - $start}")
  local bytes; bytes=$(echo "$out" | field installed_bytes)
  printf "%-34s %8s MB/s (durable %6.1f)  peak %5s MiB  downloaded %6d MB\n" "$1" "$(echo "$out" | field mb_per_s)" \
    "$(awk "BEGIN {print $bytes / 1000000 / ($seconds + $synced)}")" \
    "$(echo "$out" | field peak_rss_mib)" $(( $(log_bytes) / 1000000 ))
}
theirs() { # label index target input
  sync; clear_log
  local bytes; bytes=$(du -sb --apparent-size "$4" | cut -f1)
  local out; out=$("$driver" run casync extract --store="$url/casync/default.castr" "$url/casync/$2.caidx" "$3" 2>&1 | tail -1)
  local seconds; seconds=$(echo "$out" | field seconds)
  printf "%-34s %8.1f MB/s                  peak %5s MiB  downloaded %6d MB\n" "$1" "$(awk "BEGIN {print $bytes / 1000000 / $seconds}")" \
    "$(echo "$out" | field peak_rss_mib)" $(( $(log_bytes) / 1000000 ))
}

sync
echo "installing $(du -sh --apparent-size "$work/input1" | cut -f1) into empty directories, then updating about 5%:"
rm -rf "$work/t-lzma" "$work/t-stored" "$work/t-casync"
ours "vestra engine, LZMA chunks" lzma 1 "$work/t-lzma"
ours "vestra engine, stored chunks" stored 1 "$work/t-stored"
theirs "casync (reference)" v1 "$work/t-casync" "$work/input1"
ours "vestra engine update, LZMA" lzma 2 "$work/t-lzma"
theirs "casync update (reference)" v2 "$work/t-casync" "$work/input2"
cmp -s <(cd "$work/input2" && find . -type f ! -name '*.json' -exec sha256sum {} + | sort -k2) \
       <(cd "$work/t-lzma/packages/client" && find . -type f ! -name '*.json' -exec sha256sum {} + | sort -k2) \
  && echo "updated installation matches version 2" || echo "UPDATED INSTALLATION DIFFERS FROM VERSION 2"
