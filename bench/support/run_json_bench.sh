#!/bin/sh
# Writes and reads the 100,000-element JSON file with pyjson (Google Benchmark), then runs
# CPython's json module and the Python boundary on the same file.
# Usage: bench/support/run_json_bench.sh [build folder]
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
QAVO_BENCH_DIR=$dir "$build/bench/support/bench_support_json" --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true
PYTHONPATH=$build/python /usr/bin/python3 "$here/json_bench.py" "$dir/elements.json" 3
