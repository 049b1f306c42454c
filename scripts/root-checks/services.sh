#!/usr/bin/env bash
# Run as root after changing the systemd units or the package's maintainer scripts (not part of CI;
# needs network to the Debian mirror, and several minutes). Boots a Debian 12 root from debian-root.sh
# under `systemd-nspawn -b`, installs the package into it, prints each unit's exposure from
# `systemd-analyze security`, and shows the system service and the user service each running a round
# that submits to a loopback server on this machine; then enables both units by hand, removes the
# package, installs it again and purges it. Exits 0 when both submitted from rounds on the GPU
# (Mesa's lavapipe where there is no other) with the host's CPU in view, the system unit's exposure
# at most 2.0 and the user unit's at most 2.5, and removing masked the enabled units, installing
# again unmasked them and purging left neither their links nor the service's state behind.
#   usage: services.sh [PACKAGE]   (default: build/vindrel_*.deb; make it with scripts/build/package.sh)
# The work directory (the booted root and its console log) is kept when KEEP=1. This machine's init need
# not be systemd: the container is neither registered with machined nor put in a scope of its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/lib/apt.sh"
deb=${1:-$(ls "${BUILD_DIR:-$root/build}"/vindrel_*.deb)}
port=${PORT:-18477}

apt_install systemd-container python3
tarball=$(bash "$root/scripts/root-checks/debian-root.sh" bookworm boot)
work=$(mktemp -d /var/tmp/vindrel-services.XXXXXX)
server_pid=
cleanup() {
  [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
  # Where /run is no tmpfs, nspawn leaves its (empty) propagation directory behind.
  rmdir /run/systemd/nspawn/propagate/vindrel-check 2>/dev/null || true
  [ "${KEEP:-0}" = 1 ] && echo "check-services: kept $work" || rm -rf "$work"
}
trap cleanup EXIT
machine=$work/root
mkdir -p "$machine" "$work/received"
tar --numeric-owner --xattrs -C "$machine" -xf "$tarball"
echo vindrel-check >"$machine/etc/hostname"
cp "$deb" "$machine/root/vindrel.deb"

echo "check-services: installing $(basename "$deb") into the Debian 12 root"
systemd-nspawn --quiet --register=no --keep-unit -M vindrel-check -D "$machine" --setenv=DEBIAN_FRONTEND=noninteractive \
  sh -c 'apt-get update -qq && apt-get install -y -q /root/vindrel.deb'

# The submission endpoint: a loopback server on this machine (the container shares its network) that
# keeps every document it receives in received/, which the booted container sees as /srv/received.
python3 - "$port" "$work/received" <<'PY' &
import http.server, json, pathlib, sys
port, out = int(sys.argv[1]), pathlib.Path(sys.argv[2])
class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        n = len(list(out.iterdir())) + 1
        (out / f"{n}.json").write_bytes(body)
        answer = json.dumps({"accepted": True, "submission": n}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)
    def log_message(self, fmt, *args):
        sys.stderr.write("loopback server: " + fmt % args + "\n")
http.server.HTTPServer(("127.0.0.1", port), Handler).serve_forever()
PY
server_pid=$!

# What runs inside: a unit started at boot that runs the check, keeps its output and powers off.
cat >"$machine/root/check-inside.sh" <<EOF
#!/bin/bash
set -uo pipefail
endpoint=http://127.0.0.1:$port/submit
$(sed -n '/^# inside: begin/,/^# inside: end/p' "$0")
EOF
cat >"$machine/etc/systemd/system/vindrel-check.service" <<'EOF'
[Unit]
Description=Check the vindrel units
After=multi-user.target
[Service]
Type=oneshot
ExecStart=/bin/bash -c '/bin/bash /root/check-inside.sh >/root/check.log 2>&1; echo $? >/root/check.status'
ExecStartPost=/bin/systemctl --no-block poweroff
[Install]
WantedBy=multi-user.target
EOF
ln -s /etc/systemd/system/vindrel-check.service "$machine/etc/systemd/system/multi-user.target.wants/"

echo "check-services: booting the root with systemd-nspawn -b"
timeout 900 systemd-nspawn --quiet --register=no --keep-unit -M vindrel-check -b -D "$machine" \
  --bind="$work/received:/srv/received" >"$work/console.log" 2>&1 || true
if [ ! -f "$machine/root/check.log" ]; then
  echo "check-services: the check did not run; the console said:"
  tail -n 40 "$work/console.log"
  exit 1
fi
cat "$machine/root/check.log"
status=$(cat "$machine/root/check.status" 2>/dev/null || echo 1)
echo "check-services: $(ls "$work/received" | wc -l) submission(s) received; check status $status"
exit "$status"

# inside: begin
# (runs as a unit of the booted container)
wait_for_submission() { # NAME: waits up to three minutes for a document from display name NAME
  for _ in $(seq 180); do
    grep -l "\"$1\"" /srv/received/*.json 2>/dev/null && return 0
    sleep 1
  done
  return 1
}
# Writes the configuration at $1 in place, so the file keeps its owner and mode.
write_config() {
  cat >"$1" <<TOML
[user]
display_name = "$2"

[compute]
workload = "light"
strategy = "sma"
interval_sec = 5
max_cpu_pct = 100.0

[api]
endpoint = "$endpoint"
auth_token = ""
submit = true
TOML
}
failed=0
expect_exposure() { # LIMIT COMMAND...: shows the exposure COMMAND finds and checks it is at most LIMIT
  local limit=$1 line score
  shift
  line=$("$@" | grep 'Overall exposure')
  echo "$line"
  score=$(sed 's/.*: \([0-9.]*\) .*/\1/' <<<"$line")
  awk -v s="$score" -v l="$limit" 'BEGIN { exit !(s <= l) }' || { echo "FAILED: exposure $score, above $limit"; failed=1; }
}
expect_rounds() { # shows a unit's log from stdin and checks its rounds ran on the GPU and saw the CPU
  local log
  log=$(grep -v '^ *$')
  echo "$log"
  grep -q '^  mode: gpu_compute_native$' <<<"$log" || { echo "FAILED: the rounds fell back to the CPU"; failed=1; }
  ! grep -q '^  cpu: Unknown CPU' <<<"$log" || { echo "FAILED: /proc/cpuinfo was hidden"; failed=1; }
}
echo "== $(vindrel --version), systemd $(systemctl --version | head -n 1 | cut -d' ' -f2)"
echo "== exposure (systemd-analyze security --offline=true)"
expect_exposure 2.0 systemd-analyze security --offline=true /usr/lib/systemd/system/vindrel.service

echo "== system service"
systemd-run --quiet --pipe --wait -p DynamicUser=yes -p StateDirectory=vindrel \
  -p Environment=HOME=/var/lib/vindrel /usr/bin/vindrel init --display-name nspawn-system
write_config /var/lib/vindrel/.vindrel/config.toml nspawn-system
ls -l /var/lib/vindrel/.vindrel/config.toml
systemctl start vindrel.service
if file=$(wait_for_submission nspawn-system); then
  echo "submitted: $file"
else
  echo "FAILED: no submission from the system service"; failed=1
fi
expect_exposure 2.0 systemd-analyze security vindrel.service
systemctl show -p MainPID -p User -p SupplementaryGroups vindrel.service
grep -E '^(Uid|Gid|Groups|NoNewPrivs|Seccomp|CapEff):' "/proc/$(systemctl show -P MainPID vindrel.service)/status"
systemctl stop vindrel.service
expect_rounds < <(journalctl -u vindrel.service --no-pager -o cat)

echo "== user service"
useradd -m -s /bin/bash contributor
loginctl enable-linger contributor
uid=$(id -u contributor)
for _ in $(seq 60); do [ -S "/run/user/$uid/systemd/private" ] && break; sleep 1; done
as_user() { runuser -u contributor -- env XDG_RUNTIME_DIR="/run/user/$uid" "$@"; }
expect_exposure 2.5 as_user systemd-analyze --user security --offline=true /usr/lib/systemd/user/vindrel.service
as_user vindrel init --display-name nspawn-user
write_config /home/contributor/.vindrel/config.toml nspawn-user
as_user systemctl --user start vindrel.service
if file=$(wait_for_submission nspawn-user); then
  echo "submitted: $file"
else
  echo "FAILED: no submission from the user service"; failed=1
fi
expect_exposure 2.5 as_user systemd-analyze --user security vindrel.service
as_user systemctl --user stop vindrel.service
expect_rounds < <(journalctl _SYSTEMD_USER_UNIT=vindrel.service --no-pager -o cat)

echo "== remove, install again, purge (both units enabled by hand)"
expect() { # DESCRIPTION COMMAND...: says whether COMMAND succeeds and fails the check when it does not
  if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; failed=1; fi
}
systemctl enable vindrel.service
systemctl --global enable vindrel.service
apt-get remove -y -qq vindrel >/dev/null
expect "removing masks the system unit" test "$(systemctl is-enabled vindrel.service)" = masked
expect "removing masks the user unit" test "$(systemctl --global is-enabled vindrel.service)" = masked
apt-get install -y -qq /root/vindrel.deb >/dev/null
expect "installing again unmasks the system unit, still enabled" test "$(systemctl is-enabled vindrel.service)" = enabled
expect "installing again unmasks the user unit, still enabled" \
  test "$(systemctl --global is-enabled vindrel.service)" = enabled
apt-get purge -y -qq vindrel >/dev/null
for link in /etc/systemd/system/multi-user.target.wants/vindrel.service /etc/systemd/system/vindrel.service \
  /etc/systemd/user/default.target.wants/vindrel.service /etc/systemd/user/vindrel.service; do
  expect "purging leaves no $link" test ! -L "$link"
done
expect "purging removes the system service's state" test ! -e /var/lib/private/vindrel
exit "$failed"
# inside: end
