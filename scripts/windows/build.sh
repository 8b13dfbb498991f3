#!/usr/bin/env bash
# Builds the Windows program with the Qt for Windows (scripts/windows/toolchain.sh, built first when
# missing): the app library, the host and the tests in build-windows/, then the folder a user gets
# (build-windows/dist/Veldra), its portable zip and its installer.
#
#   scripts/windows/build.sh [--no-package]
#
# VELDRA_WINDOWS_JOBS  parallel compile jobs (default 10)
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
source "$ROOT/scripts/common.sh"
WIN_BUILD="${VELDRA_WINDOWS_BUILD:-$ROOT/build-windows}"
JOBS="${VELDRA_WINDOWS_JOBS:-10}"
PACKAGE=1
[ "${1:-}" = "--no-package" ] && PACKAGE=0

fail() { echo "windows: $*" >&2; exit 1; }

QT_WIN="$("$HERE/toolchain.sh" | tail -1)"
[ -f "$QT_WIN/.complete" ] || fail "no Qt for Windows at $QT_WIN"

# The program icon and the reference service the tests start come from the Linux build.
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVELDRA_API_BASE_URL="http://127.0.0.1:${DEMO_PORT}/api/v1" >/dev/null
fi
cmake --build "$BUILD" --target veldra_icons veldra-devserver -- -j"$JOBS" >/dev/null

if [ ! -f "$WIN_BUILD/build.ninja" ] || ! grep -q "VELDRA_QT_WINDOWS:PATH=$QT_WIN\$" "$WIN_BUILD/CMakeCache.txt" 2>/dev/null; then
  rm -rf "$WIN_BUILD"
  mkdir -p "$WIN_BUILD"
  cmake -S "$ROOT" -B "$WIN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/windows-qt.cmake" -DVELDRA_QT_WINDOWS:PATH="$QT_WIN" \
    -DVELDRA_API_BASE_URL="http://127.0.0.1:${DEMO_PORT}/api/v1" \
    -DVELDRA_ICON_FILE="$BUILD/icons/veldra.ico" \
    -DVELDRA_DEVSERVER="Z:$HERE/devserver-for-wine.sh" >"$WIN_BUILD/configure.log" 2>&1 ||
    { tail -30 "$WIN_BUILD/configure.log" >&2; fail "configuring the Windows build failed (log: $WIN_BUILD/configure.log)"; }
fi
t0=$SECONDS
cmake --build "$WIN_BUILD" -- -j"$JOBS" || fail "the Windows build failed"
echo "windows: built in $((SECONDS - t0)) s" >&2

[ $PACKAGE = 1 ] || exit 0
"$HERE/package.sh" "$WIN_BUILD" "$QT_WIN"
