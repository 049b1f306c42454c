#!/usr/bin/env bash
# Run by build.sh and test.sh, or by hand on a new machine: installs the Debian packages vindrel needs,
# `install-deps.sh build` (the default) what building and running it need, `install-deps.sh test` that
# and what the tests, benchmarks, fuzzers and sanitizer builds need. Idempotent: packages already
# present are left alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/lib/apt.sh"
source "$root/scripts/lib/clang.sh"

set_name=${1:-build}
case "$set_name" in
  build | test) ;;
  *) echo "usage: install-deps.sh [build|test]" >&2; exit 2 ;;
esac

packages=(
  g++ cmake ninja-build pkg-config
  libcli11-dev libtomlplusplus-dev nlohmann-json3-dev libasio-dev
  libcurl4-openssl-dev ca-certificates openssl
  libmicrohttpd-dev  # the metrics server of `run`
  libsystemd-dev  # sd_notify: readiness, status line and watchdog of `run` under systemd
  libvulkan1 mesa-vulkan-drivers
  python3 python3-pip  # fetch-webgpu.sh downloads wgpu-native with pip
)
if [ "$set_name" = test ]; then
  # promtool is a package of its own from Debian 13 on; Debian 12 has it only inside the server's package,
  # whose service a booted systemd then starts (on port 9090; `systemctl disable
  # --now prometheus` stops it), which the tests neither need nor use.
  promtool_package=promtool
  if [ "$(. /etc/os-release && echo "${VERSION_CODENAME:-}")" = bookworm ]; then
    promtool_package=prometheus
  fi
  # A clang already installed from the list is kept; otherwise the newest the release offers. A machine
  # that has never run apt-get update has no package lists to look in yet.
  if ! clang=$(clang_installed) && ! clang=$(clang_available); then
    apt_update
    clang=$(clang_available) || {
      echo "install-deps: this release offers none of clang ${clang_versions[*]} with libclang-rt-N-dev" >&2
      exit 1
    }
  fi
  packages+=(
    libgtest-dev libgmock-dev libbenchmark-dev
    libssl-dev  # the tests' loopback HTTPS server
    "$promtool_package"  # checks the metrics' text format and the monitoring kit's rules as Prometheus reads them
    tzdata      # the compute hours' tests in a zone with daylight-saving changes
    "clang-$clang" "libclang-rt-$clang-dev" llvm  # the fuzz targets; llvm brings the symbolizer for their reports
  )
fi

apt_install "${packages[@]}"
echo "install-deps: all ${#packages[@]} packages for '$set_name' are installed"
