#!/usr/bin/env bash
# Compiles the crypto sources that hold inline assembly or instruction intrinsics
# (the P-256 and X25519 field kernels, the Montgomery rows of the big integers, the
# AES, GHASH, ChaCha20 and Poly1305 paths, CPUID) under every compiler and configuration a build
# may choose: g++ and clang at -O0, -Og and -O2, with and without frame pointers,
# with AddressSanitizer and UndefinedBehaviorSanitizer, ThreadSanitizer and fuzzing
# instrumentation, and mingw-w64. An inline-assembly block that asks for more
# registers than a configuration leaves fails here. Compile only, JOBS at a time.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
jobs=${JOBS:-$(nproc)}
files="ScECCryptographyP256.cpp ScECCryptography25519.cpp ScBigInteger.cpp ScHardwareCrypto.cpp
ScHardwareChaCha.cpp ScPoly1305.cpp ScCpuFeatures.cpp ScSecureZero.cpp"
configs=()
for opt in -O0 -Og -O2; do
  for cxx in g++ clang++-14; do
    configs+=("$cxx $opt" "$cxx $opt -fno-omit-frame-pointer"
              "$cxx $opt -fsanitize=address,undefined -fno-omit-frame-pointer"
              "$cxx $opt -fsanitize=thread -fno-omit-frame-pointer")
  done
  configs+=("clang++-14 $opt -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer"
            "x86_64-w64-mingw32-g++-posix $opt" "x86_64-w64-mingw32-g++-posix $opt -fno-omit-frame-pointer")
done
list=$(mktemp)
trap 'rm -f "$list"' EXIT
for c in "${configs[@]}"; do
  for f in $files; do echo "$c -std=c++20 -Wall -Wextra -I$here/src -c $here/src/Crypto/$f -o /dev/null"; done
done >"$list"
# Each line is one compile; a failing one prints its command and the first error.
if ! xargs -P "$jobs" -I{} -d '\n' bash -c 'out=$({} 2>&1) || { echo "FAILED: {}"; echo "$out" | grep -m3 -E "error|impossible"; exit 1; }' <"$list"; then
  echo "kernel-builds: a kernel does not build in some configuration (above)" >&2
  exit 1
fi
echo "kernel-builds: $(wc -l <"$list") compiles passed"
