#!/bin/sh
# Builds the libFuzzer targets with clang and runs them side by side, each
# for the given number of seconds (60 by default), on its seed corpus in
# fuzz/corpus plus what earlier runs found. Fails when a target reports a
# crash, a sanitizer error, a failed check or a timeout; the input that did
# it is left in build-fuzz/fuzz-work/<target>/artifacts.
# Usage: fuzz/run.sh [seconds] [target...]   (targets: regexp packet text
# mime differential mbox mbox_sink)
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=${*:-regexp packet text mime differential mbox mbox_sink}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Release \
  -DVORTLE_FUZZ=ON -DVORTLE_TESTS=OFF -DVORTLE_BENCH=OFF >/dev/null
for target in $targets; do
  cmake --build build-fuzz -j"$(nproc)" --target "${target}_fuzz" >/dev/null
done

# The longest input each target accepts (the targets refuse longer ones):
# a 256-byte pattern, its NUL and a subject of five 2049-byte lines; a
# splitter input of 16 KiB.
max_len() {
  case $1 in
    regexp) echo 10502 ;;
    *) echo 16384 ;;
  esac
}
# The differential target runs the plain interpreter beside the splitter:
# a run may take seconds.
timeout_of() {
  case $1 in
    differential) echo 60 ;;
    *) echo 10 ;;
  esac
}
dict() {
  case $1 in
    regexp) echo fuzz/regexp.dict ;;
    mime) echo fuzz/mime.dict ;;
    mbox) echo fuzz/mbox.dict ;;
    mbox_sink) echo fuzz/mbox_sink.dict ;;
    *) echo fuzz/split.dict ;;
  esac
}

pids=
for target in $targets; do
  work=build-fuzz/fuzz-work/$target
  mkdir -p "$work/corpus" "$work/artifacts"
  build-fuzz/fuzz/"${target}_fuzz" -max_total_time="$seconds" -timeout="$(timeout_of "$target")" \
    -rss_limit_mb=2048 -max_len="$(max_len "$target")" \
    -dict="$(dict "$target")" -artifact_prefix="$work/artifacts/" \
    -print_final_stats=1 "$work/corpus" "fuzz/corpus/$target" \
    >"$work/log" 2>&1 &
  pids="$pids $!"
done

status=0
set -- $pids
for target in $targets; do
  work=build-fuzz/fuzz-work/$target
  if wait "$1"; then
    echo "$target: $(grep -E '^#[0-9]+' "$work/log" | tail -n 1)"
  else
    echo "$target: FAILED; the end of $work/log:"
    tail -n 40 "$work/log"
    status=1
  fi
  shift
done
exit $status
