#!/bin/sh
# The pooling backward passes P1-P3 of torvane (.oct, in Octave) and of
# PyTorch's CPU max_pool3d, at one thread and at all threads, in one run:
# rounds that take turns between the two, so that a change in the machine's
# load meets both alike, after pool_bench at the same counts (in process:
# the copy rate, and each pass against its compulsory bytes at that rate).
# Every line gives the backward right after a forward call and in a loop
# of backward calls, in ms.
#
#   bench/pytorch/run_pool_backward.sh [build-dir] [rounds] [repetitions] [python]
#
# python defaults to ~/torchenv/bin/python (see README.md beside this file).
set -eu
src=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-"$src/build"}
rounds=${2:-3}
reps=${3:-7}
python=${4:-"$HOME/torchenv/bin/python"}
all=$(nproc)
counts="1,$all"

"$build/bench/pool_bench" "$reps" "$counts"
i=1
while [ "$i" -le "$rounds" ]; do
  echo "--- round $i: torvane"
  octave-cli -q --no-history --eval \
    "addpath('$build/modules/oct'); addpath('$src/bench/octave'); bench_maxpool($reps, [1 $all]);"
  echo "--- round $i: PyTorch"
  "$python" "$src/bench/pytorch/pool_backward.py" --repetitions "$reps" --threads "$counts"
  i=$((i + 1))
done
