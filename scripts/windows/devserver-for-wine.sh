#!/usr/bin/env bash
# The reference service for a test running under wine: a Windows program cannot end a Linux
# process, so the service ends when the test closes this script's input (or exits).
"$(dirname "$0")/../../build/server/veldra-devserver" "$@" </dev/null &
server=$!
trap 'kill $server 2>/dev/null' EXIT
cat >/dev/null
