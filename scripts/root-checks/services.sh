#!/usr/bin/env bash
# Run as root after changing the systemd units or the package's maintainer scripts (not part of CI;
# needs network to the Debian mirror, and several minutes). Boots a Debian 12 root from debian-root.sh
# under `systemd-nspawn -b`, installs the package into it, prints each unit's exposure from
# `systemd-analyze security`, and shows the system service and the user service each running a round
# that submits to a loopback server on this machine, and the system service under systemd's
# supervision (active once `systemctl start` returns, its Status: line, a reload with a changed
# interval, a reload of a broken file leaving one priority-4 line, a SIGSTOPped run restarted by the
# watchdog); then enables both units by hand, removes the package, installs it again and purges it.
# Exits 0 when both submitted from rounds on the GPU (Mesa's lavapipe where there is no other) with
# the host's CPU in view, each supervision check held, the system unit's exposure at most 2.0 and the
# user unit's at most 2.5, and removing masked the enabled units, installing again unmasked them and
# purging left neither their links nor the service's state behind.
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
  [ "${KEEP:-0}" = 1 ] && echo "services: kept $work" || rm -rf "$work"
}
trap cleanup EXIT
machine=$work/root
mkdir -p "$machine" "$work/received"
tar --numeric-owner --xattrs -C "$machine" -xf "$tarball"
echo vindrel-check >"$machine/etc/hostname"
cp "$deb" "$machine/root/vindrel.deb"

echo "services: installing $(basename "$deb") into the Debian 12 root"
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

# What runs inside: a unit started at boot that runs services-inside.sh, keeps its output and powers off.
cp "$root/scripts/root-checks/services-inside.sh" "$machine/root/services-inside.sh"
cat >"$machine/etc/systemd/system/vindrel-check.service" <<EOF
[Unit]
Description=Check the vindrel units
After=multi-user.target
[Service]
Type=oneshot
ExecStart=/bin/bash -c '/bin/bash /root/services-inside.sh http://127.0.0.1:$port/submit >/root/check.log 2>&1; echo \$? >/root/check.status'
ExecStartPost=/bin/systemctl --no-block poweroff
[Install]
WantedBy=multi-user.target
EOF
ln -s /etc/systemd/system/vindrel-check.service "$machine/etc/systemd/system/multi-user.target.wants/"

echo "services: booting the root with systemd-nspawn -b"
timeout 900 systemd-nspawn --quiet --register=no --keep-unit -M vindrel-check -b -D "$machine" \
  --bind="$work/received:/srv/received" >"$work/console.log" 2>&1 || true
if [ ! -f "$machine/root/check.log" ]; then
  echo "services: the check did not run; the console said:"
  tail -n 40 "$work/console.log"
  exit 1
fi
cat "$machine/root/check.log"
status=$(cat "$machine/root/check.status" 2>/dev/null || echo 1)
echo "services: $(ls "$work/received" | wc -l) submission(s) received; check status $status"
exit "$status"
