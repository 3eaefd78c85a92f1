#!/usr/bin/env bash
# The benchmark, in one command (see bench/README.md):
#   bash bench/run.sh [--repeat N] [--memory-repeat M] [--skip-sweep]
# Sets up what the benchmark needs, builds the project if it has not been built, and runs
# bench/bench.py with Debian's Python. Results: build/bench/ and bench/results/.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
bash bench/setup.sh
if [ ! -x build/host/packer/vornix-onefile ] || [ ! -f build/windows/kit/kit.txt ]; then
  bash scripts/build.sh
fi
exec /usr/bin/python3 bench/bench.py "$@"
