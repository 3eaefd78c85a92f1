#!/usr/bin/env bash
# Installs what the benchmark needs beyond the project's own setup (scripts/setup.sh):
# Debian's Python with matplotlib for the chart, and the packages whose files the
# benchmark tree is drawn from, where a machine lacks them. Idempotent: on a ready
# machine it only checks and returns within a second or two.
set -euo pipefail

packages=(
  python3 python3-matplotlib
  # Sources of the benchmark tree (most of its files come from these).
  libpython3.11-stdlib libpython3.11-dev python3-distutils python3-lib2to3 python3.11-venv
  tzdata locales iso-codes adwaita-icon-theme fonts-dejavu-core fonts-dejavu-extra
)

bash "$(dirname "$0")/../scripts/install-packages.sh" "${packages[@]}"
/usr/bin/python3 -c "import matplotlib" 2>/dev/null || { echo "bench setup: matplotlib does not import" >&2; exit 1; }
echo "bench setup: ready"
