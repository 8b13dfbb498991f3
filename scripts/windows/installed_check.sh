#!/usr/bin/env bash
# The installed program under wine, as a user meets it: the installer run silently into a fresh
# wine prefix, veldra.exe started from the installed folder against the reference service (Linux,
# on loopback), signed in by keyboard, closed, started again and still signed in (the token from
# the Windows credential store), then uninstalled silently. Screens go to tour-out/windows/.
#
#   scripts/windows/installed_check.sh
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
source "$ROOT/scripts/common.sh"
WIN_BUILD="${VELDRA_WINDOWS_BUILD:-$ROOT/build-windows}"
SETUP="$WIN_BUILD/Veldra-1.0.0-setup.exe"
SHOTS="$ROOT/tour-out/windows"
WINE=/usr/lib/wine/wine64
[ -f "$SETUP" ] || { echo "installed: no installer at $SETUP (scripts/windows/build.sh)" >&2; exit 1; }

T="$(mktemp -d)"
cleanup() {
  [ -n "${APP_PID:-}" ] && kill "$APP_PID" 2>/dev/null
  WINEPREFIX="$T/prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
  [ -n "${SERVER_PID:-}" ] && kill "$SERVER_PID" 2>/dev/null
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT
rm -rf "$SHOTS"
fail() { echo "installed: FAIL: $*" >&2; exit 1; }
ok() { echo "installed: ok: $*" >&2; }

export WINEPREFIX="$T/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
for n in $(seq 150 199); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
  Xvfb ":$n" -screen 0 1600x900x24 -nolisten tcp >/dev/null 2>&1 &
  XVFB_PID=$!
  export DISPLAY=":$n"
  break
done
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${DISPLAY#:}" ] && break; sleep 0.1; done
"$WINE" wineboot -i >/dev/null 2>&1
/usr/lib/wine/wineserver -w

# until SECONDS COMMAND...: retries the command until it succeeds or the time is up.
until_ok() {
  local deadline=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.5
  done
}
shot() { mkdir -p "$SHOTS"; xwd -root -silent | convert xwd:- "$SHOTS/$1.png"; }
reg_has() { grep -qF "$1" "$WINEPREFIX/user.reg"; }

# Install, silently, without administrator rights.
"$WINE" "Z:${SETUP//\//\\}" /S
/usr/lib/wine/wineserver -w
USER_DIR="$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -1)"
INSTALLED="$USER_DIR/AppData/Local/Programs/Veldra"
[ -f "$INSTALLED/veldra.exe" ] && [ -f "$INSTALLED/data/app.so" ] || fail "nothing installed under %LOCALAPPDATA%\\Programs\\Veldra"
[ -f "$USER_DIR/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Veldra.lnk" ] || fail "no Start-menu shortcut"
reg_has 'Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Veldra' || fail "no uninstall entry in the user's hive"
ok "installed silently into %LOCALAPPDATA%\\Programs\\Veldra, with a Start-menu shortcut and an uninstall entry"

# The reference service on free loopback ports.
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
RT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$BUILD/server/veldra-devserver" --port "$PORT" --seed demo --realtime-port "$RT" --realtime-key veldra >"$T/server.log" 2>&1 &
SERVER_PID=$!
until_ok 20 bash -c "exec 3<>/dev/tcp/127.0.0.1/$PORT" || fail "the reference service did not start"
export VELDRA_SERVER="http://127.0.0.1:$PORT" VELDRA_REALTIME_URL="ws://127.0.0.1:$RT"
CREDENTIAL="veldra.token@http://127.0.0.1:$PORT"

start_app() {
  (cd "$INSTALLED" && exec "$WINE" veldra.exe) &
  APP_PID=$!
  until_ok 60 xdotool search --onlyvisible --name '^Veldra$' || fail "no window \"Veldra\" appeared"
  WINDOW="$(xdotool search --onlyvisible --name '^Veldra$' | head -1)"
}
stop_app() {
  # Alt+F4, as a user closes it: the window gets WM_CLOSE from the system.
  xdotool windowfocus --sync "$WINDOW" 2>/dev/null || true
  xdotool key alt+F4
  local rc=0
  wait "$APP_PID" || rc=$?
  APP_PID=""
  [ $rc -eq 0 ] || fail "veldra.exe exited with $rc after its window was closed"
}

# Signed out at first: the sign-in screen takes the keyboard focus in its email field.
start_app
sleep 3
shot windows-sign-in
xdotool windowfocus --sync "$WINDOW" 2>/dev/null || true
xdotool type --delay 40 "priya@orvanta.example"
xdotool key Tab
xdotool type --delay 40 "veldra-demo"
xdotool key Return
until_ok 30 reg_has "$CREDENTIAL" || { shot windows-sign-in-failed; fail "signing in stored no token in the credential store"; }
ok "signed in by keyboard; the token is in the Windows credential store"
sleep 4
shot windows-board
stop_app
ok "closed: exit code 0"

# Started again: signed in from the stored token, no sign-in screen.
start_app
sleep 6
shot windows-board-restored
reg_has "$CREDENTIAL" || fail "the token left the credential store"
stop_app
ok "started again with the stored token"

# Uninstall, silently: the folder, the shortcut and the entry go.
"$WINE" "C:\\users\\$(basename "$USER_DIR")\\AppData\\Local\\Programs\\Veldra\\Uninstall Veldra.exe" /S
/usr/lib/wine/wineserver -w
until_ok 20 test ! -e "$INSTALLED/veldra.exe" || fail "the uninstaller left veldra.exe"
[ ! -e "$USER_DIR/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Veldra.lnk" ] || fail "the uninstaller left the shortcut"
! reg_has 'Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Veldra' || fail "the uninstaller left its entry"
ok "uninstalled silently"
