#!/bin/sh
# Starts or stops the persistent Wine server of a prefix, with every standard stream
# detached, so that Wine's service processes never inherit a test runner's pipes.
#   wine-server.sh start|stop PREFIX
action=$1
export WINEPREFIX="$(realpath -m "$2")" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=d"
unset DISPLAY WAYLAND_DISPLAY
case "$action" in
  start)
    mkdir -p "$WINEPREFIX"
    /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1
    /usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1
    ;;
  stop)
    /usr/lib/wine/wineserver -k </dev/null >/dev/null 2>&1
    /usr/lib/wine/wineserver -w </dev/null >/dev/null 2>&1
    ;;
esac
exit 0
