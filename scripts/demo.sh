#!/usr/bin/env bash
# The main job: builds everything, turns the demo application (examples/hello) into one
# executable, and runs it under Wine as a user would start it, with any arguments given.
#   scripts/demo.sh [ARGUMENT...]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
bash scripts/build.sh
exe=build/windows/examples/hello/hello_onefile.exe
prefix=$repo/build/windows/wineprefix
packer=build/host/packer/vornix-onefile

echo
echo "== The one-file executable: $exe ($(stat -c %s "$exe") bytes)"
"$packer" list "$exe" 2>/dev/null || true
echo
echo "== Running it under Wine"
cmake/wine-server.sh start "$prefix"
trap 'cmake/wine-server.sh stop "$prefix"' EXIT
[ $# -gt 0 ] || set -- "first argument" second
status=0
cmake/wine-run.sh "$prefix" "$exe" "$@" || status=$?
echo "== Exit code: $status"
left=$( (ls -d "$prefix"/drive_c/users/*/Temp/onefile_* 2>/dev/null || true) | wc -l)
echo "== Extraction directories left in %TEMP%: $left"
