#!/bin/sh
# Builds the fuzz targets and runs each over a copy of the committed corpus
# (fuzz/corpus), with the dictionary, so a run leaves the tree as it was:
# the scanner's vector path and its portable path side by side, each in a
# work folder of its own, as each fuzzes on one CPU; the vector target
# once per copy of the conversion loop the processor runs, in turn.
# Fails on any finding of either, names the target and leaves the input
# that caused it in the folder it names.
#
# usage: fuzz/run.sh [-n runs] [seconds]
#   seconds  per target (default 60); with -n, the bound on a run that has
#            not yet made its executions
#   -n runs  stop each target after this many executions
set -eu

runs=-1
if [ "${1:-}" = -n ]; then
  runs=${2:-}
  shift 2 || true
  case $runs in
  '' | *[!0-9]*) echo "usage: $0 [-n runs] [seconds]" >&2; exit 2 ;;
  esac
fi
secs=${1:-60}
case $secs in
'' | *[!0-9]*) echo "usage: $0 [-n runs] [seconds]" >&2; exit 2 ;;
esac

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz_convert fuzz_convert_portable --parallel "$(nproc)" >/dev/null
seeds=$(ls fuzz/corpus | wc -l)
seedbytes=$(cat fuzz/corpus/* | wc -c)

# The copies of the conversion loop this processor runs, by the names the
# program gives them (TXT2SHEET_VECTOR), best first; none where there is
# one copy. The vector target fuzzes each in turn for its share of the
# runs and the time: one process per copy, as a process that switched
# copies from input to input ran at two thirds the speed (every copy's
# edges new coverage, so the fuzzer kept half as many inputs again).
copies() {
  [ "$(uname -m)" = x86_64 ] || return 0
  f=$(grep -m1 '^flags' /proc/cpuinfo)
  case $f in *avx512bw*) case $f in *avx512vl*) printf 'avx512 ' ;; esac ;; esac
  case $f in *avx2*) printf 'avx2 ' ;; esac
  echo sse2
}

# fuzz TARGET WORK [COPY...]: one target over a copy of the corpus in
# WORK, its output in WORK/log, once per copy named (or once as the
# program chooses). The job's status is the first failing run's.
fuzz() {
  t=$1 w=$2
  shift 2
  mkdir "$w/corpus"
  cp fuzz/corpus/* "$w/corpus/"
  n=$#
  [ "$n" -gt 0 ] || n=1
  share=$((secs / n))
  [ "$share" -gt 0 ] || share=1
  shareruns=$runs
  [ "$runs" -lt 0 ] || shareruns=$(((runs + n - 1) / n))
  # A slow or swollen run is a finding too; the bounds are far beyond what
  # a 4 KB input needs. The length leaves room for the header and the
  # fault scripts beside a 4096-byte input, so one fills a 4 KiB block.
  # Guided by the edges reached, not by how often each was: counted, every
  # field and stride of an input made features of its own, and libFuzzer's
  # keeping of them took two thirds of each execution's time.
  (cd "$w" && for copy in "${@:-}"; do
    if [ -n "$copy" ]; then export TXT2SHEET_VECTOR="$copy"; fi
    "$root/build/fuzz/fuzz/$t" -max_total_time="$share" -runs="$shareruns" \
      -use_counters=0 \
      -timeout=10 -rss_limit_mb=2048 -max_len=4160 -dict="$root/fuzz/txt2sheet.dict" \
      -print_final_stats=1 -artifact_prefix="$w/" corpus || exit
  done) >"$w/log" 2>&1 &
}

# report TARGET WORK STATUS: the target's summary line, or on a failure
# the end of its log and where the input is. Fails when the target did.
report() {
  done_=$(awk '/^stat::number_of_executed_units:/ { n += $2 } END { print n }' "$2/log")
  took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$2/log" |
    awk '{ t += $1 } END { if (NR) print t }')
  rate=$(awk -v n="${done_:-0}" -v t="${took:-0}" 'BEGIN { if (t > 0) print int(n / t); else print "?" }')
  if [ "$3" -ne 0 ]; then
    tail -n 60 "$2/log" >&2
    echo "$1: FAILED (status $3) after ${done_:-?} executions;" \
      "the input and the log are in $2" >&2
    return 1
  fi
  echo "$1: ${done_} executions in ${took:-$secs} s, ${rate} exec/s;" \
    "seed corpus ${seeds} files, ${seedbytes} bytes;" \
    "grown to $(ls "$2/corpus" | wc -l) files in the run (discarded)"
  if [ "$runs" -ge 0 ] && [ "${done_:-0}" -lt "$runs" ]; then
    echo "$1: stopped by the ${secs} s bound short of the ${runs} executions asked for"
  fi
  rm -rf "$2"
}

vector=$(mktemp -d "${TMPDIR:-/tmp}/txt2sheet-fuzz_convert.XXXXXX")
portable=$(mktemp -d "${TMPDIR:-/tmp}/txt2sheet-fuzz_convert_portable.XXXXXX")
# Stopped from outside, the script stops its fuzzers too.
pids=
trap 'kill $pids 2>/dev/null; exit 130' INT TERM
fuzz fuzz_convert "$vector" $(copies)
pids=$!
fuzz fuzz_convert_portable "$portable"
pids="$pids $!"
echo "fuzzing fuzz_convert and fuzz_convert_portable side by side:" \
  "${secs} s at most$([ "$runs" -lt 0 ] || echo ", ${runs} executions") each"

vstatus=0
wait "${pids% *}" || vstatus=$?
pstatus=0
wait "${pids#* }" || pstatus=$?
trap - INT TERM
failed=
report "fuzz_convert ($(copies | sed 's/ *$//'))" "$vector" "$vstatus" || failed="$failed fuzz_convert"
report fuzz_convert_portable "$portable" "$pstatus" || failed="$failed fuzz_convert_portable"
if [ -n "$failed" ]; then
  echo "fuzzing failed:$failed" >&2
  exit 1
fi
