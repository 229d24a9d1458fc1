#!/bin/sh
# The matcher's worst cases through the whole program: a plain-text digest
# of 2048-byte lines of "a" or of "xy" (1 MB unless told otherwise), cut
# with a backtracking pattern as its ArticleBreak, which never matches, so
# that every line's window of five lines is searched in full. Prints the
# time and, where GNU time is installed, the peak memory of each run.
# Usage: bench/worst_case.sh [megabytes] [vortle...]
# Without a program it builds build-bench/src/vortle and times that; name
# other builds to time them side by side. A run is stopped after $LIMIT
# seconds (300 unless set).
set -eu
cd "$(dirname "$0")/.."
size=${1:-1}
[ $# -gt 0 ] && shift
limit=${LIMIT:-300}
if [ $# -eq 0 ]; then
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVORTLE_TESTS=OFF \
    >/dev/null
  cmake --build build-bench -j"$(nproc)" --target vortle >/dev/null
  set -- build-bench/src/vortle
fi
work=build-bench/worst
mkdir -p "$work"

# A digest of `lines` copies of a 2048-byte line made of `unit`, behind a
# header and a line that ends the preamble.
digest() {
  awk -v unit="$1" -v lines="$2" 'BEGIN {
    line = ""
    while (length(line) < 2048) line = line unit
    line = substr(line, 1, 2048)
    print "Subject: worst case"
    print ""
    print "==== first article"
    for (i = 0; i < lines; i++) print line
  }'
}
lines=$((size * 1048576 / 2049))
digest a "$lines" >"$work/a.txt"
digest xy "$lines" >"$work/xy.txt"

gnu_time=
if /usr/bin/time -f %M true >/dev/null 2>&1; then gnu_time=/usr/bin/time; fi

# Times one program on one digest with `pattern` as its ArticleBreak.
run() {
  program=$1 text=$2 pattern=$3
  cfg=$work/cfg
  printf 'FindHeader=Subject:\nFindDigest=.\nNewsGroup=test.worst\n' >"$cfg"
  printf 'FirstArticleBreak=^====\nArticleBreak=%s\n' "$pattern" >>"$cfg"
  start=$(date +%s.%N)
  status=0
  if [ -n "$gnu_time" ]; then
    timeout "$limit" "$gnu_time" -f %M -o "$work/rss" \
      "$program" "$cfg" "$text" /dev/null -T 2>/dev/null || status=$?
  else
    timeout "$limit" "$program" "$cfg" "$text" /dev/null -T 2>/dev/null ||
      status=$?
  fi
  end=$(date +%s.%N)
  if [ "$status" -eq 124 ]; then
    seconds="> $limit"
    peak=
  else
    seconds=$(echo "$start $end" | awk '{ printf "%.3f", $2 - $1 }')
    peak=
    if [ -n "$gnu_time" ]; then peak="$(tail -n 1 "$work/rss") KB"; fi
    [ "$status" -eq 0 ] || seconds="$seconds (status $status)"
  fi
  printf '%-16s %-8s %-30s %10s s  %s\n' "$pattern" "$(basename "$text")" \
    "$program" "$seconds" "$peak"
}

echo "$size MB digests of $lines lines of 2049 bytes"
for pattern in '^a*a*a*b' 'a*a*a*b' '^.*x.*y.*z$'; do
  for text in "$work/a.txt" "$work/xy.txt"; do
    for program in "$@"; do
      run "$program" "$text" "$pattern"
    done
  done
done
