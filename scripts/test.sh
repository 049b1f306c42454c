#!/usr/bin/env bash
# Run before every commit, as CI does (.ci/run; the README's second command): installs, builds and runs
# every test; builds the Debian package and runs it unpacked; fuzzes the configuration parser and the
# answer reader for a minute each; then runs every test again built with AddressSanitizer and
# UndefinedBehaviorSanitizer. The steps are the scripts in build/ and test/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}

bash "$root/scripts/build/install-deps.sh" test
bash "$root/scripts/build/build.sh" -DVINDREL_BUILD_TESTS=ON -DVINDREL_BUILD_BENCHMARKS=ON
ctest --test-dir "$build_dir" --output-on-failure --timeout 300 -j 2
bash "$root/scripts/build/package.sh"
bash "$root/scripts/test/package.sh"
bash "$root/scripts/test/fuzz.sh"
bash "$root/scripts/test/sanitized.sh"
