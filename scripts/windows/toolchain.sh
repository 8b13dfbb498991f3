#!/usr/bin/env bash
# Builds Qt for 64-bit Windows (mingw-w64, posix threads) from Debian's sources, with the libraries
# the app needs beside it, into a cache folder outside the tree. Reused while its key (the versions
# and this script's own content) matches; a build that stops half-way leaves no cache behind.
#
#   scripts/windows/toolchain.sh            build when missing; the last line printed is the prefix
#   scripts/windows/toolchain.sh --prefix   print the prefix a build would have, build nothing
#
# VELDRA_WINDOWS_SOURCES  a folder of source tarballs looked in before the package archive
#                         (qtsvg-everywhere-src-6.4.2.tar.xz is taken from there when the archive
#                         has no qt6-svg 6.4.2)
# VELDRA_WINDOWS_JOBS     parallel compile jobs (default 10)
# VELDRA_CACHE            cache root (default ~/.cache/veldra)
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
QT_VERSION=6.4.2
# Debian source packages, name=version; the version is what `apt-get source` is asked for.
SOURCES=(
  "qt6-base=6.4.2+dfsg-10"
  "qt6-shadertools=6.4.2-1"
  "qt6-websockets=6.4.2-1"
  "qt6-multimedia=6.4.2-5"
  "qtkeychain=0.13.2-5"
  "qcoro=0.8.0-1"
  "simdjson=3.0.1-1"
  "sqlite3=3.40.1-2+deb12u2"
  "libsodium=1.0.18-1+deb12u1"
)
QTSVG_TARBALL=qtsvg-everywhere-src-6.4.2.tar.xz
QTSVG_SHA256=9ef18e2b8f6d831aa876dd6fa41ab6181d85b2723b8091c5409f53bc296c9c8e
TOOLCHAIN_FILE="$ROOT/cmake/mingw-posix.cmake"
JOBS="${VELDRA_WINDOWS_JOBS:-10}"
CACHE_ROOT="${VELDRA_CACHE:-$HOME/.cache/veldra}"

KEY="$( { cat "${BASH_SOURCE[0]}" "$TOOLCHAIN_FILE"; printf '%s\n' "${SOURCES[@]}" "$QTSVG_SHA256";
          x86_64-w64-mingw32-g++-posix --version 2>/dev/null | head -1; } | sha256sum | cut -c1-12)"
PREFIX="$CACHE_ROOT/qt-$QT_VERSION-mingw-$KEY"

if [ "${1:-}" = "--prefix" ]; then
  echo "$PREFIX"
  exit 0
fi

fail() { echo "toolchain: $*" >&2; exit 1; }

if [ -f "$PREFIX/.complete" ]; then
  echo "Qt $QT_VERSION for Windows: cached" >&2
  echo "$PREFIX"
  exit 0
fi

source "$ROOT/scripts/common.sh"
ensure_windows_packages

mkdir -p "$CACHE_ROOT"
# One build at a time per cache; a second caller waits and then finds the cache complete.
exec 9>"$CACHE_ROOT/.toolchain.lock"
flock 9
if [ -f "$PREFIX/.complete" ]; then
  echo "Qt $QT_VERSION for Windows: cached" >&2
  echo "$PREFIX"
  exit 0
fi
# Earlier builds of other keys and leftovers of interrupted ones go (they are large).
for old in "$CACHE_ROOT"/qt-$QT_VERSION-mingw-*; do
  [ -e "$old" ] && [ "$old" != "$PREFIX" ] && rm -rf "$old"
done
rm -rf "$CACHE_ROOT"/.work-*

