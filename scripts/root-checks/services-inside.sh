#!/usr/bin/env bash
# Run by services.sh as a unit of the Debian root it boots, never on a host: checks both vindrel units of the
# installed package against the submission endpoint ENDPOINT (a loopback server on the host, whose received
# documents the container sees in /srv/received), the system unit's readiness, status line, reloads and watchdog
# too, then removes, installs again and purges the package. Exits 0
# when every check passed; its output is the check's log.
#   usage: services-inside.sh ENDPOINT
set -uo pipefail
endpoint=$1

wait_for_submission() { # NAME: waits up to three minutes for a document from display name NAME
  for _ in $(seq 180); do
    grep -l "\"$1\"" /srv/received/*.json 2>/dev/null && return 0
    sleep 1
  done
  return 1
}
# Writes the configuration at $1 in place, so the file keeps its owner and mode: display name $2, and
# $3 seconds between passes (5 when not given).
write_config() {
  cat >"$1" <<TOML
[user]
display_name = "$2"

[compute]
workload = "light"
strategy = "sma"
interval_sec = ${3:-5}
max_cpu_pct = 100.0

[api]
endpoint = "$endpoint"
auth_token = ""
submit = true
TOML
}
failed=0
expect() { # DESCRIPTION COMMAND...: says whether COMMAND succeeds and fails the check when it does not
  if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; failed=1; fi
}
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
status_text() { systemctl show -P StatusText vindrel.service; }
passes_done() { # the number of the latest finished pass by the status line, 0 before the first
  sed -n 's/^pass \([0-9]*\) at .*/\1/p' <<<"$(status_text)" | grep . || echo 0
}
status_gap() { # the seconds from the latest pass to the next by the status line
  local line at next
  line=$(status_text)
  at=$(sed -n 's/^pass [0-9]* at \([0-9:]*\): .*/\1/p' <<<"$line")
  next=$(sed -n 's/.*, next at \([0-9:]*\).*/\1/p' <<<"$line")
  [ -n "$at" ] && [ -n "$next" ] && echo $(($(date -d "$next" +%s) - $(date -d "$at" +%s)))
}
wait_for_pass_after() { # N: waits up to three minutes for a pass numbered above N to finish
  for _ in $(seq 180); do
    [ "$(passes_done)" -gt "$1" ] && return 0
    sleep 1
  done
  return 1
}
# The system service under systemd's supervision: readiness, the status line, a reload with a changed
# interval, a reload of a broken file, and the watchdog restarting a `run` whose main thread stops.
service_checks() {
  local config=/var/lib/vindrel/.vindrel/config.toml before pid warnings
  echo "-- readiness: systemctl start returned after READY=1, so the unit is active at once"
  expect "active right after start" test "$(systemctl show -P ActiveState vindrel.service)" = active
  systemctl show -p Type -p NotifyAccess -p WatchdogUSec -p StatusText vindrel.service
  echo "-- the status line after a pass"
  wait_for_pass_after 0 || { echo "FAILED: no pass in the status line"; failed=1; }
  systemctl status vindrel.service --no-pager | grep 'Status:'
  echo "-- reload with interval_sec = 7: the pass counter goes on"
  before=$(passes_done)
  write_config "$config" nspawn-system 7
  systemctl reload vindrel.service
  wait_for_pass_after "$before" || { echo "FAILED: no pass after the reload"; failed=1; }
  systemctl status vindrel.service --no-pager | grep 'Status:'
  expect "the pass counter kept counting ($before, then $(passes_done))" test "$(passes_done)" -gt "$before"
  expect "the next pass 7 s after the latest ($(status_gap) s)" test "$(status_gap)" = 7
  expect "status.json says interval_sec 7" grep -Eq '"interval_sec": ?7[,}]' /var/lib/vindrel/status.json
  echo "-- reload of a broken file: one priority-4 line, the service goes on"
  printf '[compute\ninterval_sec = 7\n' >"$config"
  systemctl reload vindrel.service
  before=$(passes_done)
  wait_for_pass_after "$before" || { echo "FAILED: no pass after the broken reload"; failed=1; }
  expect "still active" test "$(systemctl show -P ActiveState vindrel.service)" = active
  warnings=$(journalctl -u vindrel.service -p warning --no-pager -o cat)
  echo "journalctl -u vindrel -p warning:"
  echo "$warnings"
  expect "one warning of the broken reload" test "$(grep -c 'configuration was not reloaded' <<<"$warnings")" = 1
  expect "no report line at priority warning" test "$(grep -Ec '^(Vindrel Native bench|  [a-z]+: )' <<<"$warnings")" = 0
  write_config "$config" nspawn-system
  systemctl reload vindrel.service
  echo "-- the watchdog: a SIGSTOPped run is restarted (WatchdogSec=5s by a drop-in)"
  mkdir -p /run/systemd/system/vindrel.service.d
  printf '[Service]\nWatchdogSec=5s\nRestartSec=1s\nTimeoutAbortSec=10s\n' >/run/systemd/system/vindrel.service.d/watchdog.conf
  systemctl daemon-reload
  systemctl restart vindrel.service
  pid=$(systemctl show -P MainPID vindrel.service)
  kill -STOP "$pid"
  for _ in $(seq 120); do
    new=$(systemctl show -P MainPID vindrel.service)
    [ "$new" != 0 ] && [ "$new" != "$pid" ] && [ "$(systemctl show -P ActiveState vindrel.service)" = active ] && break
    sleep 1
  done
  expect "restarted after the missed pings (pid $pid, now $new)" test "$new" != "$pid" -a "$new" != 0
  journalctl -u vindrel.service --no-pager -o cat | grep -i 'watchdog' | head -n 3
  rm -r /run/systemd/system/vindrel.service.d
  systemctl daemon-reload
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
service_checks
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
