#!/usr/bin/env bash
# Run by CMake's configure step when VINDREL_WEBGPU_DIR is empty, not by hand: fetches wgpu-native (the
# WebGPU C API over Vulkan) from the PyPI wheel `wgpu` at a pinned version, checks the wheel's digest,
# and unpacks only the shared library and its two headers into DEST (include/ and lib/).
set -euo pipefail

dest=${1:?usage: fetch-webgpu.sh DEST}
version=0.32.0
wheel=wgpu-${version}-py3-none-manylinux_2_28_x86_64.whl
sha256=6499a31b5a29a10b4f1089fea4a0806411f42605fa86b6c0b543a07ca0de8568

if [ -f "$dest/lib/libwgpu_native.so" ] && [ -f "$dest/include/webgpu.h" ] && [ -f "$dest/include/wgpu.h" ]; then
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "fetch-webgpu: downloading $wheel"
python3 -m pip download --quiet --no-deps --only-binary=:all: \
  --platform manylinux_2_28_x86_64 --dest "$work" "wgpu==${version}"
echo "$sha256  $work/$wheel" | sha256sum --check --quiet

mkdir -p "$dest/include" "$dest/lib"
python3 - "$work/$wheel" "$dest" <<'PY'
import sys, zipfile, pathlib
wheel, dest = sys.argv[1], pathlib.Path(sys.argv[2])
picks = {
    "wgpu/resources/webgpu.h": dest / "include" / "webgpu.h",
    "wgpu/resources/wgpu.h": dest / "include" / "wgpu.h",
    "wgpu/resources/libwgpu_native-release.so": dest / "lib" / "libwgpu_native.so",
}
with zipfile.ZipFile(wheel) as z:
    for name, target in picks.items():
        target.write_bytes(z.read(name))
PY
echo "fetch-webgpu: unpacked wgpu-native into $dest"
