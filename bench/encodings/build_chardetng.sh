#!/bin/sh
# Builds chardetng's peer program (bench/encodings/chardetng, its versions pinned by its
# Cargo.lock) into BUILD/chardetng with cargo, for compare_detectors.py --chardetng. Optional:
# the figures of docs/benchmarks.md name chardetng only where it was built.
#     bench/encodings/build_chardetng.sh [BUILD]   (default: build)
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
cargo build --release --locked --manifest-path "$here/chardetng/Cargo.toml" --target-dir "$build/chardetng"
echo "$build/chardetng/release/chardetng-peer"
