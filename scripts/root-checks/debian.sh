#!/usr/bin/env bash
# Run as root when changing build/install-deps.sh, the build's requirements or the supported releases,
# before committing: runs the README's two commands in a fresh, minimal Debian root, as a new
# contributor would:
#   sudo bash scripts/root-checks/debian.sh RELEASE        (e.g. bookworm, trixie)
# The root comes from debian-root.sh (debootstrap's minbase plus sudo, cached as a tarball) and is
# unpacked afresh into a temporary directory each run. A user with sudo gets a clone of this
# repository's committed HEAD and runs `bash scripts/bench.sh --no-submit`, then `bash scripts/test.sh`;
# the first failure fails the run. The host's CA bundle and pip configuration go in too, for networks
# that intercept TLS. CI (.ci/run) runs it for trixie after the README's test command when it runs as
# root; it installs and builds everything from nothing, about 16 minutes for trixie on two idle cores
# (plus 2 to make the root the first time). Inside a check's root it does nothing: the tests run there
# must never start another check.
set -euo pipefail

# All in one function, called and left on one line: bash has read all of it before running any, so
# the file may change while a check runs (a pull, a switch of branch).
main() {
  src=$(cd "$(dirname "$0")/../.." && pwd)
  release=${1:-}
  # Written into every root this check makes, so that a check started in one (by hand, or by a CI entry
  # point run there) declines instead of nesting debootstrap, chroot and mounts.
  marker=/etc/vindrel-check-root
  if [ -e "$marker" ]; then
    echo "debian: skipped: this is the root of a check already ($(cat "$marker"))"
    exit 0
  fi
  mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
  security_mirror=${DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
  user=contributor

  # The name becomes part of paths (debian-root.sh also checks that debootstrap knows it).
  if [[ ! "$release" =~ ^[a-z]+$ ]]; then
    echo "usage: debian.sh RELEASE (a Debian release debootstrap knows, e.g. bookworm, trixie)" >&2
    exit 2
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "debian: needs root (debootstrap, chroot and mounts)" >&2
    exit 2
  fi

  say() { echo "debian: $release: $*"; }
  started=$(date +%s)
  elapsed() { echo "$(($(date +%s) - started))s"; }

  work=$(mktemp -d "/var/tmp/vindrel-check-$release.XXXXXX")
  root=$work/root
  mounted=()
  cleanup() {
    local status=$? i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
      umount -R "${mounted[$i]}" 2>/dev/null || umount -R -l "${mounted[$i]}" || true
    done
    # The root held the host's /dev, /proc and /sys: never delete through a mount that is still there.
    if findmnt -rn -o TARGET | grep -q "^$work/"; then
      echo "debian: mounts remain under $work; left in place" >&2
    else
      rm -rf --one-file-system "$work"
    fi
    exit "$status"
  }
  trap cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM

  tarball=$(bash "$src/scripts/root-checks/debian-root.sh" "$release" contributor)
  say "unpacking the root $tarball"
  mkdir "$root"
  tar -C "$root" --numeric-owner --xattrs -xpf "$tarball"
  # The root's / must be open to everyone, whatever the umask.
  chmod 0755 "$root"
  say "root ready after $(elapsed)"

  # What a Debian installer configures: the release, its updates and its security archive.
  cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror $release main
deb $mirror $release-updates main
deb $security_mirror $release-security main
EOF
  cp /etc/resolv.conf /etc/hosts "$root/etc/"

  # The host's CA bundle at once; and the certificates it adds to Debian's own (a TLS-intercepting
  # proxy's, say) one a file, where update-ca-certificates keeps them when the ca-certificates package
  # builds the root's bundle.
  host_bundle=/etc/ssl/certs/ca-certificates.crt
  if [ -f "$host_bundle" ]; then
    mkdir -p "$root/etc/ssl/certs" "$root/usr/local/share/ca-certificates/host"
    cp "$host_bundle" "$root/etc/ssl/certs/ca-certificates.crt"
    find /usr/share/ca-certificates -name '*.crt' -exec cat {} + >"$work/debian-cas.pem" 2>/dev/null || true
    awk -v known_file="$work/debian-cas.pem" -v dir="$root/usr/local/share/ca-certificates/host" '
      /-----BEGIN CERTIFICATE-----/ { cert = "" }
      { cert = cert $0 "\n" }
      /-----END CERTIFICATE-----/ {
        if (FILENAME == known_file) { known[cert] = 1 }
        else if (!(cert in known)) { file = sprintf("%s/host-%03d.crt", dir, ++n); printf "%s", cert > file; close(file) }
      }' "$work/debian-cas.pem" "$host_bundle"
  fi
  for conf in /etc/pip.conf /etc/xdg/pip/pip.conf; do
    if [ -f "$conf" ]; then
      mkdir -p "$root$(dirname "$conf")"
      cp "$conf" "$root$conf"
    fi
  done

  chroot "$root" useradd --create-home --shell /bin/bash --groups sudo "$user"
  echo "$user ALL=(ALL) NOPASSWD: ALL" >"$root/etc/sudoers.d/$user"
  chmod 0440 "$root/etc/sudoers.d/$user"
  home=/home/$user
  commit=$(git -C "$src" rev-parse HEAD)
  git clone --quiet --no-local "$src" "$root$home/vindrel"
  git -C "$root$home/vindrel" checkout --quiet --detach "$commit"
  echo "debian.sh $release, commit $commit" >"$root$marker"
  chroot "$root" chown -R "$user:$user" "$home/vindrel"
  say "cloned $commit as $home/vindrel"

  for fs in proc sys dev; do
    mount --rbind "/$fs" "$root/$fs"
    mount --make-rslave "$root/$fs"
    mounted+=("$root/$fs")
  done

  # A login's environment, not this shell's, plus the settings that reach the network and the build's
  # parallelism (CMAKE_BUILD_PARALLEL_LEVEL) on a shared machine.
  env_vars=(HOME="$home" USER="$user" LOGNAME="$user" SHELL=/bin/bash LANG=C.UTF-8
    PATH=/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin)
  for name in http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY \
    PIP_INDEX_URL PIP_EXTRA_INDEX_URL PIP_TRUSTED_HOST PIP_CERT PIP_DEFAULT_TIMEOUT CMAKE_BUILD_PARALLEL_LEVEL; do
    [ -z "${!name:-}" ] || env_vars+=("$name=${!name}")
  done

  run_step() {
    local step_started
    step_started=$(date +%s)
    say "running '$*' as $user"
    if ! chroot "$root" runuser -u "$user" -- env -i "${env_vars[@]}" bash -c 'cd ~/vindrel && "$@"' bash "$@"; then
      say "FAILED: '$*' after $(($(date +%s) - step_started))s"
      exit 1
    fi
    say "passed: '$*' in $(($(date +%s) - step_started))s"
  }
  run_step bash scripts/bench.sh --no-submit
  run_step bash scripts/test.sh
  say "both commands passed in $(elapsed) ($(chroot "$root" g++ --version | head -n 1))"
}

main "$@"; exit
