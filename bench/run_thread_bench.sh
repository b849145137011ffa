#!/bin/sh
# The host layers at 1, 2, 4, 8 and all threads: in process (conv_bench,
# pool_bench, with the 4096^3 sgemm and the copy rate at the same thread
# count) and end to end in Octave (bench_conv, bench_maxpool). Each count
# sets both TORVANE_NUM_THREADS and OPENBLAS_NUM_THREADS, so the module
# and the sgemm beside it use the same threads. Run it on a quiet machine.
#
#   bench/run_thread_bench.sh [build-dir] [repetitions]
#
# The build directory defaults to build-bench in the source tree.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$src/build-bench"}
reps=${2:-7}

cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target conv_bench pool_bench torvane_mex torvane_conv_mex torvane_convt_mex -j 4 >/dev/null
probe_dir="$build/bench_probe"
mkdir -p "$probe_dir"
mkoctfile --mex -o "$probe_dir/copy_probe.mex" "$src/bench/octave/copy_probe.c"

all=$(nproc)
for n in 1 2 4 8 "$all"; do
  if [ "$n" -gt "$all" ]; then continue; fi
  echo "=== $n threads ==="
  export TORVANE_NUM_THREADS="$n" OPENBLAS_NUM_THREADS="$n"
  "$build/bench/conv_bench" "$reps"
  "$build/bench/pool_bench" "$reps"
  octave-cli -q --no-history --no-gui --eval \
    "addpath('$build/modules/mex'); addpath('$probe_dir'); addpath('$src/bench/octave'); bench_maxpool($reps); bench_conv($reps);"
done
