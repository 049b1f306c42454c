#!/usr/bin/env bash
# Run by hand after changing the metrics or the state of `run` (opt-in, not part of CI; installs the
# Prometheus server's package): starts a real Prometheus server on loopback with a data directory of its
# own that scrapes `build/bin/vindrel run` every 2 s, the run's rounds (5 s apart) submitting to a loopback
# results server, and checks that a scrape passes `promtool check metrics`, that `vindrel status` calls the
# run alive, and that Prometheus' HTTP API answers a query of vindrel_rounds_total with a count that rises.
# Everything it starts is stopped at the end, and its files removed (kept with KEEP=1).
#   usage: prometheus.sh   (ports RESULTS_PORT, METRICS_PORT, PROMETHEUS_PORT: 18478, 18479, 18480)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/lib/apt.sh"
vindrel=${VINDREL:-${BUILD_DIR:-$root/build}/bin/vindrel}
results_port=${RESULTS_PORT:-18478}
metrics_port=${METRICS_PORT:-18479}
prometheus_port=${PROMETHEUS_PORT:-18480}

# Debian's package starts no server here: it is installed without recommends and run by hand below.
apt_install prometheus python3 curl
promtool=$(command -v promtool)

work=$(mktemp -d /tmp/vindrel-prometheus.XXXXXX)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  [ "${KEEP:-0}" = 1 ] && echo "prometheus: kept $work" || rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "prometheus: FAILED: $*" >&2
  exit 1
}

# The results service: answers every submission with 200.
python3 - "$results_port" <<'PY' >"$work/results.log" 2>&1 &
import http.server, sys
class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        answer = b'{"accepted": true}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)
http.server.HTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
PY
pids+=($!)

mkdir -p "$work/home/.vindrel" "$work/state" "$work/tsdb"
cat >"$work/home/.vindrel/config.toml" <<EOF
[user]
display_name = "prometheus-check"

[compute]
workload = "light"
strategy = "sma"
interval_sec = 5
max_cpu_pct = 1000.0

[api]
endpoint = "http://127.0.0.1:$results_port/submit"
auth_token = ""
submit = true

[metrics]
listen = "127.0.0.1:$metrics_port"
EOF
run_env=(env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_STATE_HOME="$work/state")
"${run_env[@]}" "$vindrel" run >"$work/run.log" 2>&1 &
pids+=($!)

cat >"$work/prometheus.yml" <<EOF
global:
  scrape_interval: 2s
  evaluation_interval: 2s
scrape_configs:
  - job_name: vindrel
    static_configs:
      - targets: ["127.0.0.1:$metrics_port"]
EOF
prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/tsdb" \
  --web.listen-address="127.0.0.1:$prometheus_port" >"$work/prometheus.log" 2>&1 &
pids+=($!)

# The run's second pass has begun by 15 s; a scrape then shows at least one round and submission.
for _ in $(seq 60); do
  curl -sf "http://127.0.0.1:$metrics_port/metrics" >"$work/scrape.txt" 2>/dev/null \
    && grep -q '^vindrel_rounds_total{.*} [1-9]' "$work/scrape.txt" && break
  sleep 1
done
grep -q '^vindrel_rounds_total{.*} [1-9]' "$work/scrape.txt" || fail "no round in a scrape after 60 s: $(tail -5 "$work/run.log")"
"$promtool" check metrics <"$work/scrape.txt" || fail "promtool check metrics"
echo "prometheus: ok: a scrape passes promtool check metrics"
grep '^vindrel_\(rounds\|submissions\)_total' "$work/scrape.txt"

"${run_env[@]}" "$vindrel" status || fail "vindrel status does not call the run alive"
echo "prometheus: ok: vindrel status exits 0"

# The sum of every vindrel_rounds_total series, as Prometheus' HTTP API answers it (0 before the first scrape).
rounds() {
  curl -sf "http://127.0.0.1:$prometheus_port/api/v1/query" --data-urlencode 'query=sum(vindrel_rounds_total)' 2>/dev/null \
    | python3 -c 'import json, sys; r = json.load(sys.stdin)["data"]["result"]; print(int(float(r[0]["value"][1])) if r else 0)' \
      2>/dev/null || echo 0
}
first=0
for _ in $(seq 60); do
  first=$(rounds)
  [ "$first" -gt 0 ] && break
  sleep 1
done
[ "$first" -gt 0 ] || fail "Prometheus has no vindrel_rounds_total after 60 s: $(tail -5 "$work/prometheus.log")"
later=$first
for _ in $(seq 30); do
  later=$(rounds)
  [ "$later" -gt "$first" ] && break
  sleep 1
done
[ "$later" -gt "$first" ] || fail "vindrel_rounds_total stayed at $first for 30 s"
echo "prometheus: ok: Prometheus' query of vindrel_rounds_total rose from $first to $later"
