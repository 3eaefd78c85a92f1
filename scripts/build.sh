#!/usr/bin/env bash
# Sets up the machine (scripts/setup.sh) and builds both sides:
#   build/host      the packer, vornix-onefile (native)
#   build/windows   the launcher, its kit, the demo, the Windows tests (mingw-w64) and the
#                   folder for Windows users (dist/vornix-onefile-<version>-windows-x64)
# The host side comes first: the Windows side builds its launchers with the packer.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
bash scripts/setup.sh
deps=${VORNIX_DEPS_DIR:-$repo/.deps}
jobs=$(nproc)
cmake -S . -B build/host -G Ninja -DVORNIX_KIT_DIR="$repo/build/windows/kit" >/dev/null
cmake --build build/host -j"$jobs"
cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
      -DVORNIX_PACKER="$repo/build/host/packer/vornix-onefile" -DVORNIX_DEPS_DIR="$deps" >/dev/null
cmake --build build/windows -j"$jobs"
