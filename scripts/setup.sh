#!/usr/bin/env bash
# Installs everything the project needs on Debian 12 and builds zstd for Windows.
# Idempotent: on a ready machine it only checks and returns within seconds.
#
#   scripts/setup.sh            install packages, build zstd for Windows into .deps/
#
# Environment: VORNIX_DEPS_DIR overrides where the Windows zstd build goes (default: <repo>/.deps).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
deps=${VORNIX_DEPS_DIR:-$repo/.deps}
zstd_version=1.5.4

packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine64 cmake ninja-build make g++ pkg-config
  googletest libzstd-dev zstd dpkg-dev python3 osslsigncode openssl
  strace python3-pefile   # test-only: no process started by build; an independent PE reader
  clang libclang-rt-14-dev  # fuzzing
)

bash "$repo/scripts/install-packages.sh" "${packages[@]}"

host_zstd=$(pkg-config --modversion libzstd)
if [ "$host_zstd" != "$zstd_version" ]; then
  echo "setup: host libzstd is $host_zstd, the project pins $zstd_version" >&2
  exit 1
fi

# zstd for Windows, built from Debian's own source package with the cross compiler.
win_zstd=$deps/zstd-$zstd_version-mingw
if [ ! -f "$win_zstd/.built" ]; then
  echo "setup: building zstd $zstd_version for Windows in $win_zstd"
  rm -rf "$win_zstd" "$deps/apt" "$deps/src"
  mkdir -p "$deps/apt/lists/partial" "$deps/src"
  # A private deb-src list for the mirror and suite that apt already uses; the system's
  # configuration and package lists stay untouched.
  mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Identifier: Packages' 2>/dev/null \
             | awk '$2 !~ /-/ && $2 !~ /security|updates/ {print; exit}')
  if [ -z "$mirror" ]; then
    echo "setup: apt's configuration names no Debian package mirror for the release (apt-get indextargets" >&2
    echo "setup: found none); add one to /etc/apt/sources.list(.d) and run this again" >&2
    exit 1
  fi
  set -- $mirror
  echo "deb-src $1 $2 main" > "$deps/apt/sources.list"
  apt_opts=(-o Dir::Etc::sourcelist="$deps/apt/sources.list" -o Dir::Etc::sourceparts=/dev/null
            -o Dir::State::Lists="$deps/apt/lists" -o Debug::NoLocking=1)
  apt-get "${apt_opts[@]}" update -qq
  (cd "$deps/src" && apt-get "${apt_opts[@]}" source -qq --download-only libzstd 2>/dev/null \
     && dpkg-source -x --no-check libzstd_"$zstd_version"+*.dsc zstd >/dev/null)
  # Decoder only, and only RFC 8878 frames: legacy formats are not accepted.
  make -s -C "$deps/src/zstd/lib" libzstd.a CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar \
       ARFLAGS=rcsD ZSTD_LIB_COMPRESSION=0 ZSTD_LIB_DICTBUILDER=0 ZSTD_LIB_DEPRECATED=0 \
       ZSTD_LEGACY_SUPPORT=0 MOREFLAGS="-O2 -ffile-prefix-map=$deps/src=." -j"$(nproc)"
  mkdir -p "$win_zstd/lib" "$win_zstd/include"
  cp "$deps/src/zstd/lib/libzstd.a" "$win_zstd/lib/"
  cp "$deps/src/zstd/lib/zstd.h" "$deps/src/zstd/lib/zstd_errors.h" "$win_zstd/include/"
  rm -rf "$deps/src" "$deps/apt"
  touch "$win_zstd/.built"
fi
echo "setup: ready (zstd for Windows in $win_zstd)"
