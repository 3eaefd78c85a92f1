#!/usr/bin/env bash
# Installs everything the project needs on Debian 12, builds zstd for Windows and unpacks
# the source of Lua's interpreter (a real program that the tests pack in program mode).
# Idempotent: on a ready machine it only checks and returns within seconds.
#
#   scripts/setup.sh            install packages, build zstd for Windows and fetch Lua's
#                               source into .deps/
#
# Environment: VORNIX_DEPS_DIR overrides where they go (default: <repo>/.deps).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
deps=${VORNIX_DEPS_DIR:-$repo/.deps}
zstd_version=1.5.4
lua_version=5.4.4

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

# fetch_debian_source WORK PACKAGE: downloads Debian's source package PACKAGE (its .dsc and
# tarballs, checked by apt against the signed release files) into WORK/src. A private
# deb-src list for the mirror and suite that apt already uses, and lists of its own in
# WORK/apt: the system's configuration and package lists stay untouched.
fetch_debian_source() {
  local work=$1 package=$2
  mkdir -p "$work/apt/lists/partial" "$work/src"
  local mirror uri suite
  mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Identifier: Packages' 2>/dev/null \
             | awk '$2 !~ /-/ && $2 !~ /security|updates/ {print; exit}')
  if [ -z "$mirror" ]; then
    echo "setup: apt's configuration names no Debian package mirror for the release (apt-get indextargets" >&2
    echo "setup: found none); add one to /etc/apt/sources.list(.d) and run this again" >&2
    exit 1
  fi
  read -r uri suite <<<"$mirror"
  echo "deb-src $uri $suite main" > "$work/apt/sources.list"
  local apt_opts=(-o Dir::Etc::sourcelist="$work/apt/sources.list" -o Dir::Etc::sourceparts=/dev/null
                  -o Dir::State::Lists="$work/apt/lists" -o Debug::NoLocking=1)
  apt-get "${apt_opts[@]}" update -qq
  (cd "$work/src" && apt-get "${apt_opts[@]}" source -qq --download-only "$package" 2>/dev/null)
}

# zstd for Windows, built from Debian's own source package with the cross compiler, twice:
# the launcher's decoder-only library, and the full, multithreaded one of the Windows packer.
# build_windows_zstd FOLDER MAKE-ARGUMENT...
build_windows_zstd() {
  local target=$1; shift
  [ -f "$target/.built" ] && return 0
  echo "setup: building zstd $zstd_version for Windows in $target"
  # A work folder of this build's own, so two setups building different folders never meet.
  local work=$target.work
  rm -rf "$target" "$work"
  fetch_debian_source "$work" libzstd
  (cd "$work/src" && dpkg-source -x --no-check libzstd_"$zstd_version"+*.dsc zstd >/dev/null)
  make -s -C "$work/src/zstd/lib" libzstd.a CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar \
       ARFLAGS=rcsD ZSTD_LIB_DICTBUILDER=0 ZSTD_LIB_DEPRECATED=0 ZSTD_LEGACY_SUPPORT=0 \
       MOREFLAGS="-O2 -ffile-prefix-map=$work/src=." -j"$(nproc)" "$@"
  mkdir -p "$target/lib" "$target/include"
  cp "$work/src/zstd/lib/libzstd.a" "$target/lib/"
  cp "$work/src/zstd/lib/zstd.h" "$work/src/zstd/lib/zstd_errors.h" "$target/include/"
  rm -rf "$work"
  touch "$target/.built"
}

# The launcher: decoder only, and only RFC 8878 frames: legacy formats are not accepted.
win_zstd=$deps/zstd-$zstd_version-mingw
build_windows_zstd "$win_zstd" ZSTD_LIB_COMPRESSION=0
# The Windows packer: compression too, with worker threads over the posix compilers' threads.
win_zstd_full=$deps/zstd-$zstd_version-mingw-full
build_windows_zstd "$win_zstd_full" CPPFLAGS_STATLIB=-DZSTD_MULTITHREAD

# Lua's source, from Debian's lua5.4 source package, unpacked (Debian's patches applied) for
# the Windows build to compile lua.exe from. dpkg-source checks every file's size and hashes
# against the .dsc (and fails on a mismatch).
lua_source=$deps/lua-$lua_version-source
if [ ! -f "$lua_source/.fetched" ]; then
  echo "setup: fetching the source of Lua $lua_version into $lua_source"
  lua_work=$lua_source.work
  rm -rf "$lua_source" "$lua_work"
  fetch_debian_source "$lua_work" lua5.4
  # The archive's signature is apt's to check (the .dsc's hashes stand in the signed release
  # files), so dpkg-source's complaint about a keyring it lacks is shown only on a failure.
  if ! unpacked=$(cd "$lua_work/src" && dpkg-source -x lua5.4_"$lua_version"-*.dsc lua 2>&1); then
    echo "$unpacked" >&2
    exit 1
  fi
  mv "$lua_work/src/lua" "$lua_source"
  rm -rf "$lua_work"
  touch "$lua_source/.fetched"
fi
echo "setup: ready (zstd for Windows in $win_zstd and $win_zstd_full, Lua's source in $lua_source)"
