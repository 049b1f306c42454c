#!/usr/bin/env bash
# Run by test.sh after build/package.sh, or by hand after changing what the package holds: unpacks the
# Debian package into a scratch root (dpkg -x, nothing installed on this machine) and checks what it
# holds: the layout, one version throughout, a stripped binary that finds the WebGPU library beside
# itself, and one round of `bench --no-submit` run from there, on the GPU when this machine has a
# Vulkan device (or when VINDREL_EXPECT_GPU=1; VINDREL_EXPECT_GPU=0 accepts the CPU fallback).
#   usage: package.sh [PACKAGE]   (default: the one in BUILD_DIR, default build)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
deb=${1:-$(ls "${BUILD_DIR:-$root/build}"/vindrel_*.deb)}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "test-package: FAILED: $*" >&2; exit 1; }

dpkg-deb -x "$deb" "$scratch/root"
for f in usr/bin/vindrel usr/lib/vindrel/vindrel-gpu usr/lib/vindrel/libwgpu_native.so usr/share/man/man1/vindrel.1.gz \
  usr/share/bash-completion/completions/vindrel usr/lib/systemd/system/vindrel.service \
  usr/lib/systemd/user/vindrel.service usr/lib/sysusers.d/vindrel.conf \
  usr/share/doc/vindrel/copyright usr/share/doc/vindrel/changelog.gz; do
  [ -f "$scratch/root/$f" ] || fail "the package lacks /$f"
done
bin=$scratch/root/usr/bin/vindrel
helper=$scratch/root/usr/lib/vindrel/vindrel-gpu
for f in "$bin" "$helper" "$scratch/root/usr/lib/vindrel/libwgpu_native.so"; do
  file -b "$f" | grep -q ', stripped' || fail "${f#"$scratch/root"} is not stripped"
done
# shellcheck disable=SC2016 # the run path is meant literally
readelf -d "$bin" | grep -q 'RUNPATH.*\[\$ORIGIN/\.\./lib/vindrel\]' || fail "the binary's RUNPATH is not \$ORIGIN/../lib/vindrel"
# shellcheck disable=SC2016 # the run path is meant literally
readelf -d "$helper" | grep -q 'RUNPATH.*\[\$ORIGIN\]' || fail "the GPU helper's RUNPATH is not \$ORIGIN"
grep -q '^ExecStart=/usr/bin/vindrel run$' "$scratch/root/usr/lib/systemd/system/vindrel.service" \
  || fail "the system unit does not start /usr/bin/vindrel"

version=$(dpkg-deb -f "$deb" Version)
[ "$("$bin" --version)" = "vindrel $version" ] || fail "--version says '$("$bin" --version)', the package $version"
zcat "$scratch/root/usr/share/man/man1/vindrel.1.gz" | grep -q "^\.TH VINDREL 1 .*\"vindrel $version\"" \
  || fail "the manual page does not name version $version"
[ "$(basename "$deb")" = "vindrel_${version}_amd64.deb" ] || fail "the package file is named $(basename "$deb")"

expect_gpu=${VINDREL_EXPECT_GPU:-auto}
if [ "$expect_gpu" = auto ]; then
  expect_gpu=0
  # Mesa's lavapipe is a Vulkan device on any machine (its manifest is lvp_icd.x86_64.json on Debian 12,
  # lvp_icd.json on Debian 13); otherwise a render node or NVIDIA's control node.
  if compgen -G '/usr/share/vulkan/icd.d/lvp_icd*.json' >/dev/null || compgen -G '/dev/dri/renderD*' >/dev/null \
    || [ -e /dev/nvidiactl ]; then
    expect_gpu=1
  fi
fi
mkdir "$scratch/home"
# LD_DEBUG names every library the loader opens, so the log shows where the WebGPU library came from.
if ! HOME=$scratch/home LD_DEBUG=files LD_DEBUG_OUTPUT=$scratch/ld "$bin" bench --no-submit --workload light \
  >"$scratch/report" 2>"$scratch/err"; then
  cat "$scratch/report" "$scratch/err" >&2
  fail "bench --no-submit failed"
fi
cat "$scratch/report"
grep -q '^  submit: skipped$' "$scratch/report" || fail "the report has no skipped submission line"
if [ "$expect_gpu" = 1 ]; then
  grep -q '^  mode: gpu_compute_native$' "$scratch/report" || fail "the round fell back to the CPU"
  # The GPU helper beside the library loads it; vindrel itself never does.
  grep -qs "$scratch/root/usr/lib/vindrel/libwgpu_native.so" "$scratch"/ld.* \
    || fail "the WebGPU library was not loaded from the package"
fi
echo "test-package: $(basename "$deb") unpacks and runs (version $version, GPU expected: $expect_gpu)"
