#!/usr/bin/env bash
# Bulk indexing into a real OpenSearch node beside the SQLite store, in one run: starts the
# node (as the server tests do), runs the indexing benchmarks, stops the node.
# Usage: bench/indexer/run_server_bench.sh [build folder] [extra benchmark arguments...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
shift || true
state="$(mktemp -d)/opensearch"
fixture="$root/scripts/servers/server-fixture"
trap '"$fixture" stop opensearch "$state" "$build"' EXIT
"$fixture" start opensearch "$state" "$build"
[ -f "$state/url" ] || { echo "OpenSearch could not start: $(cat "$state/skip")" >&2; exit 1; }
QAVO_OPENSEARCH_URL="$(cat "$state/url")" "$build/bench/indexer/indexer_bench" \
  --benchmark_filter='FulltextIndexInto|SQLiteStoreCreate' "$@"
