#!/usr/bin/env bash
# Builds the Debian package build/vindrel_<version>_amd64.deb with CPack and checks it with lintian
# (any error fails). Builds into BUILD_DIR (default: build) as scripts/build.sh does; extra arguments
# go to its cmake configure step. Installs the packaging tools it needs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}

# The packaging tools by a command each brings: dpkg-shlibdeps (dpkg-dev) computes the dependencies.
declare -A tool_package=([dpkg-shlibdeps]=dpkg-dev [lintian]=lintian [file]=file [xz]=xz-utils)
missing=()
for tool in "${!tool_package[@]}"; do
  command -v "$tool" >/dev/null || missing+=("${tool_package[$tool]}")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "package: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The package holds the program alone: its build needs none of the test packages.
bash "$root/scripts/build.sh" -DVINDREL_BUILD_TESTS=OFF -DVINDREL_BUILD_BENCHMARKS=OFF "$@"
# A package left by an earlier build would otherwise be what the glob below finds.
rm -f "$build_dir"/vindrel_*.deb
(cd "$build_dir" && cpack -G DEB)
deb=$(ls "$build_dir"/vindrel_*.deb)
echo "package: $deb"

# Errors fail the build; warnings are printed for review (the README lists those left on purpose).
lintian --fail-on error --display-info "$deb"
echo "package: lintian found no error"
