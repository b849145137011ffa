#!/usr/bin/env bash
# Installs what is missing, builds torvane.mex and runs the demo in Octave.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TORVANE_BUILD_DIR:-$root/build}"
"$root/scripts/setup.sh"
TORVANE_BUILD_DIR="$build" "$root/scripts/build.sh"
cd "$root/examples"
octave-cli -q --no-history --eval "addpath('$build'); demo_maxpool"
