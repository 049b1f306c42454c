#!/usr/bin/env bash
# Builds vindrel and runs one benchmark round (extra arguments go to `vindrel bench`).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}

bash "$root/scripts/build.sh"
exec "$build_dir/bin/vindrel" bench "$@"
