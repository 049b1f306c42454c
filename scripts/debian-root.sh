#!/usr/bin/env bash
# Makes a Debian 12 root with debootstrap once and keeps it as a tarball in CACHE_DIR (default:
# /var/cache/vindrel-roots), then prints the tarball's path. Used by the opt-in checks in scripts/.
#   debian-root.sh slim   the minimal base a container image starts from (like debian:bookworm-slim)
#   debian-root.sh boot   the same plus systemd and D-Bus, to boot with systemd-nspawn -b
# Needs root. A tarball already made is reused; delete it to make it again.
set -euo pipefail
variant=${1:?usage: debian-root.sh slim|boot}
cache_dir=${CACHE_DIR:-/var/cache/vindrel-roots}
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}

case "$variant" in
  slim) include=ca-certificates ;;
  boot) include=ca-certificates,systemd,systemd-sysv,dbus,libpam-systemd ;;
  *) echo "debian-root: unknown variant $variant" >&2; exit 2 ;;
esac

tarball=$cache_dir/bookworm-$variant.tar
if [ -f "$tarball" ]; then
  echo "$tarball"
  exit 0
fi

if ! command -v debootstrap >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >&2
fi

mkdir -p "$cache_dir"
work=$(mktemp -d "$cache_dir/root.XXXXXX")
trap 'rm -rf "$work"' EXIT
debootstrap --variant=minbase --include="$include" bookworm "$work/root" "$mirror" >&2
# Debian's own images drop the package lists and the downloaded archives the same way.
rm -rf "$work/root"/var/lib/apt/lists/* "$work/root"/var/cache/apt/archives/*.deb
tar --numeric-owner --xattrs -C "$work/root" -cf "$work/root.tar" .
mv "$work/root.tar" "$tarball"
echo "$tarball"
