#!/usr/bin/env bash
# Builds torvane.mex and torvane_conv.mex (installing what is missing) and runs
# the demos in Octave: max pooling, then training a small 3-D CNN.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export TORVANE_BUILD_DIR="${TORVANE_BUILD_DIR:-$root/build}"
"$root/scripts/build.sh"
cd "$root/examples"
octave-cli -q --no-history --eval "addpath('$TORVANE_BUILD_DIR'); demo_maxpool"
echo
octave-cli -q --no-history --eval "addpath('$TORVANE_BUILD_DIR'); demo_train_cnn('$TORVANE_BUILD_DIR/demo_train_cnn_loss.png')"
