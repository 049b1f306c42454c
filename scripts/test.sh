#!/usr/bin/env bash
# Installs, builds and runs every test; builds the Debian package and runs it unpacked; fuzzes the
# configuration parser and the answer reader for a minute each; then runs every test again built with
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}

bash "$root/scripts/install-deps.sh" test
bash "$root/scripts/build.sh" -DVINDREL_BUILD_TESTS=ON -DVINDREL_BUILD_BENCHMARKS=ON
ctest --test-dir "$build_dir" --output-on-failure --timeout 300 -j 2
bash "$root/scripts/package.sh"
bash "$root/scripts/test-package.sh"
bash "$root/scripts/fuzz.sh"
bash "$root/scripts/test-sanitized.sh"
