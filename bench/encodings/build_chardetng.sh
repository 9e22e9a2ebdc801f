#!/bin/sh
# Builds chardetng's peer program (bench/encodings/chardetng, each crate pinned to one version
# in its Cargo.toml) with cargo into BUILD/chardetng, for compare_detectors.py --chardetng.
# Optional: the figures of docs/benchmarks.md name chardetng where it was built.
#     bench/encodings/build_chardetng.sh [BUILD]   (default: build)
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=$(mkdir -p "${1:-build}" && cd "${1:-build}" && pwd)
# The manifest is built from a copy in the build folder, where cargo writes its lock file.
mkdir -p "$build/chardetng/source/src"
cp "$here/chardetng/Cargo.toml" "$build/chardetng/source/"
cp "$here/chardetng/src/main.rs" "$build/chardetng/source/src/"
cargo build --quiet --release --manifest-path "$build/chardetng/source/Cargo.toml" --target-dir "$build/chardetng"
echo "$build/chardetng/release/chardetng-peer"
