#!/usr/bin/env bash
# Fuzz targets (libFuzzer, clang, ASan+UBSan) in their own build tree, build-fuzz/.
#
#   scripts/fuzz.sh build                  configure (once) and build every target
#   scripts/fuzz.sh smoke NAME             the short, deterministic run ./test makes (fixed seed
#                                          and run count from fuzz/budgets.txt)
#   scripts/fuzz.sh long [MINUTES] [NAME…] a longer run of each target (default 10 minutes each,
#                                          every target), keeping what it learns in
#                                          build-fuzz/corpus/NAME; crashes land in build-fuzz/crashes
#   scripts/fuzz.sh seeds                  rewrite the record seeds in fuzz/corpus/ from the
#                                          reference service's demo replies (needs build/ built)
#   scripts/fuzz.sh list                   the target names
#
# A finding stops the run with the sanitizer's or libFuzzer's report and the input's file name;
# replay it with: build-fuzz/NAME path/to/crash-file
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
FUZZ_BUILD="${FUZZ_BUILD:-$ROOT/build-fuzz}"
CORPUS="$ROOT/fuzz/corpus"
BUDGETS="$ROOT/fuzz/budgets.txt"
DICT="$ROOT/fuzz/json.dict"

# Same input, same path: Qt's hash seed and the local time zone are pinned for every run.
export QT_HASH_SEED=0
if [ -e /usr/share/zoneinfo/Europe/Berlin ]; then export TZ=Europe/Berlin; else export TZ=UTC; fi
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

targets() { sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$BUDGETS" | awk '{print $1}'; }
runs_for() { sed -e 's/#.*//' "$BUDGETS" | awk -v n="$1" '$1 == n {print $2}'; }
dict_for() { case "$1" in fuzz_date | fuzz_server_query | fuzz_server_multipart) ;; *) echo "-dict=$DICT" ;; esac; }

build() {
  if [ ! -f "$FUZZ_BUILD/build.ninja" ]; then
    nice -n 19 cmake -S "$ROOT/fuzz" -B "$FUZZ_BUILD" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  nice -n 19 cmake --build "$FUZZ_BUILD" -- -j"$(nproc)"
}

smoke() {
  local name="$1" runs bin work rc
  runs="$(runs_for "$name")"
  bin="$FUZZ_BUILD/$name"
  [ -n "$runs" ] || { echo "unknown fuzz target: $name" >&2; return 2; }
  if [ ! -x "$bin" ]; then
    echo "$bin is not built: run scripts/fuzz.sh build" >&2
    return 77 # skipped, not passed
  fi
  # New inputs go to a scratch directory: the seeds in the repository stay as they are.
  work="$(mktemp -d)"
  set +e
  (cd "$work" && nice -n 19 "$bin" -seed=1 -runs="$runs" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
    -error_exitcode=1 -timeout_exitcode=1 -print_final_stats=1 $(dict_for "$name") "$work" "$CORPUS/$name" 2>&1 | tail -n 40)
  rc=${PIPESTATUS[0]}
  set -e
  for f in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
    [ -e "$f" ] || continue
    mkdir -p "$FUZZ_BUILD/crashes"
    cp "$f" "$FUZZ_BUILD/crashes/$name-$(basename "$f")"
    echo "finding kept as $FUZZ_BUILD/crashes/$name-$(basename "$f")" >&2
  done
  rm -rf "$work"
  return "$rc"
}

long() {
  local minutes="${1:-10}"
  shift || true
  local names=("$@")
  [ ${#names[@]} -gt 0 ] || mapfile -t names < <(targets)
  build
  local failed=0 name
  for name in "${names[@]}"; do
    mkdir -p "$FUZZ_BUILD/corpus/$name" "$FUZZ_BUILD/crashes"
    echo "== $name for $minutes min"
    (cd "$FUZZ_BUILD" && nice -n 19 "$FUZZ_BUILD/$name" -max_total_time=$((minutes * 60)) -max_len=16384 -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$FUZZ_BUILD/crashes/$name-" $(dict_for "$name") \
      "$FUZZ_BUILD/corpus/$name" "$CORPUS/$name" 2>&1 | tail -n 25) || failed=1
  done
  return "$failed"
}

# The record seeds are the demo service's own replies, trimmed to a few items each.
seeds() {
  local server="$ROOT/build/server/veldra-devserver" out pid port
  [ -x "$server" ] || { echo "build veldra-devserver first" >&2; return 1; }
  out="$(mktemp)"
  "$server" --port 0 --seed demo --pbkdf2-iterations 1000 >"$out" 2>/dev/null &
  pid=$!
  trap 'kill "$pid" 2>/dev/null || true; rm -f "$out"' RETURN
  for _ in $(seq 50); do grep -q listening "$out" && break; sleep 0.1; done
  port="$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/p' "$out")"
  local api="http://127.0.0.1:$port/api/v1"
  local login token
  login="$(curl -s -H 'Content-Type: application/json' -d '{"email":"priya@orvanta.example","password":"veldra-demo","device_name":"Veldra Desktop"}' "$api/auth/login")"
  token="$(printf %s "$login" | sed -n 's/.*"token":"\([^"]*\)".*/\1/p')"
  get() { curl -s -H "Authorization: Bearer $token" -H 'Accept: application/json' "$api$1"; }
  put() { mkdir -p "$CORPUS/$1"; cat >"$CORPUS/$1/$2"; }
  printf %s "$login" | put fuzz_sign_in demo-login.json
  # A task with comments and attachments, and one with a longer history.
  local id body kept=0
  rm -f "$CORPUS"/fuzz_task/demo-task-*.json
  for id in $(seq 1 80); do
    body="$(get "/tasks/$id")"
    case "$body" in *'"comments":[{'*'"attachments":[{'* | *'"attachments":[{'*'"comments":[{'*) ;; *) continue ;; esac
    printf %s "$body" | put fuzz_task "demo-task-$id.json"
    kept=$((kept + 1))
    [ "$kept" -ge 2 ] && break
  done
  get /me | put fuzz_user demo-me.json
  get '/tasks?per_page=2' | put fuzz_paginated demo-tasks-page.json
  get '/users?per_page=3' | put fuzz_paginated demo-users-page.json
  get /departments | put fuzz_paginated demo-departments.json
  get '/conversations?per_page=3' | put fuzz_message demo-conversations.json
  get '/conversations/1/messages?limit=4' | put fuzz_message demo-messages.json
  get '/notifications?per_page=3' | put fuzz_notification demo-notifications.json
  get /dashboard/summary | put fuzz_dashboard demo-summary.json
  get '/dashboard/activity?per_page=4' | put fuzz_dashboard demo-activity.json
  # Error bodies behind the fuzz_api_error header: kind byte (0x80: a response came), status.
  { printf '\x86\x01\xa6'; curl -s -H 'Content-Type: application/json' -d '{"email":"nobody@orvanta.example","password":"x"}' "$api/auth/login"; } | put fuzz_api_error demo-422.json
  { printf '\x86\x01\x91'; curl -s "$api/me"; } | put fuzz_api_error demo-401.json
  { printf '\x86\x01\x94'; get /tasks/999999; } | put fuzz_api_error demo-404.json
}

case "${1:-}" in
  build) build ;;
  smoke) smoke "${2:?target name}" ;;
  long) shift; long "$@" ;;
  seeds) seeds ;;
  list) targets ;;
  *) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
esac
