#!/usr/bin/env bash
# Installation over a link like a player's: nginx serves the stores from inside a network namespace
# of the benchmark's own (a veth pair with addresses of its own; tc's tbf shapes the server side's
# egress), and the engine and casync install the same data from it at each rate of BENCH_RATES:
# the generated game-like package (BENCH_MIB), its update after about 5% changed, and a real tree
# of this machine's files (BENCH_REAL_MIB of /usr/lib/x86_64-linux-gnu). For each run it prints
# seconds, MB/s of installed bytes, bytes on the wire, the link's own limit for those bytes and the
# share of it reached; the decode limit is the engine's decoder over the same blobs on every core,
# no network. At the first rate it also runs the update under the download limit
# (maxDownloadBytesPerSecond, BENCH_CAP_MBIT) and prints the rate nginx served while it ran.
# The engine's stores are published with the publisher's default codec choice, or with
# BENCH_PUBLISH_OPTIONS. The namespace, its
# links and its nginx are removed whatever happens. Needs root; not a test: no pass or fail.
#
# Generating 2 GiB and publishing it three times takes long on a busy machine, so the data and the
# stores are kept in BENCH_DATA (/work/bench-data when it exists, else inside the work directory),
# under a key made of the data's version and sizes and of the publisher's options: a second run
# publishes nothing. Generating and publishing run at the lowest priority. BENCH_PREPARE_ONLY=1
# makes the data and stores and stops (no root needed), so they can be started early.
#
# Environment: BUILD_DIR (with bench_install and vestra-publish), BENCH_MIB (2048), BENCH_REAL_MIB
# (1800), BENCH_RATES ("100mbit 1gbit"), BENCH_CAP_MBIT (20), BENCH_CAP_RUN (update or install),
# BENCH_PUBLISH_OPTIONS (extra options of vestra-publish package, none by default), BENCH_DATA,
# BENCH_PREPARE_ONLY, BENCH_WORK / BENCH_KEEP as for bench_install.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build-bench}"
MIB="${BENCH_MIB:-2048}"
REAL_MIB="${BENCH_REAL_MIB:-1800}"
RATES="${BENCH_RATES:-100mbit 1gbit}"
CAP_MBIT="${BENCH_CAP_MBIT:-20}"
# The capped run: the update (enough bytes at the default size) or, for small data, the install.
CAP_RUN="${BENCH_CAP_RUN:-update}"
driver="$BUILD_DIR/bin/bench_install"
publish="$BUILD_DIR/bin/vestra-publish"
for tool in "$driver" "$publish"; do
  [ -x "$tool" ] || { echo "missing $tool (build with -DCMAKE_BUILD_TYPE=Release)"; exit 1; }
done
PATH="$PATH:/usr/sbin:/sbin"
PREPARE_ONLY="${BENCH_PREPARE_ONLY:-0}"
PUBLISH_OPTIONS="${BENCH_PUBLISH_OPTIONS:-}"
if [ "$PREPARE_ONLY" != 1 ]; then
  command -v casync >/dev/null || { echo "casync is missing: bash scripts/install-deps.sh bench"; exit 1; }
  [ "$(id -u)" = 0 ] || { echo "needs root for its network namespace"; exit 1; }
fi
arch="$(uname -m)"

work="${BENCH_WORK:-}"
[ -z "$work" ] && work="$(mktemp -d /tmp/vestra-bench-link.XXXXXX)"
mkdir -p "$work"
data_root="${BENCH_DATA:-}"
if [ -z "$data_root" ]; then
  if [ -d /work/bench-data ]; then data_root=/work/bench-data; else data_root="$work/data"; fi
