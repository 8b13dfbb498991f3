#!/usr/bin/env bash
# Runs the Windows build's tests under wine, in a private wine prefix and X server: the unit,
# widget and end-to-end tests (tests/windows_left_out.cmake names those left out, and why), then
# the installed program (tests/windows/installed_program.py).
#
#   scripts/windows/test.sh [ctest arguments...]
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
source "$ROOT/scripts/common.sh"
WIN_BUILD="${VELDRA_WINDOWS_BUILD:-$ROOT/build-windows}"
QT_WIN="$(sed -n 's/^VELDRA_QT_WINDOWS:PATH=//p' "$WIN_BUILD/CMakeCache.txt")"
[ -f "$QT_WIN/.complete" ] || { echo "windows: build first (scripts/windows/build.sh)" >&2; exit 1; }

T="$(mktemp -d)"
cleanup() {
  WINEPREFIX="$T/prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT

export WINEPREFIX="$T/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
# The tests find Qt's libraries and plugins where they were built.
export WINEPATH="Z:$QT_WIN/bin;Z:/usr/lib/gcc/x86_64-w64-mingw32/12-posix;Z:/usr/x86_64-w64-mingw32/lib"
# An X server for wine's own windows; the tests draw off screen.
for n in $(seq 90 140); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  XVFB_PID=$!
  export DISPLAY=":$n"
  break
done
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${DISPLAY#:}" ] && break; sleep 0.1; done
t0=$SECONDS
# Wine's services (the device host, the desktop) start with the prefix and would start again on a
# test's first use, holding that test's output open after it ends so ctest waits out its time.
# A persistent wine server keeps those started here, quiet, for the whole run.
mkdir -p "$WINEPREFIX"
/usr/lib/wine/wineserver -p
/usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
# Wine keeps the Unix environment's QT_* variables from Windows programs: these go through the
# prefix's own environment. The tests draw off screen, as on Linux, and without a console Qt
# writes messages and results to the debugger: to stderr instead.
for v in "QT_QPA_PLATFORM=offscreen" "QT_FORCE_STDERR_LOGGING=1"; do
  /usr/lib/wine/wine64 reg add 'HKCU\Environment' /v "${v%%=*}" /t REG_SZ /d "${v#*=}" /f >/dev/null 2>&1
done
echo "windows: wine prefix ready in $((SECONDS - t0)) s" >&2

t0=$SECONDS
cd "$WIN_BUILD"
rc=0
ctest --output-on-failure --timeout 300 -j"${VELDRA_WINDOWS_TEST_JOBS:-$TEST_JOBS}" "$@" || rc=$?
echo "windows: tests under wine in $((SECONDS - t0)) s" >&2
exit $rc
