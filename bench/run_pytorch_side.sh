#!/bin/sh
# torvane_conv and torvane_convt end to end in Octave beside PyTorch's CPU
# conv3d and conv_transpose3d on C1-C3, U1, U2 and D1-D3, in one run, at 1 thread
# and at all threads, forward and backward (bench/pytorch/side_by_side.py).
# PyTorch runs twice: with its OpenMP threads' default wait policy and with
# OMP_WAIT_POLICY=PASSIVE, which a loaded machine favours (spinning
# threads wait for each other's cores). PyTorch is not a dependency: it
# lives in a private virtualenv (bench/pytorch/README.md), whose python is
# TORCH_PYTHON (default ~/torchenv/bin/python).
#
#   bench/run_pytorch_side.sh [build-dir] [repetitions] [kind]
#
# kind: mex (default) or oct, the modules that Octave loads.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$src/build-bench"}
reps=${2:-11}
kind=${3:-mex}
python=${TORCH_PYTHON:-"$HOME/torchenv/bin/python"}

cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target "torvane_conv_$kind" "torvane_convt_$kind" -j 4 >/dev/null
build=$(cd "$build" && pwd)

for policy in "" PASSIVE; do
  env ${policy:+OMP_WAIT_POLICY=$policy} "$python" "$src/bench/pytorch/side_by_side.py" "$build/modules/$kind" \
    --repetitions "$reps"
done
