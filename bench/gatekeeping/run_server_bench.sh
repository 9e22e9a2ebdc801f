#!/usr/bin/env bash
# Gatekeeping against real servers: starts clamd and unoserver (as the server tests do), runs
# the scanner and converter timings, stops both.
# Usage: bench/gatekeeping/run_server_bench.sh [build folder] [rounds]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
shift || true
states="$(mktemp -d)"
fixture="$root/scripts/servers/server-fixture"
trap '"$fixture" stop clamd "$states/clamd" "$build"; "$fixture" stop unoserver "$states/unoserver" "$build"; rm -rf "$states"' EXIT
for server in clamd unoserver; do
  "$fixture" start "$server" "$states/$server" "$build"
  [ -f "$states/$server/url" ] || { echo "$server could not start: $(cat "$states/$server/skip")" >&2; exit 1; }
done
"$build/bench/gatekeeping/gatekeeping_bench" "$(cat "$states/clamd/url")" "$(cat "$states/unoserver/url")" \
  "$build/venv-unoserver/bin/python" "$@"
