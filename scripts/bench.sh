#!/usr/bin/env bash
# Run first on a new machine (the README's first command): installs what the build needs, builds vindrel
# and runs one benchmark round (extra arguments go to `vindrel bench`).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}

# Only the program: its build needs neither GoogleTest nor Google Benchmark, which install-deps.sh
# installs for the tests alone.
bash "$root/scripts/build/build.sh" -DVINDREL_BUILD_TESTS=OFF -DVINDREL_BUILD_BENCHMARKS=OFF
exec "$build_dir/bin/vindrel" bench "$@"
