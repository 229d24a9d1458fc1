#!/bin/sh
# Builds the tool for speed, writes the generated packets once, and prints
# the splitter's figures beside cat of the same file, in one run: the
# classic digests with examples/classic.cfg (also with -N, the news-server
# entries), list-manager digests with examples/vol-issue.cfg, and MIME
# digests of the classic articles with examples/mime.cfg; each of them with
# examples/digests.cfg (Split=auto) beside its own; then the classic
# digests as an mbox file (also read as mboxrd and mboxcl2), as an mbox
# whose messages have Content-Length fields (read as mboxcl2), the mbox
# gzip'd (beside zcat) and as a Maildir, each also beside the packet of
# the same digests split in the same turns: its time per byte against the
# packet's (BENCH_PACKET, bench/split_bench.cc), the gzip'd one's time
# against zcat's and the packet's together; then the classic packet written
# as an mbox (-M, to /dev/null as the batch is) in turns with the batch
# and the -N batch, and delivered into a Maildir (-D) beside a plain loop of writes and fsyncs
# (MAILDIR_RUNS times, 2 unless told; 0 leaves it out). VORTLE names
# another build of the tool to measure than this one, to set two builds
# side by side in one session.
# Usage: bench/run_split_bench.sh [megabytes] [runs]
set -e
cd "$(dirname "$0")/.."
size=${1:-128}
runs=${2:-5}
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVORTLE_TESTS=OFF >/dev/null
cmake --build build-bench -j2 --target vortle make_packet split_bench \
  maildir_bench >/dev/null
vortle=${VORTLE:-build-bench/src/vortle}
for style in classic vol-issue mime; do
  packet=build-bench/packet-$style-$size.soup
  [ -f "$packet" ] || build-bench/bench/make_packet "$size" "$packet" "$style"
done
run() {
  echo "== $1"
  shift
  build-bench/bench/split_bench "$vortle" "$@"
}
run "classic digests, classic.cfg" examples/classic.cfg \
  build-bench/packet-classic-"$size".soup "$runs"
run "classic digests, classic.cfg, -N" examples/classic.cfg \
  build-bench/packet-classic-"$size".soup "$runs" -N
run "list-manager digests, vol-issue.cfg" examples/vol-issue.cfg \
  build-bench/packet-vol-issue-"$size".soup "$runs"
run "MIME digests, mime.cfg" examples/mime.cfg \
  build-bench/packet-mime-"$size".soup "$runs"
# digests.cfg (Split=auto: MIME, then its layouts in one reading) on each
# packet, beside the configuration of that one layout in the same turns.
for pair in classic:classic vol-issue:vol-issue mime:mime; do
  style=${pair%%:*}
  BENCH_CONFIG=examples/${pair#*:}.cfg run "$style digests, digests.cfg" \
    examples/digests.cfg build-bench/packet-"$style"-"$size".soup "$runs"
done
BENCH_CONFIG=examples/classic.cfg run "classic digests, digests.cfg, -N" \
  examples/digests.cfg build-bench/packet-classic-"$size".soup "$runs" -N
mbox=build-bench/mbox-classic-$size.mbox
[ -f "$mbox" ] || build-bench/bench/make_packet "$size" "$mbox" classic mbox
[ -f "$mbox.gz" ] || gzip -k "$mbox"
counted=build-bench/mboxcl2-classic-$size.mbox
[ -f "$counted" ] || build-bench/bench/make_packet "$size" "$counted" classic mboxcl2
maildir=build-bench/maildir-classic-$size
[ -d "$maildir" ] || build-bench/bench/make_packet "$size" "$maildir" classic maildir
export BENCH_PACKET=build-bench/packet-classic-$size.soup
run "classic digests as mbox, classic.cfg" examples/classic.cfg "$mbox" "$runs"
run "classic digests as mbox, classic.cfg, -R" examples/classic.cfg "$mbox" "$runs" -R
run "classic digests as mbox, classic.cfg, -C" examples/classic.cfg "$mbox" "$runs" -C
run "classic digests as mbox with Content-Length, classic.cfg, -C" \
  examples/classic.cfg "$counted" "$runs" -C
BENCH_BASELINE=/bin/zcat run "classic digests as gzip'd mbox, classic.cfg" \
  examples/classic.cfg "$mbox.gz" "$runs"
run "classic digests as Maildir, classic.cfg" examples/classic.cfg \
  "$maildir" "$runs"
unset BENCH_PACKET
# The mbox (-M) to the standard output, which is /dev/null as for the
# batch: beside the batch, and beside the -N batch of the same layout, the
# three in turns.
packet=build-bench/packet-classic-"$size".soup
seconds() { sed -n "s/^vortle$1 *\([0-9.]*\) s.*/\1/p" "$2"; }
BENCH_OUTPUT=- run "classic digests, classic.cfg: the batch, -N, -M" \
  examples/classic.cfg "$packet" "$runs" "" -N -M | tee build-bench/mbox-turns
awk -v b="$(seconds "" build-bench/mbox-turns)" \
  -v n="$(seconds " -N" build-bench/mbox-turns)" \
  -v m="$(seconds " -M" build-bench/mbox-turns)" \
  'BEGIN { printf "mbox          %.2f x the batch, %.2f x the -N batch\n", m / b, m / n }'
# The Maildir (-D): its cost is its files and fsyncs, beside a loop that
# writes and fsyncs as many, of the same sizes, on the same file system.
[ "${MAILDIR_RUNS:-2}" -gt 0 ] || exit 0
echo "== classic digests, classic.cfg, -D, beside write+fsync of as many files"
rm -rf build-bench/maildir-out
build-bench/bench/maildir_bench "$vortle" examples/classic.cfg \
  "$packet" build-bench/maildir-out "${MAILDIR_RUNS:-2}"