fi
# Bump the data version when the generator or the mutation changes what they write.
data="$data_root/link-data1-game${MIB}-real${REAL_MIB}"
store_key="$(echo "codec-default $PUBLISH_OPTIONS" | sha1sum | cut -c1-12)"
stores="$data/stores-$store_key"
mkdir -p "$data" "$stores"
[ -f "$stores/options.txt" ] || echo "vestra-publish package $PUBLISH_OPTIONS" > "$stores/options.txt"
ns="vestra-link-$$"
host_if="vlh$$"
ns_if="vln$$"
subnet="10.$(( RANDOM % 200 + 30 )).$(( RANDOM % 250 ))"
host_ip="$subnet.1"
server_ip="$subnet.2"
nginx_pid=""
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  for pid in $(ip netns pids "$ns" 2>/dev/null); do kill "$pid" 2>/dev/null || true; done
  ip netns del "$ns" 2>/dev/null || true
  ip link del "$host_if" 2>/dev/null || true
  if [ -z "${BENCH_WORK:-}" ] && [ "${BENCH_KEEP:-0}" != 1 ]; then rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---- data and stores, made once for each key ----
low() { nice -n "${BENCH_NICE:-10}" "$@"; }
www="$stores/www"
mkdir -p "$www"
if [ ! -f "$data/input1.done" ]; then
  rm -rf "$data/input1"; low "$driver" generate "$data/input1" "$MIB" 1; touch "$data/input1.done"
fi
if [ ! -f "$data/input2.done" ]; then
  rm -rf "$data/input2"; low "$driver" mutate "$data/input1" "$data/input2" 2; touch "$data/input2.done"
fi
if [ ! -f "$data/real.done" ]; then
  rm -rf "$data/real"; mkdir -p "$data/real"
  src=/usr/lib/x86_64-linux-gnu
  find "$src" -type f -printf '%s %P\n' | sort -k2 |
    awk -v limit=$(( REAL_MIB * 1048576 )) '{ s += $1; if (s <= limit) print $2 }' > "$data/real.list"
  tar -C "$src" -cf - -T "$data/real.list" | tar -C "$data/real" -xf -
  touch "$data/real.done"
fi
publish_store() { # version input name
  local done="$stores/vestra-$3-$1.done"
  [ -f "$done" ] && return 0
  local exe=(); [ -f "$2/Client.exe" ] && exe=(--executable Client.exe)
  # shellcheck disable=SC2086 # the options are words of their own
  low "$publish" package --store "$www/vestra" --input "$2" --name "$3" --version "$1" --os linux \
    --architecture "$arch" "${exe[@]}" --threads "$(nproc)" $PUBLISH_OPTIONS > "$stores/publish-$3-$1.txt"
  touch "$done"
}
t0=$(date +%s)
publish_store 1 "$data/input1" client
publish_store 2 "$data/input2" client
publish_store 1 "$data/real" real
# casync's store does not depend on the publisher's options: one for the data.
if [ ! -f "$data/casync.done" ]; then
  rm -rf "$data/casync"; mkdir -p "$data/casync"
  for pair in v1:input1 v2:input2 real:real; do
    low casync make --store="$data/casync/default.castr" "$data/casync/${pair%%:*}.caidx" "$data/${pair#*:}" >/dev/null
  done
  touch "$data/casync.done"
fi
[ -e "$www/casync" ] || ln -s "$data/casync" "$www/casync"
echo "data and stores ready in $stores ($(( $(date +%s) - t0 )) s of making them); the publisher's codec mix:"
for f in "$stores"/publish-*.txt; do echo "  $(basename "$f" .txt): $(sed -n 's/^codec mix: //p' "$f")"; done
[ "$PREPARE_ONLY" = 1 ] && exit 0

