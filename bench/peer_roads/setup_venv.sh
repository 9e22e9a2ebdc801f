#!/bin/sh
# Sets up build/venv-peers with the pinned peer roads of compare_roads.py (idempotent).
# Usage: bench/peer_roads/setup_venv.sh [build folder]
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
venv="$build/venv-peers"
req="$here/requirements.txt"
stamp=$(sha256sum "$req" | cut -d' ' -f1)
if [ -f "$venv/stamp" ] && [ "$(cat "$venv/stamp")" = "$stamp" ]; then exit 0; fi
[ -x "$venv/bin/python" ] || /usr/bin/python3 -m venv "$venv"
"$venv/bin/pip" install -q --disable-pip-version-check -r "$req"
echo "$stamp" > "$venv/stamp"
