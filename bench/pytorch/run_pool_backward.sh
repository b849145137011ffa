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
ours=$(mktemp)
theirs=$(mktemp)
trap 'rm -f "$ours" "$theirs"' EXIT
i=1
while [ "$i" -le "$rounds" ]; do
  echo "--- round $i: torvane"
  octave-cli -q --no-history --eval \
    "addpath('$build/modules/oct'); addpath('$src/bench/octave'); bench_maxpool($reps, [1 $all]);" | tee -a "$ours"
  echo "--- round $i: PyTorch"
  "$python" "$src/bench/pytorch/pool_backward.py" --repetitions "$reps" --threads "$counts" | tee -a "$theirs"
  i=$((i + 1))
done

# Medians over the rounds, and torvane's time over PyTorch's.
echo "--- medians of $rounds rounds, ms (torvane / PyTorch = ratio)"
{ sed -n 's/^\(P[0-9]\) /torvane \1 /p' "$ours"; sed -n 's/^\(P[0-9]\) /pytorch \1 /p' "$theirs"; } | awk '
  function median(list,   n, v, i, j, t) {
    n = split(list, v, " ")
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] + 0 < v[i] + 0) { t = v[i]; v[i] = v[j]; v[j] = t }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  { key = $2 " " $3; after[$1, key] = after[$1, key] " " $5; loop[$1, key] = loop[$1, key] " " $7; keys[key] = 1 }
  END {
    for (key in keys) {
      ta = median(after["torvane", key]); pa = median(after["pytorch", key])
      tl = median(loop["torvane", key]); pl = median(loop["pytorch", key])
      printf "%s threads: after a forward %7.3f / %7.3f = %4.2fx   in a loop %7.3f / %7.3f = %4.2fx\n", \
             key, ta, pa, ta / pa, tl, pl, tl / pl
    }
  }' | sort
