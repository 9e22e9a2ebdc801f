#!/usr/bin/env bash
# Regulation graph indexing into a real Neo4j: starts the server (as the server tests do), runs
# the batched and the per-item writer over the regulation corpus, stops the server.
# Usage: bench/indexer_graph/run_server_bench.sh [build folder] [extra benchmark arguments...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
shift || true
state="$(mktemp -d)/neo4j"
fixture="$root/scripts/servers/server-fixture"
trap '"$fixture" stop neo4j "$state" "$build"' EXIT
"$fixture" start neo4j "$state" "$build"
[ -f "$state/url" ] || { echo "Neo4j could not start: $(cat "$state/skip")" >&2; exit 1; }
QAVO_NEO4J_URL="$(cat "$state/url")" "$build/bench/indexer_graph/indexer_graph_bench" "$@"
