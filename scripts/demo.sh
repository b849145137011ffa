#!/usr/bin/env bash
# Builds the modules (installing what is missing, but not MKL, which only the
# tests need) and runs the demos in Octave: max pooling, then training a
# small 3-D CNN, then segmenting volumes with a 3-D U-Net.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export TORVANE_BUILD_DIR="${TORVANE_BUILD_DIR:-$root/build}"
"$root/scripts/build.sh" --without-mkl
cd "$root/examples"
octave-cli -q --no-history --eval "addpath('$TORVANE_BUILD_DIR'); demo_maxpool"
echo
octave-cli -q --no-history --eval "addpath('$TORVANE_BUILD_DIR'); demo_train_cnn('$TORVANE_BUILD_DIR/demo_train_cnn_loss.png')"
echo
octave-cli -q --no-history --eval "addpath('$TORVANE_BUILD_DIR'); demo_unet('$TORVANE_BUILD_DIR/demo_unet_slices.png')"
