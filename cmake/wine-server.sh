#!/bin/sh
# Starts or stops the persistent Wine server of a prefix, with every standard stream
# detached, so that Wine's service processes never inherit a test runner's pipes.
#   wine-server.sh start PREFIX [HOLDER]
#   wine-server.sh stop PREFIX
# HOLDER, a Windows program that keeps a window open until the server ends, holds the desktop
# for the run (tests/support/desktop_holder.c): without it Wine's explorer.exe ends between
# tests and the next test that opens a window starts it again on that test's pipes.
action=$1
holder=${3:-}
export WINEPREFIX="$(realpath -m "$2")" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=d"
unset DISPLAY WAYLAND_DISPLAY
case "$action" in
  start)
    mkdir -p "$WINEPREFIX"
    /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1
    /usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1
    # Hidden windows (the launcher's session-end window) need a display driver: Wine's
    # null driver, which the server reads when it starts, so it is started again.
    /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
    # With a driver, Wine's debugger would wait on a crash dialog that nobody sees for every
    # process that ends through the unhandled-exception filter: it only reports instead.
    /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1
    /usr/lib/wine/wineserver -k </dev/null >/dev/null 2>&1
    /usr/lib/wine/wineserver -w </dev/null >/dev/null 2>&1
    /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1
    /usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1
    if [ -n "$holder" ]; then
      /usr/lib/wine/wine64 "$holder" </dev/null >/dev/null 2>&1 &
    fi
    ;;
  stop)
    /usr/lib/wine/wineserver -k </dev/null >/dev/null 2>&1
    /usr/lib/wine/wineserver -w </dev/null >/dev/null 2>&1
    ;;
esac
exit 0
