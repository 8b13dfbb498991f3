#!/usr/bin/env bash
# The Windows program's folder as a user gets it, from a Windows build: veldra.exe, data\app.so
# and beside it the Qt, QtKeychain and compiler runtime libraries it loads, Qt's plugins and a
# qt.conf that points Qt at them. Then a portable zip of the folder and the NSIS installer.
#
#   scripts/windows/package.sh <windows build folder> <Qt for Windows prefix>
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
WIN_BUILD="$1"
QT_WIN="$2"
DIST="$WIN_BUILD/dist/Veldra"
OBJDUMP=x86_64-w64-mingw32-objdump
STRIP=x86_64-w64-mingw32-strip
# Where a library the program needs may come from; anything else it imports is Windows' own.
LIB_DIRS=("$QT_WIN/bin" "$QT_WIN/lib" /usr/lib/gcc/x86_64-w64-mingw32/12-posix /usr/x86_64-w64-mingw32/lib)
# The plugins of the modules the app uses.
PLUGINS=(platforms/qwindows.dll styles/qwindowsvistastyle.dll
  imageformats/qsvg.dll imageformats/qjpeg.dll imageformats/qgif.dll imageformats/qico.dll
  iconengines/qsvgicon.dll tls/qschannelbackend.dll tls/qcertonlybackend.dll
  multimedia/windowsmediaplugin.dll sqldrivers/qsqlite.dll)

fail() { echo "package: $*" >&2; exit 1; }

rm -rf "$DIST"
mkdir -p "$DIST/data/plugins"
cp "$WIN_BUILD/veldra.exe" "$DIST/"
cp "$WIN_BUILD/data/app.so" "$WIN_BUILD/data/libveldra_audio.dll" "$DIST/data/"
for p in "${PLUGINS[@]}"; do
  [ -f "$QT_WIN/plugins/$p" ] || fail "Qt for Windows has no plugin $p"
  mkdir -p "$DIST/data/plugins/$(dirname "$p")"
  cp "$QT_WIN/plugins/$p" "$DIST/data/plugins/$p"
done
printf '%s\r\n' "[Paths]" "Prefix = data" "Plugins = plugins" >"$DIST/qt.conf"

# The libraries every file imports, and theirs, copied beside app.so (the host loads app.so with
# its own folder searched first).
declare -A seen=()
queue=("$DIST/veldra.exe" "$DIST/data/app.so" "$DIST/data/libveldra_audio.dll")
while IFS= read -r -d '' f; do queue+=("$f"); done < <(find "$DIST/data/plugins" -name '*.dll' -print0)
while [ ${#queue[@]} -gt 0 ]; do
  f="${queue[0]}"
  queue=("${queue[@]:1}")
  while read -r dll; do
    key="${dll,,}"
    [ -n "${seen[$key]:-}" ] && continue
    seen[$key]=1
    for d in "${LIB_DIRS[@]}"; do
      found="$(find "$d" -maxdepth 1 -iname "$dll" -print -quit 2>/dev/null)"
      if [ -n "$found" ]; then
        cp "$found" "$DIST/data/$dll"
        queue+=("$DIST/data/$dll")
        break
      fi
    done
  done < <("$OBJDUMP" -p "$f" | sed -n 's/^\s*DLL Name: //p')
done
# veldra.exe is linked statically: it must need nothing but Windows.
if "$OBJDUMP" -p "$DIST/veldra.exe" | sed -n 's/^\s*DLL Name: //p' | grep -qiE '^(lib|qt6)'; then
  fail "veldra.exe imports a library that is not part of Windows"
fi
find "$DIST" \( -name '*.dll' -o -name '*.so' -o -name '*.exe' \) -exec "$STRIP" --strip-unneeded {} +
# Nothing of Linux: every file is a Windows image, a setting or an icon.
if find "$DIST" -type f -exec file {} + | grep -v -E 'PE32\+ executable|ASCII text|qt\.conf' | grep .; then
  fail "the folder holds files that are not for Windows"
fi

SIZE_KB=$(du -sk "$DIST" | cut -f1)
echo "package: $DIST, $(du -sh "$DIST" | cut -f1), $(find "$DIST" -type f | wc -l) files" >&2

# Portable zip: the same folder, unpacked anywhere.
ZIP="$WIN_BUILD/Veldra-1.0.0-windows-x64.zip"
rm -f "$ZIP"
(cd "$WIN_BUILD/dist" && zip -qr -9 "$ZIP" Veldra)
echo "package: $ZIP, $(du -h "$ZIP" | cut -f1)" >&2

# Installer: the file lists are made from the folder, so the uninstaller removes exactly them.
NSI_DIR="$WIN_BUILD/installer"
rm -rf "$NSI_DIR"
mkdir -p "$NSI_DIR"
(
  cd "$DIST"
  find . -mindepth 1 -type d | sort | while read -r d; do
    w="${d#./}"; w="${w//\//\\}"
    echo "CreateDirectory \"\$INSTDIR\\$w\""
  done
  find . -type f | sort | while read -r f; do
    w="${f#./}"; w="${w//\//\\}"
    echo "SetOutPath \"\$INSTDIR\\$(dirname "$w" | sed 's/^\.$//')\""
    echo "File \"/oname=\$INSTDIR\\$w\" \"$DIST/${f#./}\""
  done
  echo "SetOutPath \"\$INSTDIR\""
) >"$NSI_DIR/files.nsh"
(
  cd "$DIST"
  find . -type f | sort | while read -r f; do
    w="${f#./}"; w="${w//\//\\}"
    echo "Delete \"\$INSTDIR\\$w\""
  done
  find . -mindepth 1 -type d | sort -r | while read -r d; do
    w="${d#./}"; w="${w//\//\\}"
    echo "RMDir \"\$INSTDIR\\$w\""
  done
) >"$NSI_DIR/unfiles.nsh"
SETUP_NAME="Veldra-1.0.0-setup.exe"
makensis -V2 -NOCD -DDIST="$DIST" -DOUTFILE="$WIN_BUILD/$SETUP_NAME" -DOUTNAME="$SETUP_NAME" \
  -DICON="$ROOT/build/icons/veldra.ico" -DFILES="$NSI_DIR/files.nsh" -DUNFILES="$NSI_DIR/unfiles.nsh" \
  -DSIZE_KB="$SIZE_KB" "$ROOT/host/win/installer/veldra.nsi" >"$NSI_DIR/makensis.log" 2>&1 ||
  { cat "$NSI_DIR/makensis.log" >&2; fail "makensis failed"; }
echo "package: $WIN_BUILD/$SETUP_NAME, $(du -h "$WIN_BUILD/$SETUP_NAME" | cut -f1)" >&2
