#!/usr/bin/env bash
# Installs, builds and runs every test; then runs them again built with AddressSanitizer and
# UndefinedBehaviorSanitizer, and fuzzes the configuration parser and the answer reader for a minute each.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}

bash "$root/scripts/build.sh"
ctest --test-dir "$build_dir" --output-on-failure --timeout 300 -j 2
bash "$root/scripts/test-sanitized.sh"
bash "$root/scripts/fuzz.sh"
