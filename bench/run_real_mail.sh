#!/bin/sh
# The splitter on packets like real mail (make_packet's -real styles:
# ordinary mails between the digests, quotes, signatures, dash-led lists,
# CR LF, lines longer than the line buffer), beside cat of the same packet,
# every command in the same turns so that the ratios come from the same
# moments of a shared machine: classic.cfg and vol-issue.cfg
# (Split=breaks) each on the packet of its layout, digests.cfg
# (Split=auto) and -N on both, mime.cfg and digests.cfg on the MIME
# packet, and bench/'s own classic packet with classic.cfg. Prints a table
# of the fastest of `runs` (15) each, its ratio to cat, its peak memory
# and whether it meets its goal, then what reading the packet alone costs
# with and without the copy (read_floor). The first row after cat is the
# splitter's own floor on that packet: classic.cfg with breaks that no line
# of it begins (no-break.cfg), so that every message is read and tested,
# every digest's body passed over to its end, and nothing written; what
# the rows behind it take beyond it is the work of the articles. VORTLE
# names another build of the tool to measure than this one.
# Usage: bench/run_real_mail.sh [megabytes] [runs]
set -e
cd "$(dirname "$0")/.."
size=${1:-128}
runs=${2:-15}
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVORTLE_TESTS=OFF >/dev/null
cmake --build build-bench -j2 --target vortle make_packet split_bench read_floor \
  >/dev/null
vortle=${VORTLE:-build-bench/src/vortle}
# Each packet is written once, and again when make_packet has been built
# anew; what make_packet says of it is kept beside it and shown on every
# run.
for style in classic-real vol-issue-real mime-real classic; do
  packet=build-bench/packet-$style-$size.soup
  if [ ! "$packet.figures" -nt build-bench/bench/make_packet ]; then
    build-bench/bench/make_packet "$size" "$packet" "$style" \
      2>"$packet.figures"
  fi
  cat "$packet.figures"
done
classic=build-bench/packet-classic-real-$size.soup
list=build-bench/packet-vol-issue-real-$size.soup
mime=build-bench/packet-mime-real-$size.soup
plain=build-bench/packet-classic-$size.soup
floor=build-bench/no-break.cfg
sed -e 's/^FirstArticleBreak=.*/FirstArticleBreak=^QQQQ$/' \
  -e 's/^ArticleBreak=.*/ArticleBreak=^QQQQ$/' examples/classic.cfg >"$floor"
# A floor that wrote an entry would be no floor.
# Its standard error is the progress text alone, so a failure is said here.
if ! "$vortle" "$floor" "$classic" build-bench/no-break.batch 2>/dev/null; then
  echo "no-break.cfg: the splitter failed on $classic" >&2
  exit 1
fi
if [ -s build-bench/no-break.batch ]; then
  echo "no-break.cfg found a break in $classic: no floor" >&2
  exit 1
fi
# Rows: packet, configuration, options, goal (the most times cat's time;
# "-" for none).
build-bench/bench/split_bench --table "$vortle" "$runs" \
  "$classic" "$floor" "" - \
  "$classic" examples/classic.cfg "" 2.5 \
  "$classic" examples/digests.cfg "" 3 \
  "$classic" examples/classic.cfg -N 3 \
  "$list" examples/vol-issue.cfg "" 2.5 \
  "$list" examples/digests.cfg "" 3 \
  "$list" examples/vol-issue.cfg -N 3 \
  "$mime" examples/mime.cfg "" - \
  "$mime" examples/digests.cfg "" - \
  "$plain" examples/classic.cfg "" 2
# What reading the first packet costs by itself, with the copy into a
# buffer and without it (mapped), beside cat.
build-bench/bench/read_floor "$classic" "$runs"
