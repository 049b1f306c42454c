#!/usr/bin/env bash
# Run by services.sh as a unit of the Debian root it boots, never on a host: checks both vindrel units of the
# installed package against the submission endpoint ENDPOINT (a loopback server on the host, whose received
# documents the container sees in /srv/received), then removes, installs again and purges the package. Exits 0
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
