#!/bin/sh
# Builds the tool for speed, writes a generated packet once, and prints the
# splitter's figures beside cat. Usage: bench/run_split_bench.sh [megabytes]
set -e
cd "$(dirname "$0")/.."
size=${1:-128}
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVORTLE_TESTS=OFF >/dev/null
cmake --build build-bench -j2 --target vortle make_packet split_bench >/dev/null
packet=build-bench/packet-$size.soup
[ -f "$packet" ] || build-bench/bench/make_packet "$size" "$packet"
build-bench/bench/split_bench build-bench/src/vortle examples/classic.cfg "$packet"
