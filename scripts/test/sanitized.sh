#!/usr/bin/env bash
# Run by test.sh after build/build.sh, or by hand after changing memory or thread handling: builds the
# tests with AddressSanitizer and UndefinedBehaviorSanitizer into ASAN_BUILD_DIR (default: build-asan)
# and runs them; any finding fails the run. Reuses the WebGPU library build/build.sh fetched into
# BUILD_DIR (default: build), or the one VINDREL_WEBGPU_DIR names.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
asan_dir=${ASAN_BUILD_DIR:-$root/build-asan}
webgpu_dir=${VINDREL_WEBGPU_DIR:-$build_dir/webgpu}

# Unoptimised with line tables: the sanitizers see every access, traces name the line, and the build
# takes a fraction of an optimised one.
cmake -S "$root" -B "$asan_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
  -DVINDREL_SANITIZE=address,undefined -DVINDREL_BUILD_BENCHMARKS=OFF -DVINDREL_WEBGPU_DIR="$webgpu_dir"
cmake --build "$asan_dir" --target vindrel_tests vindrel

# The sanitizer runtime's dlopen wrapper makes itself the caller, so the loader never consults the run
# path of the binaries and would not find the WebGPU library; name its directory here instead.
export LD_LIBRARY_PATH="$webgpu_dir/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
# Stop at the first finding, leak checking included; the binary tests hand these on to vindrel.
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1

# Prints the library the Vulkan loader opens for the driver manifest $1 in a process of binary $2, or fails.
# Resolved as the loader resolves it, since the manifest's form differs between releases: an absolute path as
# it is (Debian 12: lvp_icd.x86_64.json names /usr/lib/x86_64-linux-gnu/libvulkan_lvp.so), a relative one with
# a '/' from the manifest's directory, and a bare file name (Debian 13: lvp_icd.json names libvulkan_lvp.so)
# where dlopen looks: LD_LIBRARY_PATH, the ldconfig cache, the default directories. Like dlopen, it passes
# over a library of another architecture: a multiarch host has i386 drivers beside the amd64 ones.
icd_library() {
  local manifest=$1 binary=$2 path dir dirs candidate candidates=()
  path=$(sed -n 's/.*"library_path": *"\([^"]*\)".*/\1/p' "$manifest" | head -n 1)
  case "$path" in
    '') return 1 ;;
    /*) candidates=("$path") ;;
    */*) candidates=("$(dirname "$manifest")/$path") ;;
    *)
      IFS=: read -ra dirs <<<"${LD_LIBRARY_PATH:-}"
      for dir in "${dirs[@]}"; do candidates+=("${dir:-.}/$path"); done
      mapfile -t -O ${#candidates[@]} candidates < <(/sbin/ldconfig -p | awk -v name="$path" '$1 == name { print $NF }')
      candidates+=("/lib/$path" "/usr/lib/$path")
      ;;
  esac
  for candidate in "${candidates[@]}"; do
    if [[ -f "$candidate" && "$(elf_target "$candidate")" == "$(elf_target "$binary")" ]]; then
      echo "$candidate"
      return 0
    fi
  done
  return 1
}
# Prints the ELF class, byte order and machine of file $1, or nothing when it is not an ELF file.
elf_target() {
  local header
  header=$(od -An -tx1 -N20 "$1" 2>/dev/null | tr -d ' \n')
  [[ "$header" == 7f454c46* ]] && echo "${header:8:4}${header:36:4}"
}

# Mesa's lavapipe (22.3, seen on an AMD Zen 3 host; 25.0 on Debian 13) keeps 128 bytes each time the Vulkan
# loader loads it that only its own globals point to; when the loader unloads it with the last instance, the
# leak checker finds them unreachable, in a module it can no longer name. Loaded ahead of everything, the
# driver stays mapped and that memory reachable, in the tests and in the vindrel processes they start; nothing
# else needs suppressing. The driver defines none of the functions the sanitizer replaces, so its runtime need
# not come first.
lavapipe=
for manifest in /usr/share/vulkan/icd.d/lvp_icd*.json; do
  [[ -f "$manifest" ]] && lavapipe=$(icd_library "$manifest" "$asan_dir/bin/vindrel_tests") && break
done
if [[ -n "$lavapipe" ]]; then
  export LD_PRELOAD="$lavapipe${LD_PRELOAD:+:$LD_PRELOAD}"
  ASAN_OPTIONS+=:verify_asan_link_order=0
fi
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
ctest --test-dir "$asan_dir" --output-on-failure --timeout 300 -j 2
