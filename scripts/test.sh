#!/usr/bin/env bash
# Builds everything (installing what is missing, MKL too: the MKL build tree
# of the in-process tests links it) and runs every test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export TORVANE_BUILD_DIR="${TORVANE_BUILD_DIR:-$root/build}"
"$root/scripts/build.sh"
cd "$TORVANE_BUILD_DIR"
ctest --output-on-failure -j "$(nproc)"
