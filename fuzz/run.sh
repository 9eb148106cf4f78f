#!/bin/sh
# Runs one fuzz target for a while on a scratch copy of its seed corpus.
#   fuzz/run.sh <build dir> <target> [seconds [libFuzzer options...]]
# Options given after the seconds override the defaults below.
# Findings land in <build dir>/fuzz/artifacts/<target>/.
set -eu
build=$1
target=$2
seconds=${3:-120}
shift 2
[ $# -gt 0 ] && shift
here=$(cd "$(dirname "$0")" && pwd)
work=$build/fuzz/work/$target
artifacts=$build/fuzz/artifacts/$target
mkdir -p "$work" "$artifacts"
dict=
case $target in
  jpeg_reader|jpeg_markers|watermark_jpeg) dict=-dict=$here/jpeg.dict ;;
esac
exec "$build/fuzz/fuzz_$target" "$work" "$here/corpus/$target" \
  -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=10 \
  -max_len=65536 -print_final_stats=1 -artifact_prefix="$artifacts/" $dict "$@"
