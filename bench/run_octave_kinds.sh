#!/bin/sh
# Both kinds of Octave module side by side, end to end in Octave: the MEX
# files against the Octave-native modules on P1-P3, C1-C3, U1-U2 and D1,
# forward and backward, at one thread and at all threads, and the peak memory of a
# 96^3 x 16 convolution forward. Each kind runs in sessions of its own
# (both define the same functions), alternating, ROUNDS times; the figure
# of a case is the median over the rounds of each round's median. Prints
# the times and the ratio mex / oct (above 1: the Octave-native module is
# faster). Last, the cost of the first write into fresh outputs with and
# without huge-page advice (bench/octave/first_touch_probe.cpp).
#
#   bench/run_octave_kinds.sh [build-dir] [repetitions] [rounds]
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$src/build"}
reps=${2:-7}
rounds=${3:-3}

cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target torvane_mex torvane_conv_mex torvane_convt_mex torvane_oct torvane_conv_oct torvane_convt_oct -j 4 >/dev/null
build=$(cd "$build" && pwd)

out=$(mktemp)
trap 'rm -f "$out"' EXIT
all=$(nproc)
for threads in 1 "$all"; do
  r=0
  while [ "$r" -lt "$rounds" ]; do
    for kind in mex oct; do
      TORVANE_NUM_THREADS=$threads OPENBLAS_NUM_THREADS=$threads OMP_NUM_THREADS=$threads \
        octave-cli -q --no-history --no-gui --eval \
        "addpath('$src/tests/octave'); addpath('$src/bench/octave'); use_module('$build/modules/$kind', '$kind'); bench_kinds('$kind', $reps);" \
        | sed "s/^/$threads /" >> "$out"
    done
    r=$((r + 1))
  done
done

awk '
  function median(list,   n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  $3 == "peak" { key = $2 " at " $1 " threads"; peak[key] = peak[key] " " $4; next }
  { key = $1 " " $3 " " $4; t[key " " $2] = t[key " " $2] " " $5; if (!(key in seen)) { seen[key] = 1; order[++n] = key } }
  END {
    printf "%-8s %-4s %-9s %12s %12s %9s\n", "threads", "case", "pass", "mex ms", "oct ms", "mex/oct"
    for (i = 1; i <= n; i++) {
      split(order[i], k, " ")
      m = median(t[order[i] " mex"]); o = median(t[order[i] " oct"])
      printf "%-8s %-4s %-9s %12.2f %12.2f %9.2f\n", k[1], k[2], k[3], m, o, m / o
    }
    for (key in peak) printf "peak memory of a 96^3 x 16 convolution forward, %s: %.1f MiB (Y: 54.0 MiB)\n", key, median(peak[key])
  }' "$out"

probe="$build/bench_probe/first_touch_probe"
mkdir -p "$build/bench_probe"
c++ -O2 -std=c++17 -I"$src" "$src/bench/octave/first_touch_probe.cpp" "$src/octave_host/first_touch.cpp" "$src/support/huge_pages.cpp" \
  -o "$probe"
"$probe" "$reps"
"$probe" "$reps" fresh
