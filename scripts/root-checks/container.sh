#!/usr/bin/env bash
# Run as root after changing contrib/Containerfile or what the image needs (not part of CI; needs network
# to the Debian mirror). No container registry is reachable, so debian:bookworm-slim is made here: a
# minimal Debian 12 root from debian-root.sh, imported under that name. Then the image is built with
# `buildah --isolation chroot` and one round of `bench --no-submit` runs in it with `podman --runtime runc`.
#   usage: container.sh [PACKAGE]   (default: build/vindrel_*.deb; make it with scripts/build/package.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/lib/apt.sh"
deb=${1:-$(ls "${BUILD_DIR:-$root/build}"/vindrel_*.deb)}
version=$(dpkg-deb -f "$deb" Version)
image=localhost/vindrel:$version

apt_install buildah podman runc
# This host's init is not systemd: cgroups are managed directly and events go to a file.
podman=(podman --runtime runc --cgroup-manager cgroupfs --events-backend file)
# podman's default limits (1048576 open files) are above what this host lets a process raise its own to,
# and runc then fails to start the container; a round needs far fewer files and processes.
limits=(--ulimit nofile=1024:1024 --ulimit nproc=1024:1024)

if ! "${podman[@]}" image exists docker.io/library/debian:bookworm-slim; then
  tarball=$(bash "$root/scripts/root-checks/debian-root.sh" bookworm slim)
  "${podman[@]}" import --change 'CMD ["bash"]' "$tarball" docker.io/library/debian:bookworm-slim
fi

# The build context holds only the package, where the Containerfile expects it.
context=$(mktemp -d)
trap 'rm -rf "$context"' EXIT
mkdir "$context/build"
cp "$deb" "$context/build/"
buildah build --isolation chroot --pull=never --network host \
  -f "$root/contrib/Containerfile" -t "$image" "$context"

"${podman[@]}" run --rm --network none "${limits[@]}" "$image" --version
"${podman[@]}" run --rm --network none "${limits[@]}" "$image" bench --no-submit --workload light
echo "container: $image builds and runs"
