#!/usr/bin/env bash
# Run by bench.sh, test.sh and package.sh, or by hand to rebuild: installs what the build needs, then
# configures (extra arguments go to cmake) and builds vindrel into BUILD_DIR (default: build).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${BUILD_DIR:-$root/build}

bash "$root/scripts/build/install-deps.sh" build
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build "$build_dir"
