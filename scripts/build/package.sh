#!/usr/bin/env bash
# Run by test.sh, or by hand to make the package to install: builds the Debian package
# build/vindrel_<version>_amd64.deb with CPack and checks it with lintian (any error fails). Builds into
# BUILD_DIR (default: build) as build.sh does; extra arguments go to its cmake configure step. Installs
# the packaging tools it needs.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
source "$root/scripts/lib/apt.sh"

# dpkg-shlibdeps (dpkg-dev) computes the dependencies; CPack compresses with xz and lintian runs file.
apt_install dpkg-dev lintian file xz-utils

# The package holds the program alone: its build needs none of the test packages.
bash "$root/scripts/build/build.sh" -DVINDREL_BUILD_TESTS=OFF -DVINDREL_BUILD_BENCHMARKS=OFF "$@"
# A package left by an earlier build would otherwise be what the glob below finds.
rm -f "$build_dir"/vindrel_*.deb
(cd "$build_dir" && cpack -G DEB)
deb=$(ls "$build_dir"/vindrel_*.deb)
echo "package: $deb"

# Errors fail the build; warnings are printed for review (the README lists those left on purpose).
lintian --fail-on error --display-info "$deb"
echo "package: lintian found no error"
