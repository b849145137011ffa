#!/bin/sh
# Builds torvane.mex, torvane_conv.mex and torvane_convt.mex (Release) and
# the copy probe, then runs the Octave end-to-end pooling and convolution
# benchmarks.
#
#   bench/run_octave_bench.sh [build-dir] [repetitions]
#
# The build directory defaults to build-bench in the source tree.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$src/build-bench"}
reps=${2:-7}

cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target torvane_mex torvane_conv_mex torvane_convt_mex -j 4 >/dev/null

probe_dir="$build/bench_probe"
mkdir -p "$probe_dir"
mkoctfile --mex -o "$probe_dir/copy_probe.mex" "$src/bench/octave/copy_probe.c"

octave-cli -q --no-history --no-gui --eval \
  "addpath('$build/modules/mex'); addpath('$probe_dir'); addpath('$src/bench/octave'); bench_maxpool($reps); bench_conv($reps);"