# ---- the link: a namespace with nginx behind a shaped veth ----
ip netns add "$ns"
ip link add "$host_if" type veth peer name "$ns_if"
ip link set "$ns_if" netns "$ns"
ip addr add "$host_ip/30" dev "$host_if"
ip link set "$host_if" up
ip netns exec "$ns" ip addr add "$server_ip/30" dev "$ns_if"
ip netns exec "$ns" ip link set "$ns_if" up
ip netns exec "$ns" ip link set lo up
shape() { # rate
  local burst=256kb; case "$1" in *gbit) burst=2mb ;; esac
  ip netns exec "$ns" tc qdisc replace dev "$ns_if" root tbf rate "$1" burst "$burst" latency 50ms
}
rate_bits() { numfmt --from=si "$(echo "$1" | sed 's/bit$//; s/m$/M/; s/g$/G/; s/k$/K/')"; }

mkdir -p "$work/nginx"
cat > "$work/nginx/nginx.conf" <<EOF
daemon off; master_process on; worker_processes 2; user root;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 1024; }
http {
  types { application/json json; } default_type application/octet-stream;
  log_format bench '\$uri \$status \$body_bytes_sent \$msec \$request_time';
  access_log $work/nginx/access.log bench;
  client_body_temp_path $work/nginx/body; proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi; uwsgi_temp_path $work/nginx/uwsgi; scgi_temp_path $work/nginx/scgi;
  sendfile on; tcp_nopush on; keepalive_requests 1000000;
  server { listen $server_ip:8080; root $www; }
}
EOF
ip netns exec "$ns" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
nginx_pid=$!
for _ in $(seq 100); do (echo > "/dev/tcp/$server_ip/8080") 2>/dev/null && break; sleep 0.1; done
url="http://$server_ip:8080"
wire_bytes() { awk '{s+=$3} END {printf "%d", s}' "$work/nginx/access.log"; }
# Bytes per second nginx served from the first request's start to the last one's end.
served_rate() { awk '{ s += $3; b = $4 - $5; if (first == "" || b < first) first = b; if ($4 > last) last = $4 }
                     END { if (last > first) printf "%.0f", s / (last - first); else print 0 }' "$work/nginx/access.log"; }
clear_log() { : > "$work/nginx/access.log"; }
# Seconds and bytes received on the client's end of the link, every half second until killed.
sample_link() { # file
  : > "$1"
  while :; do
    echo "$(date +%s.%N) $(cat "/sys/class/net/$host_if/statistics/rx_bytes")" >> "$1"
    sleep 0.5
  done
}
field() { sed -n "s/.*$1 \([^ ]*\).*/\1/p"; }
doc() { echo "$www/vestra/$1-$2-linux-$arch.package.json"; }
report() { # label seconds installed_bytes rate cpu_seconds
  local wire; wire=$(wire_bytes)
  local bits; bits=$(rate_bits "$4")
  awk -v l="$1" -v s="$2" -v b="$3" -v w="$wire" -v r="$bits" -v c="${5:-0}" 'BEGIN {
    limit = w * 8 / r
    printf "  %-30s %7.1f s %7.1f MB/s  wire %6.0f MB  link limit %6.1f s (%3.0f%% of it)  cpu %5.1f s\n", l, s, b / 1e6 / s, w / 1e6, limit, 100 * limit / s, c }'
}
engine() { # label package version appdir rate
  sync; clear_log
  local out; out=$("$driver" install "$4" "$url/vestra/" "$(doc "$2" "$3")" 2>>"$work/engine.log")
  [ "$(echo "$out" | field success)" = 1 ] || echo "  ENGINE RUN FAILED: $out"
  report "$1" "$(echo "$out" | field seconds)" "$(echo "$out" | field installed_bytes)" "$5" "$(echo "$out" | field cpu_s)"
}
casync_run() { # label index target input rate
  sync; clear_log
  local bytes; bytes=$(du -sb --apparent-size "$4" | cut -f1)
  local out; out=$("$driver" run casync extract --store="$url/casync/default.castr" "$url/casync/$2.caidx" "$3" 2>&1 | tail -1)
  report "$1" "$(echo "$out" | field seconds)" "$bytes" "$5" "$(echo "$out" | field cpu_s)"
}
decode_limit() { # name
  local dir="$work/decode-$1"; rm -rf "$dir"; mkdir -p "$dir"
  python3 -c 'import json, sys
def urls(v):
    if isinstance(v, dict):
        for k, x in v.items():
            if k == "url" and isinstance(x, str): print(x)
            else: urls(x)
    elif isinstance(v, list):
        for x in v: urls(x)
urls(json.load(open(sys.argv[1])))' "$(doc "$1" 1)" | sort -u |
    while read -r blob; do cp "$www/vestra/$blob" "$dir/" 2>/dev/null || true; done
  "$driver" decode "$dir" | field mb_per_s
}

