#!/usr/bin/env bash
# Run by the other checks in this folder, as root: makes a minimal Debian root with debootstrap once,
# keeps it as a tarball in VINDREL_DEBOOTSTRAP_CACHE (default: /var/cache/vindrel-debootstrap) and prints
# the tarball's path; a tarball already made is reused (delete it to make it again).
#   usage: debian-root.sh RELEASE VARIANT    (RELEASE: one debootstrap knows, e.g. bookworm, trixie)
#     contributor  plus sudo: a new contributor's machine, which installs the rest itself
#     slim         plus CA certificates: the base of a container image, like debian:RELEASE-slim
#     boot         slim plus systemd and D-Bus, to boot with systemd-nspawn -b
# DEBIAN_MIRROR names the mirror (default: http://deb.debian.org/debian).
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
source "$src/scripts/lib/apt.sh"
release=${1:-}
variant=${2:-}
cache=${VINDREL_DEBOOTSTRAP_CACHE:-/var/cache/vindrel-debootstrap}
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
usage() {
  echo "usage: debian-root.sh RELEASE contributor|slim|boot (RELEASE: one debootstrap knows, e.g. bookworm)" >&2
  exit 2
}

case "$variant" in
  contributor) include=sudo ;;
  slim) include=ca-certificates ;;
  boot) include=ca-certificates,systemd,systemd-sysv,dbus,libpam-systemd ;;
  *) usage ;;
esac
apt_install debootstrap >&2
# The name becomes part of paths and of debootstrap's arguments: only a release debootstrap knows.
if [[ ! "$release" =~ ^[a-z]+$ ]] || [ ! -e "/usr/share/debootstrap/scripts/$release" ]; then
  usage
fi

tarball=$cache/$release-$variant.tar
if [ ! -f "$tarball" ]; then
  mkdir -p "$cache"
  work=$(mktemp -d "$cache/root.XXXXXX")
  trap 'rm -rf --one-file-system "$work"' EXIT
  echo "debian-root: debootstrap $release ($variant) into $work, kept as $tarball" >&2
  if ! debootstrap --variant=minbase --include="$include" "$release" "$work/root" "$mirror" >"$work/log" 2>&1; then
    tail -n 30 "$work/log" >&2
    exit 1
  fi
  # Debian's own images drop the package lists and the downloaded archives the same way.
  rm -rf "$work/root"/var/lib/apt/lists/* "$work/root"/var/cache/apt/archives/*.deb
  tar --numeric-owner --xattrs -C "$work/root" -cf "$work/root.tar" .
  mv "$work/root.tar" "$tarball"
fi
echo "$tarball"
