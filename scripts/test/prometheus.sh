#!/usr/bin/env bash
# Run by hand after changing the metrics, the state of `run` or the monitoring kit in contrib/monitoring/
# (opt-in, not part of CI; installs the Prometheus server's package): starts a real Prometheus server on
# loopback with a data directory of its own and the kit's rule file, scraping every 2 s two
# `build/bin/vindrel run`s with rounds 5 s apart: a healthy one submitting to a loopback results server, and
# one on a GPU adapter that goes away after its first round (its Vulkan driver's manifest is removed), so
# that its GPU rounds fail and it is set aside. Checks that a scrape passes `promtool check metrics`, that
# `vindrel status` calls the run alive, that Prometheus' HTTP API answers a query of vindrel_rounds_total
# with a count that rises, that every rule evaluates without error, that every query of the kit's
# dashboard returns at least one series, and that the set-aside alert fires for the failing adapter.
# Everything it starts is stopped at the end, and its files removed (kept with KEEP=1).
#   usage: prometheus.sh   (ports RESULTS_PORT, METRICS_PORT, PROMETHEUS_PORT, FAILING_METRICS_PORT:
#                           18478, 18479, 18480, 18481)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/lib/apt.sh"
vindrel=${VINDREL:-${BUILD_DIR:-$root/build}/bin/vindrel}
results_port=${RESULTS_PORT:-18478}
metrics_port=${METRICS_PORT:-18479}
prometheus_port=${PROMETHEUS_PORT:-18480}
failing_metrics_port=${FAILING_METRICS_PORT:-18481}
rules=$root/contrib/monitoring/vindrel-rules.yml
dashboard=$root/contrib/monitoring/vindrel-dashboard.json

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

# The failing host: lavapipe, the software Vulkan device, named as adapter 1 through a driver manifest of
# its own, which is removed once its first round has run; from then on each pass finds the adapter gone.
lavapipe_manifest=/usr/share/vulkan/icd.d/lvp_icd.$(uname -m).json
[ -f "$lavapipe_manifest" ] || fail "no $lavapipe_manifest: lavapipe comes with mesa-vulkan-drivers"
mkdir -p "$work/failing/.vindrel" "$work/failing-state"
cp "$lavapipe_manifest" "$work/failing/driver.json"
sed -e "s|^listen = .*|listen = \"127.0.0.1:$failing_metrics_port\"|" \
  "$work/home/.vindrel/config.toml" >"$work/failing/.vindrel/config.toml"
printf '\n[gpu]\nadapters = ["1"]\n' >>"$work/failing/.vindrel/config.toml"
env -i PATH=/usr/bin:/bin HOME="$work/failing" XDG_STATE_HOME="$work/failing-state" \
  VK_ICD_FILENAMES="$work/failing/driver.json" VK_DRIVER_FILES="$work/failing/driver.json" \
  "$vindrel" run >"$work/failing-run.log" 2>&1 &
pids+=($!)

cat >"$work/prometheus.yml" <<EOF
global:
  scrape_interval: 2s
  evaluation_interval: 2s
rule_files:
  - $rules
scrape_configs:
  - job_name: vindrel
    static_configs:
      - targets: ["127.0.0.1:$metrics_port", "127.0.0.1:$failing_metrics_port"]
EOF
"$promtool" check config "$work/prometheus.yml" >/dev/null || fail "promtool check config (with $rules)"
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

# The failing host's adapter goes once its first GPU round is in its metrics.
first_round() {
  curl -sf "http://127.0.0.1:$failing_metrics_port/metrics" 2>/dev/null \
    | grep -q '^vindrel_rounds_total{adapter="1",mode="gpu"} [1-9]'
}
for _ in $(seq 60); do
  first_round && break
  sleep 1
done
first_round || fail "the failing host ran no GPU round in 60 s: $(tail -3 "$work/failing-run.log")"
rm "$work/failing/driver.json"
echo "prometheus: the failing host's adapter 1 has run a GPU round; its driver's manifest is now removed"

# Prometheus' HTTP API: GET api/v1/$1 with the further curl arguments; prints what the Python expression $2
# makes of the answer's `data`, or nothing when there is no answer.
api() {
  local path=$1 code=$2
  shift 2
  curl -sf "http://127.0.0.1:$prometheus_port/api/v1/$path" "$@" 2>/dev/null \
    | python3 -c "import json, sys; data = json.load(sys.stdin)['data']; $code" 2>/dev/null || true
}

# Every rule has been evaluated (health "ok"), none with an error; a rule that has not run yet is "unknown".
rule_health='print("\n".join(" ".join([r["name"], r["health"], r.get("lastError", "")]).rstrip() for g in data["groups"] for r in g["rules"]))'
health=
for _ in $(seq 30); do
  health=$(api rules "$rule_health")
  [ -n "$health" ] && ! grep -qv ' ok$' <<<"$health" && break
  sleep 1
done
[ -n "$health" ] || fail "Prometheus lists no rules from $rules"
sed 's/^/prometheus: rule /' <<<"$health"
! grep -qv ' ok$' <<<"$health" || fail "a rule does not evaluate: $(grep -v ' ok$' <<<"$health")"
echo "prometheus: ok: all $(wc -l <<<"$health") rules of $(basename "$rules") evaluate without error"

# Every query of the dashboard, for all hosts, returns a series; a recorded one once its rule has run twice.
queries=$(python3 - "$dashboard" <<'PY'
import json, sys
dashboard = json.load(open(sys.argv[1]))
panels = [inner for p in dashboard["panels"] for inner in (p.get("panels", []) if p.get("type") == "row" else [p])]
for panel in panels:
    for target in panel["targets"]:
        print(f'{panel["title"]} ({target["refId"]})\t{target["expr"].replace("$instance", ".*")}')
PY
)
short=()
while IFS=$'\t' read -r name expr; do
  count=0
  for _ in $(seq 30); do
    count=$(api query 'print(len(data["result"]))' --data-urlencode "query=$expr")
    [ "${count:-0}" -gt 0 ] && break
    sleep 1
  done
  echo "prometheus: dashboard query $name: ${count:-0} series"
  [ "${count:-0}" -gt 0 ] || short+=("$name")
done <<<"$queries"
[ ${#short[@]} -eq 0 ] || fail "dashboard queries without a series: ${short[*]}"
echo "prometheus: ok: each of the $(wc -l <<<"$queries") dashboard queries returns a series"

# The failing adapter is set aside once its GPU round has failed in three passes in a row, 5 s apart.
alert_lines='print("\n".join(" ".join([a["labels"]["alertname"], a["state"]] + [k + "=" + str(a["labels"].get(k)) for k in ("instance", "adapter", "severity")]) + ": " + a["annotations"]["summary"] for a in data["alerts"]))'
set_aside="^VindrelAdapterSetAside firing instance=127.0.0.1:$failing_metrics_port adapter=1 "
firing=
for _ in $(seq 90); do
  firing=$(api alerts "$alert_lines")
  grep -q "$set_aside" <<<"$firing" && break
  sleep 1
done
[ -z "$firing" ] || sed 's/^/prometheus: alert /' <<<"$firing"
grep -q "$set_aside" <<<"$firing" \
  || fail "VindrelAdapterSetAside did not fire for the failing adapter in 90 s: $(tail -3 "$work/failing-run.log")"
! grep -q "instance=127.0.0.1:$metrics_port " <<<"$firing" || fail "an alert fires for the healthy host"
echo "prometheus: ok: VindrelAdapterSetAside fires for adapter 1 of 127.0.0.1:$failing_metrics_port"
