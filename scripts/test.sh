#!/usr/bin/env bash
# Builds everything (scripts/build.sh) and runs every test: the host side natively, the
# Windows side under Wine in a prefix inside build/windows, the host side once more built
# with AddressSanitizer and UndefinedBehaviorSanitizer (build/host-asan: the host suites and
# the replays of the committed fuzz inputs, where a read past a buffer must end the run),
# then each fuzz target for a few seconds (scripts/fuzz.sh), which fails on any crash.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
bash scripts/build.sh
jobs=$(nproc)
status=0
echo "== host tests"
ctest --test-dir build/host --output-on-failure -j"$jobs" </dev/null || status=1
echo "== Windows tests (under Wine)"
# A Windows case that fails is run once more before it counts: under load, Wine has been seen
# to keep a finished case's process (its body passed) alive until ctest's time-out. A case
# that fails twice fails the run; ctest's output shows every failed attempt.
ctest --test-dir build/windows --output-on-failure -j"$jobs" --repeat until-pass:2 </dev/null || status=1
echo "== host tests and fuzz replays under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/host-asan -G Ninja -DVORNIX_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVORNIX_KIT_DIR="$repo/build/windows/kit" >/dev/null
cmake --build build/host-asan -j"$jobs"
# Leaks are not what this run looks for, and LeakSanitizer cannot run under strace, which one
# test uses; every other report ends the process that made it.
ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:exitcode=99 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build/host-asan --output-on-failure -j"$jobs" -E '^package\.' </dev/null || status=1
echo "== fuzz targets (about 30 s in all)"
bash scripts/fuzz.sh 30 </dev/null || status=1
exit $status
