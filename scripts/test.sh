#!/usr/bin/env bash
# Builds everything and runs every test: the Windows side under Wine, the host side natively.
#   scripts/test.sh
# Build trees: build/windows (cross, mingw-w64) and build/host (native).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
bash scripts/setup.sh
jobs=$(nproc)

cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
cmake --build build/windows -j"$jobs"
cmake -S . -B build/host -G Ninja -DVORNIX_WINDOWS_BUILD_DIR="$repo/build/windows" >/dev/null
cmake --build build/host -j"$jobs"

status=0
echo "== host tests"
ctest --test-dir build/host --output-on-failure -j"$jobs" || status=1
echo "== Windows tests (under Wine)"
ctest --test-dir build/windows --output-on-failure -j"$jobs" </dev/null || status=1
exit $status
