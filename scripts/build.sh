#!/usr/bin/env bash
# Installs what is missing, then configures and builds torvane in build/
# (or $TORVANE_BUILD_DIR). --without-mkl goes to setup.sh (the build itself
# never needs MKL: only the tests' MKL tree does); other arguments go to
# CMake.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TORVANE_BUILD_DIR:-$root/build}"
setup_args=()
cmake_args=()
for arg in "$@"; do
  if [ "$arg" = --without-mkl ]; then
    setup_args+=("$arg")
  else
    cmake_args+=("$arg")
  fi
done
"$root/scripts/setup.sh" "${setup_args[@]}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release "${cmake_args[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"
