# Sourced by build/install-deps.sh and test/fuzz.sh, never run: the clang releases the libFuzzer targets
# build with, newest first. Debian releases each carry a few of them under versioned names (clang-N,
# libclang-rt-N-dev).
clang_versions=(19 18 17 16)

# Prints the newest listed version whose compiler and fuzzing runtime are both installed.
clang_installed() {
  local v
  for v in "${clang_versions[@]}"; do
    if command -v "clang++-$v" >/dev/null &&
      dpkg-query -W -f='${Status}' "libclang-rt-$v-dev" 2>/dev/null | grep -q 'install ok installed'; then
      echo "$v"
      return 0
    fi
  done
  return 1
}

# Prints the newest listed version whose compiler and fuzzing runtime apt can install.
clang_available() {
  local v
  for v in "${clang_versions[@]}"; do
    if apt-cache show --no-all-versions "clang-$v" >/dev/null 2>&1 &&
      apt-cache show --no-all-versions "libclang-rt-$v-dev" >/dev/null 2>&1; then
      echo "$v"
      return 0
    fi
  done
  return 1
}
