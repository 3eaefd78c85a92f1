#!/usr/bin/env bash
# Builds everything and runs every test: the host side natively, the Windows side under Wine.
#   scripts/test.sh
# Build trees: build/host (native: the packer) and build/windows (cross, mingw-w64: the
# launcher, its kit, and launchers built by the packer for the tests).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
bash scripts/setup.sh
jobs=$(nproc)

cmake -S . -B build/host -G Ninja -DVORNIX_KIT_DIR="$repo/build/windows/kit" >/dev/null
cmake --build build/host -j"$jobs"
cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
      -DVORNIX_PACKER="$repo/build/host/packer/vornix-onefile" >/dev/null
cmake --build build/windows -j"$jobs"

status=0
echo "== host tests"
ctest --test-dir build/host --output-on-failure -j"$jobs" </dev/null || status=1
echo "== Windows tests (under Wine)"
ctest --test-dir build/windows --output-on-failure -j"$jobs" </dev/null || status=1
exit $status