WORK="$CACHE_ROOT/.work-$KEY"
STAGE="$WORK/prefix"
DOWNLOADS="$CACHE_ROOT/sources"
mkdir -p "$WORK" "$DOWNLOADS"
cleanup() {
  local rc=$?
  if [ $rc -ne 0 ]; then
    echo "toolchain: failed; logs were in $WORK (removed; VELDRA_WINDOWS_KEEP=1 keeps them)" >&2
    [ "${VELDRA_WINDOWS_KEEP:-0}" = 1 ] && echo "toolchain: kept $WORK" >&2 && return
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

# A source package, unpacked with Debian's patches applied, into $WORK/<name>.
unpack_debian() {
  local name=${1%%=*} version=${1#*=}
  local upstream=${version#*:}; upstream=${upstream%-*}
  local dsc="${name}_${version#*:}.dsc"
  if [ ! -f "$DOWNLOADS/$dsc" ] && [ -n "${VELDRA_WINDOWS_SOURCES:-}" ] && [ -f "$VELDRA_WINDOWS_SOURCES/$dsc" ]; then
    cp "$VELDRA_WINDOWS_SOURCES/${name}_"* "$DOWNLOADS/"
  fi
  if [ ! -f "$DOWNLOADS/$dsc" ]; then
    (cd "$DOWNLOADS" && apt-get source --download-only "$name=$version" >"$WORK/$name.fetch.log" 2>&1) ||
      fail "cannot get the source of $name $version: $(tail -1 "$WORK/$name.fetch.log")
  (is there a deb-src entry for bookworm in /etc/apt/sources.list.d? or put ${name}_${version#*:}.dsc and its tarballs in \$VELDRA_WINDOWS_SOURCES)"
  fi
  rm -rf "$WORK/$name"
  dpkg-source --no-check -x "$DOWNLOADS/$dsc" "$WORK/$name" >"$WORK/$name.unpack.log" 2>&1 ||
    fail "cannot unpack $dsc: $(tail -1 "$WORK/$name.unpack.log")"
}

unpack_qtsvg() {
  local tarball=""
  for d in "${VELDRA_WINDOWS_SOURCES:-}" "$DOWNLOADS"; do
    [ -n "$d" ] && [ -f "$d/$QTSVG_TARBALL" ] && tarball="$d/$QTSVG_TARBALL" && break
  done
  if [ -z "$tarball" ]; then
    # Debian's own package, where the archive has it.
    if (cd "$DOWNLOADS" && apt-get source --download-only "qt6-svg=$QT_VERSION-1" >"$WORK/qt6-svg.fetch.log" 2>&1) &&
       [ -f "$DOWNLOADS/qt6-svg_$QT_VERSION-1.dsc" ]; then
      dpkg-source --no-check -x "$DOWNLOADS/qt6-svg_$QT_VERSION-1.dsc" "$WORK/qtsvg" >/dev/null 2>&1 ||
        fail "cannot unpack qt6-svg_$QT_VERSION-1.dsc"
      return
    fi
    fail "no source of Qt SVG $QT_VERSION: the package archive has none ($(tail -1 "$WORK/qt6-svg.fetch.log"));
  put $QTSVG_TARBALL (from download.qt.io, sha256 $QTSVG_SHA256) in \$VELDRA_WINDOWS_SOURCES"
  fi
  echo "$QTSVG_SHA256  $tarball" | sha256sum -c --quiet - >/dev/null 2>&1 ||
    fail "$tarball does not have the sha256 $QTSVG_SHA256"
  rm -rf "$WORK/qtsvg"
  mkdir -p "$WORK/qtsvg"
  tar -xf "$tarball" -C "$WORK/qtsvg" --strip-components=1
}

# step NAME COMMAND...: runs a step with its output in a log, one line with its time.
step() {
  local name=$1; shift
  local t0=$SECONDS log="$WORK/$name.log"
  printf '  %-16s ' "$name" >&2
  local rc
  set +e
  ( set -e; "$@" ) >"$log" 2>&1
  rc=$?
  set -e
  if [ $rc -ne 0 ]; then
    echo "failed after $((SECONDS - t0)) s" >&2
    echo "---- last lines of $log" >&2
    tail -30 "$log" >&2
    fail "$name did not build"
  fi
  echo "$((SECONDS - t0)) s" >&2
}

# SQLite as one static library from its amalgamation (generated on the build machine, which needs
# tclsh); Qt SQL's driver links it in, the app sees it only through Qt SQL.
build_sqlite() {
  local b="$WORK/build-sqlite"
  rm -rf "$b" && mkdir -p "$b" "$STAGE/include" "$STAGE/lib"
  (cd "$b" && "$WORK/sqlite3/configure" --disable-tcl && make sqlite3.c)
  x86_64-w64-mingw32-gcc-posix -O2 -c "$b/sqlite3.c" -o "$b/sqlite3.o" \
    -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_JSON1 \
    -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_DQS=0
  x86_64-w64-mingw32-ar rcs "$STAGE/lib/libsqlite3.a" "$b/sqlite3.o"
  cp "$b/sqlite3.h" "$b/sqlite3ext.h" "$STAGE/include/"
}

# libsodium static, so nothing more to ship; its header must then be told not to import from a DLL.
build_libsodium() {
  local b="$WORK/build-libsodium"
  rm -rf "$b" && mkdir -p "$b"
  # Debian's source is the repository's, without the generated configure.
  (cd "$WORK/libsodium" && autoreconf -fi)
  (cd "$b" && "$WORK/libsodium/configure" --host=x86_64-w64-mingw32 --prefix="$STAGE" \
     CC=x86_64-w64-mingw32-gcc-posix --disable-shared --enable-static --with-pic=no \
     && make -j"$JOBS" && make install)
  sed -i 's|^Cflags:\(.*\)$|Cflags:\1 -DSODIUM_STATIC|' "$STAGE/lib/pkgconfig/libsodium.pc"
  grep -q SODIUM_STATIC "$STAGE/lib/pkgconfig/libsodium.pc"
}

build_qtbase() {
  cmake -S "$WORK/qt6-base" -B "$WORK/build-qtbase" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN_FILE" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$STAGE" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
    -DFEATURE_dbus=OFF -DFEATURE_openssl=OFF \
    -DFEATURE_sql=ON -DFEATURE_sql_sqlite=ON -DFEATURE_system_sqlite=ON \
    -DSQLite3_INCLUDE_DIR="$STAGE/include" -DSQLite3_LIBRARY="$STAGE/lib/libsqlite3.a" \
    -DFEATURE_sql_odbc=OFF -DFEATURE_sql_psql=OFF -DFEATURE_sql_mysql=OFF -DFEATURE_sql_ibase=OFF -DFEATURE_schannel=ON \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF \
    -DFEATURE_system_jpeg=OFF -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF \
    -DFEATURE_system_doubleconversion=OFF -DFEATURE_tabletevent=OFF
  cmake --build "$WORK/build-qtbase" -- -j"$JOBS"
  cmake --install "$WORK/build-qtbase"
  [ -f "$STAGE/plugins/sqldrivers/qsqlite.dll" ] || { echo "the SQLite driver of Qt SQL was not built"; return 1; }
}

# Modules on top of qtbase are configured with the staged prefix's own qt-cmake.
build_module() {
  local name=$1 src=$2; shift 2
  "$STAGE/bin/qt-cmake" -S "$src" -B "$WORK/build-$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQT_CHAINLOAD_TOOLCHAIN_FILE="$TOOLCHAIN_FILE" -DCMAKE_INSTALL_PREFIX="$STAGE" "$@"
  cmake --build "$WORK/build-$name" -- -j"$JOBS"
  cmake --install "$WORK/build-$name"
}

build_qtmultimedia() {
  # mingw ships the Media Foundation import libraries in lower case; CMake's lookup asks for
  # mixed case. A few sources include Windows headers in the wrong case too.
  local lib=/usr/x86_64-w64-mingw32/lib winc=/usr/x86_64-w64-mingw32/include inc="$WORK/case-headers" h
  mkdir -p "$inc"
  grep -rhoE '#\s*include\s*[<"][A-Za-z0-9_]+\.h[>"]' "$WORK/qt6-multimedia/src" | sed -E 's/.*[<"](.*)[>"]/\1/' |
    sort -u | while read -r h; do
      [ "$h" = "${h,,}" ] || [ -e "$winc/$h" ] && continue
      if [ -e "$winc/${h,,}" ]; then
        ln -sf "$winc/${h,,}" "$inc/$h"
      elif [ -e "$STAGE/include/QtCore/${h,,}" ]; then
        ln -sf "$STAGE/include/QtCore/${h,,}" "$inc/$h"
      fi
    done
  rm -rf "$WORK/build-qtmultimedia"
  build_module qtmultimedia "$WORK/qt6-multimedia" \
    -DWMF_MF_LIBRARY="$lib/libmf.a" -DWMF_MFUUID_LIBRARY="$lib/libmfuuid.a" \
    -DWMF_MFPLAT_LIBRARY="$lib/libmfplat.a" -DWMF_MFCORE_LIBRARY="$lib/libmfcore.a" \
    -DWMF_PROPSYS_LIBRARY="$lib/libpropsys.a" \
    -DCMAKE_CXX_FLAGS="-I$inc" -DCMAKE_C_FLAGS="-I$inc"
  [ -f "$STAGE/plugins/multimedia/windowsmediaplugin.dll" ] ||
    { echo "the Windows Media Foundation plugin was not built"; return 1; }
}

build_simdjson() {
  cmake -S "$WORK/simdjson" -B "$WORK/build-simdjson" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN_FILE" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$STAGE" -DBUILD_SHARED_LIBS=OFF \
    -DSIMDJSON_DEVELOPER_MODE=OFF -DSIMDJSON_ENABLE_THREADS=ON
  cmake --build "$WORK/build-simdjson" -- -j"$JOBS"
  cmake --install "$WORK/build-simdjson"
}

strip_prefix() {
  find "$STAGE" -name '*.dll' -exec x86_64-w64-mingw32-strip --strip-unneeded {} +
}

t_all=$SECONDS
echo "Building Qt $QT_VERSION for Windows into $PREFIX (-j$JOBS)" >&2
# `apt-get source` needs a deb-src entry; Debian's images ship none.
ensure_deb_src() {
  grep -rqsE "^(deb-src|Types:.*deb-src)" /etc/apt/sources.list /etc/apt/sources.list.d/ && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  printf '%s\n' "Types: deb-src" "URIs: http://deb.debian.org/debian" "Suites: bookworm bookworm-updates" \
    "Components: main" "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" "" \
    "Types: deb-src" "URIs: http://deb.debian.org/debian-security" "Suites: bookworm-security" \
    "Components: main" "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" |
    $sudo tee /etc/apt/sources.list.d/debian-src.sources >/dev/null
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
}

fetch_sources() {
  ensure_deb_src
  for s in "${SOURCES[@]}"; do unpack_debian "$s"; done
  unpack_qtsvg
}
step sources fetch_sources
step sqlite build_sqlite
step qtbase build_qtbase
step libsodium build_libsodium
step qtshadertools build_module qtshadertools "$WORK/qt6-shadertools"
step qtsvg build_module qtsvg "$WORK/qtsvg"
step qtwebsockets build_module qtwebsockets "$WORK/qt6-websockets"
step qtmultimedia build_qtmultimedia
step qtkeychain build_module qtkeychain "$WORK/qtkeychain" -DBUILD_WITH_QT6=ON -DBUILD_TRANSLATIONS=OFF -DBUILD_TEST_APPLICATION=OFF
step qcoro build_module qcoro "$WORK/qcoro" -DUSE_QT_VERSION=6 -DBUILD_TESTING=OFF -DQCORO_BUILD_EXAMPLES=OFF \
  -DQCORO_WITH_QTDBUS=OFF -DQCORO_WITH_QTQUICK=OFF -DQCORO_WITH_QML=OFF -DQCORO_WITH_QTTEST=OFF
step simdjson build_simdjson
step strip strip_prefix

# Qt's build files name the folder it was installed to; they are read from the final one.
grep -rlIF "$STAGE" "$STAGE" | while read -r f; do sed -i "s|$STAGE|$PREFIX|g" "$f"; done
printf '%s\n' "qt $QT_VERSION" "${SOURCES[@]}" "qtsvg $QTSVG_SHA256" >"$STAGE/.versions"
touch "$STAGE/.complete"
mv "$STAGE" "$PREFIX"
echo "Qt $QT_VERSION for Windows: built in $((SECONDS - t_all)) s, $(du -sh "$PREFIX" | cut -f1) installed" >&2
echo "$PREFIX"
