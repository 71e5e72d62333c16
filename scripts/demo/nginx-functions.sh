# Sourced by the demo scripts: serves a store from nginx on 127.0.0.1 with a configuration of our
# own (never the system's sites), its pid file, logs and temporary files in a private directory,
# on a free port. The server runs in the foreground of a background job, so it is stopped by the
# process id we started, and with it nothing else.
#
#   demo_nginx_start <store> <extras-dir>   sets DEMO_NGINX_PORT, DEMO_NGINX_PID, DEMO_NGINX_DIR
#   demo_nginx_stop                          stops it and removes its directory (VESTRA_DEMO_KEEP_LOGS=1
#                                            keeps the logs)
# Besides the store at /, it serves <extras-dir> at /demo/, answers funnel events at /demo/funnel,
# hardware surveys at /demo/survey and a CDN trace at /cdn-cgi/trace.

demo_nginx_binary() {
  command -v nginx 2>/dev/null || { [ -x /usr/sbin/nginx ] && echo /usr/sbin/nginx; }
}

demo_free_port() {
  local port i
  for ((i = 0; i < 100; i++)); do
    port=$((20000 + RANDOM % 40000))
    if ! ss -Hltn "sport = :$port" 2>/dev/null | grep -q .; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

demo_nginx_config() { # dir port store extras
  cat <<CONF
daemon off;
master_process off;
worker_processes 1;
pid "$1/nginx.pid";
error_log "$1/error.log" warn;
events { worker_connections 256; }
http {
    access_log "$1/access.log";
    client_body_temp_path "$1/client_body";
    proxy_temp_path "$1/proxy";
    fastcgi_temp_path "$1/fastcgi";
    uwsgi_temp_path "$1/uwsgi";
    scgi_temp_path "$1/scgi";
    types { application/json json; image/png png; image/jpeg jpg; text/plain txt; }
    default_type application/octet-stream;
    sendfile on;
    server {
        listen 127.0.0.1:$2;
        root "$3";
        location = /.vestra-store.lock { return 404; }
        location /demo/ { alias "$4/"; }
        location = /demo/funnel { return 204; }
        location = /demo/survey {
            default_type application/json;
            return 200 '{"errorCode": 0, "errorMessage": ""}';
        }
        location = /cdn-cgi/trace {
            default_type text/plain;
            return 200 "fl=demo\nts=\$msec\ncolo=LOCAL\nip=\$remote_addr\n";
        }
    }
}
CONF
}

demo_nginx_start() { # store extras
  local store extras nginx attempt i
  store="$(cd "$1" && pwd)"
  extras="$(cd "$2" && pwd)"
  nginx="$(demo_nginx_binary)" || { echo "nginx is missing; run scripts/install-deps.sh" >&2; return 1; }
  command -v curl >/dev/null || { echo "curl is missing; run scripts/install-deps.sh" >&2; return 1; }
  DEMO_NGINX_DIR="$(mktemp -d "${TMPDIR:-/tmp}/vestra-demo-nginx.XXXXXX")"
  for attempt in 1 2 3 4 5; do
    DEMO_NGINX_PORT="$(demo_free_port)" || break
    demo_nginx_config "$DEMO_NGINX_DIR" "$DEMO_NGINX_PORT" "$store" "$extras" > "$DEMO_NGINX_DIR/nginx.conf"
    "$nginx" -p "$DEMO_NGINX_DIR" -c "$DEMO_NGINX_DIR/nginx.conf" -e "$DEMO_NGINX_DIR/error.log" &
    DEMO_NGINX_PID=$!
    for ((i = 0; i < 50; i++)); do
      if curl -fsS -o /dev/null "http://127.0.0.1:$DEMO_NGINX_PORT/vestra-store.json" 2>/dev/null; then
        return 0
      fi
      kill -0 "$DEMO_NGINX_PID" 2>/dev/null || break
      sleep 0.1
    done
    # Most likely another program took the port in the meantime: try another one.
    demo_nginx_stop_process
  done
  echo "nginx did not start; its log:" >&2
  cat "$DEMO_NGINX_DIR/error.log" >&2 || true
  return 1
}

demo_nginx_stop_process() {
  if [ -n "${DEMO_NGINX_PID:-}" ]; then
    kill "$DEMO_NGINX_PID" 2>/dev/null || true
    wait "$DEMO_NGINX_PID" 2>/dev/null || true
    DEMO_NGINX_PID=
  fi
}

demo_nginx_stop() {
  demo_nginx_stop_process
  if [ -n "${DEMO_NGINX_DIR:-}" ] && [ -d "$DEMO_NGINX_DIR" ]; then
    if [ "${VESTRA_DEMO_KEEP_LOGS:-0}" = 1 ]; then
      echo "nginx logs kept in $DEMO_NGINX_DIR"
    else
      rm -rf "$DEMO_NGINX_DIR"
    fi
  fi
}
