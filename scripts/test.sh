#!/usr/bin/env bash
# Builds everything (scripts/build.sh) and runs every test: the host side natively, the
# Windows side under Wine in a prefix inside build/windows, then each fuzz target for a few
# seconds (scripts/fuzz.sh), which fails on any crash.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
bash scripts/build.sh
jobs=$(nproc)
status=0
echo "== host tests"
ctest --test-dir build/host --output-on-failure -j"$jobs" </dev/null || status=1
echo "== Windows tests (under Wine)"
ctest --test-dir build/windows --output-on-failure -j"$jobs" </dev/null || status=1
echo "== fuzz targets (about 30 s in all)"
bash scripts/fuzz.sh 30 </dev/null || status=1
exit $status
