#!/bin/sh
# Runs a Windows program under Wine in the build tree's own prefix.
#   wine-run.sh PREFIX PROGRAM [ARGS...]
# The prefix must have been booted by wine-server.sh start; without a running
# persistent server every start costs seconds and may leave service processes holding
# the caller's pipes.
prefix=$(realpath -m "$1")
shift
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=d"
unset DISPLAY WAYLAND_DISPLAY
exec /usr/lib/wine/wine64 "$@"
