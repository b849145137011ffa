#!/usr/bin/env bash
# Builds torvane.mex (installing what is missing) and runs the demo in Octave.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export TORVANE_BUILD_DIR="${TORVANE_BUILD_DIR:-$root/build}"
"$root/scripts/build.sh"
cd "$root/examples"
octave-cli -q --no-history --eval "addpath('$TORVANE_BUILD_DIR'); demo_maxpool"