echo "decode limit (engine's decoder, $(nproc) cores, no network): game $(decode_limit client) MB/s," \
     "real tree $(decode_limit real) MB/s"
first=1
for rate in $RATES; do
  shape "$rate"
  echo "link $rate (tbf on the server's egress):"
  rm -rf "$work/t-eng" "$work/t-cas" "$work/t-real-eng" "$work/t-real-cas" "$work/t-cap"
  engine "engine install" client 1 "$work/t-eng" "$rate"
  casync_run "casync install (reference)" v1 "$work/t-cas" "$data/input1" "$rate"
  if [ "$first" = 1 ]; then
    mkdir -p "$work/t-cap"; cp -a "$work/t-eng/." "$work/t-cap/"
    printf '[DIRECTORIES]\npackages=packages\nsettingsTarget=Settings\n[FILES]\npackageFile=package.json\npartialPackageFile=partial-package.json\nassetFile=assets.json\naccountGroupFile=accountgroup.json\n[OPTIONS]\nmaxDownloadBytesPerSecond=%d\n' \
      $(( CAP_MBIT * 125000 )) > "$work/t-cap/launchersettings.ini"
    [ "$CAP_RUN" = install ] && rm -rf "$work/t-cap/packages"
    sample_link "$work/link-samples" & sampler=$!
    engine "engine $CAP_RUN, $CAP_MBIT Mbit/s limit" client "$([ "$CAP_RUN" = install ] && echo 1 || echo 2)" "$work/t-cap" "$rate"
    kill "$sampler" 2>/dev/null; wait "$sampler" 2>/dev/null || true
    # The first seconds fill the sockets' buffers at the link's rate and the last one drains them;
    # the limit is what holds in between.
    awk -v c="$(( CAP_MBIT * 125000 ))" -v whole="$(served_rate)" '
      { t[NR] = $1; b[NR] = $2 }
      END { first = 0; last = 0
            for (i = 2; i <= NR; i++) if (b[i] - b[i-1] > 10000) { if (!first) first = i; last = i }
            from = first + 4; to = last - 2
            r = (first && to > from) ? (b[to] - b[from]) / (t[to] - t[from]) : 0
            printf "    download limit: %.2f MB/s on the link between its first 2 s and its last 1 s, %.2f MB/s served over the whole run, against %.2f MB/s (%+.1f%%)\n", r / 1e6, whole / 1e6, c / 1e6, 100 * (r - c) / c }' "$work/link-samples"
    rm -rf "$work/t-cap"
  fi
  engine "engine update" client 2 "$work/t-eng" "$rate"
  casync_run "casync update (reference)" v2 "$work/t-cas" "$data/input2" "$rate"
  engine "engine, real tree" real 1 "$work/t-real-eng" "$rate"
  casync_run "casync, real tree (reference)" real "$work/t-real-cas" "$data/real" "$rate"
  first=0
done
cmp -s <(cd "$data/input2" && find . -type f ! -name '*.json' -exec sha256sum {} + | sort -k2) \
       <(cd "$work/t-eng/packages/client" && find . -type f ! -name '*.json' -exec sha256sum {} + | sort -k2) \
  && echo "updated installation matches version 2" || echo "UPDATED INSTALLATION DIFFERS FROM VERSION 2"
