#!/usr/bin/env bash
# Run by test.sh, or by hand for longer (FUZZ_SECONDS) after changing the configuration parser or the
# answer reader: builds the libFuzzer targets with clang into FUZZ_BUILD_DIR (default: build-fuzz) and
# runs each for FUZZ_SECONDS (default: 60) on a copy of its corpus under fuzz/corpus/, both at once. A
# crash, a sanitizer finding or a failed round-trip check fails the run and leaves the input in
# FUZZ_BUILD_DIR.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
fuzz_dir=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-60}
targets=(config answer)
source "$root/scripts/lib/clang.sh"
clang=$(clang_installed) || {
  echo "fuzz: none of clang ${clang_versions[*]} with libclang-rt-N-dev is installed; run scripts/build/install-deps.sh test" >&2
  exit 1
}

cmake -S "$root" -B "$fuzz_dir" -G Ninja -DCMAKE_CXX_COMPILER="clang++-$clang" -DVINDREL_FUZZ=ON
cmake --build "$fuzz_dir"

# The fuzzer adds what it finds to the corpus it is given; a copy keeps the checked-in corpus as it is.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pids=()
for t in "${targets[@]}"; do
  cp -r "$root/fuzz/corpus/$t" "$work/$t"
  mkdir -p "$fuzz_dir/artifacts/$t"
  "$fuzz_dir/bin/${t}_fuzz" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$fuzz_dir/artifacts/$t/" "$work/$t" >"$fuzz_dir/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz: ${t}_fuzz: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$fuzz_dir/$t.log"), no finding"
  else
    failed=1
    echo "fuzz: ${t}_fuzz FAILED; the end of $fuzz_dir/$t.log:"
    tail -n 60 "$fuzz_dir/$t.log"
  fi
done
exit "$failed"
