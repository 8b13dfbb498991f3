#!/bin/sh
# The reference service for a test running under wine (tests/support/dev_server.h). Wine hands a
# Linux program no Windows pipe and cannot end it: the service writes to files in the folder
# given first, and is ended once the test has removed that folder.
dir=$1
shift
"$(dirname "$0")/../../build/server/veldra-devserver" "$@" >"$dir/out" 2>"$dir/err" </dev/null &
server=$!
while [ -d "$dir" ] && kill -0 "$server" 2>/dev/null; do sleep 0.2; done
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit 0
