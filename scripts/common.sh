# Shared by ./run and ./test: install what is missing, configure once, build incrementally.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build"
DEMO_PORT=8717
# Tests run at once: one a core, up to the six the whole suite has been run with side by side
# (each may start its own X server, bus, sound server and reference service).
TEST_JOBS=$(( $(nproc) < 6 ? $(nproc) : 6 ))

PACKAGES=(cmake ninja-build g++ pkg-config openssl
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-svg-dev qt6-websockets-dev qt6-httpserver-dev libqt6sql6-sqlite
  qtkeychain-qt6-dev qcoro-qt6-dev libsimdjson-dev fonts-inter
  qt6-multimedia-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-pulseaudio pulseaudio
  xvfb xauth gnome-keyring dbus dbus-x11 libsecret-1-0 at-spi2-core python3-pyatspi
  libssl-dev libsodium-dev clang libclang-rt-14-dev curl
  g++-mingw-w64-x86-64-win32 wine64 libx11-dev dpkg-dev appstream desktop-file-utils)

# What building and testing the Windows program needs besides: the posix-thread mingw-w64 compiler,
# the host tools Qt's cross build runs (its shaders are baked on the host), the installer maker,
# dpkg-dev for `apt-get source`, tcl and autotools for the SQLite and libsodium sources, and for
# the installed-program check keystrokes and screenshots.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix qt6-base-dev-tools qt6-shadertools-dev qt6-shader-baker
  nsis zip dpkg-dev wine64 xvfb xauth cmake ninja-build xdotool x11-apps imagemagick
  tcl autoconf automake libtool)

ensure_windows_packages() {
  install_missing "${WINDOWS_PACKAGES[@]}"
}

ensure_packages() {
  install_missing "${PACKAGES[@]}"
}

install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

build_all() {
  if [ ! -f "$BUILD/build.ninja" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DVELDRA_API_BASE_URL="http://127.0.0.1:${DEMO_PORT}/api/v1" >/dev/null
  fi
  cmake --build "$BUILD" -- -j"$(nproc)"
}

# Runs a command inside a private D-Bus session with an unlocked, throwaway Secret Service.
with_keyring() {
  local t
  t="$(mktemp -d)"
  mkdir -p "$t/run" "$t/share"
  chmod 700 "$t/run"
  local pw
  pw="$(head -c 18 /dev/urandom | base64)"
  HOME="$t" XDG_DATA_HOME="$t/share" XDG_RUNTIME_DIR="$t/run" KEYRING_PW="$pw" \
    dbus-run-session -- sh -c '
      printf %s "$KEYRING_PW" | gnome-keyring-daemon --unlock --components=secrets >/dev/null; unset KEYRING_PW
      # Sound that really plays and records: a silent speaker, and a microphone that hears a
      # tone (a sine played into a second silent sink, heard through its monitor).
      pa=""
      if command -v pulseaudio >/dev/null; then
        pulseaudio -n --daemonize=no --exit-idle-time=-1 --log-target=stderr --log-level=error \
          -L "module-null-sink sink_name=speaker" -L "module-null-sink sink_name=tone" -L "module-sine sink=tone frequency=440" \
          -L "module-remap-source source_name=microphone master=tone.monitor" -L module-native-protocol-unix 2>/dev/null &
        pa=$!
        i=0; while [ ! -S "$XDG_RUNTIME_DIR/pulse/native" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
      fi
      "$@"; rc=$?
      [ -n "$pa" ] && kill "$pa" 2>/dev/null
      exit $rc' sh "$@"
  local rc=$?
  rm -rf "$t"
  return $rc
}
