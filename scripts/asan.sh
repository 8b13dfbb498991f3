#!/usr/bin/env bash
# The suite under AddressSanitizer + UndefinedBehaviorSanitizer with leak checking, in its own
# build tree (build-asan/, RelWithDebInfo at -Og: traces keep their lines, and with every check
# instrumented it compiles in about three quarters of the time -O1 takes).
#
#   scripts/asan.sh build              configure (once) and build
#   scripts/asan.sh test [CTEST ARGS…] run the suite and the soak; the fuzz runs (sanitized in
#                                      their own tree already), the desktop-program and package
#                                      tests (tests/host but its AT-SPI check, wine) are left to
#                                      the plain pass
#
# Any sanitizer report fails its test. Leaks from third-party libraries are suppressed in
# scripts/lsan.supp, one commented entry each; our own frames are never suppressed there.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ASAN_BUILD="${ASAN_BUILD:-$ROOT/build-asan}"

build() {
  ensure_packages
  if [ ! -f "$ASAN_BUILD/build.ninja" ]; then
    local san="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
    # VELDRA_MINGW_CXX=OFF: the Windows program is cross-built and tested by the plain pass only.
    nice -n 19 cmake -S "$ROOT" -B "$ASAN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-Og -g1 -DNDEBUG" \
      -DCMAKE_CXX_FLAGS="$san" -DCMAKE_EXE_LINKER_FLAGS="$san" -DCMAKE_SHARED_LINKER_FLAGS="$san" \
      -DVELDRA_MINGW_CXX=OFF -DVELDRA_SOAK=ON -DVELDRA_BUILD_TOOLS=OFF \
      -DVELDRA_API_BASE_URL="http://127.0.0.1:${DEMO_PORT}/api/v1" >/dev/null
  fi
  nice -n 19 cmake --build "$ASAN_BUILD" -- -j"$(nproc)"
}

run_tests() {
  export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:check_initialization_order=1"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
  export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0"
  cd "$ASAN_BUILD"
  VELDRA_REQUIRE_KEYCHAIN=1 with_keyring nice -n 19 ctest --output-on-failure -j"$TEST_JOBS" --timeout 600 \
    -LE fuzz -E '^test_(host_rules|linux_host|package|win_host)$' "$@"
}

case "${1:-}" in
  build) build ;;
  test) shift; run_tests "$@" ;;
  *) echo "usage: scripts/asan.sh build | test [ctest args…]" >&2; exit 2 ;;
esac
