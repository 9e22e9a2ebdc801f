#!/bin/sh
# The whole host road (route, load, parse, chunk, index) over the regulation PDFs: one worker on
# one core (the loaders' own page threads pinned with it) against eight workers on the whole
# machine, in one run: pages per second and the speed-up.
# Usage: bench/orx_router/ingest_scaling.sh [build folder] [input folder]
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
input=${2:-$here/../../../shared/corpus/regulation_pdf}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for jobs in 1 8; do
  start=$(date +%s.%N)
  pin=""
  [ "$jobs" = 1 ] && pin="taskset -c 0"
  $pin "$build/tools/vodoziv/vodoziv" ingest "$input" --store "$dir/index-$jobs.db" --jobs "$jobs" > "$dir/out-$jobs.txt" 2>&1 || true
  end=$(date +%s.%N)
  pages=$(grep -o '[0-9]* pages\?,' "$dir/out-$jobs.txt" | awk '{s += $1} END {print s + 0}')
  awk -v p="$pages" -v s="$start" -v e="$end" -v j="$jobs" \
    'BEGIN {printf "jobs=%d pages=%d seconds=%.2f pages_per_s=%.1f\n", j, p, e - s, p / (e - s)}'
  awk -v s="$start" -v e="$end" 'BEGIN {print e - s}' > "$dir/seconds-$jobs"
done
awk -v a="$(cat "$dir/seconds-1")" -v b="$(cat "$dir/seconds-8")" 'BEGIN {printf "speed-up: %.2fx\n", a / b}'
