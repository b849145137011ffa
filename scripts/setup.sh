#!/usr/bin/env bash
# Installs what torvane needs to build and test, when it is missing:
# GNU Octave with its MEX headers, a fast BLAS, CMake, a C++ compiler and
# GoogleTest, gnuplot for the demo's plot, clang with libFuzzer for the fuzz
# targets and valgrind for the Octave tests under a memory checker. The
# CUDA toolkit is optional and never installed here.
set -euo pipefail

packages=(cmake g++ make octave liboctave-dev libopenblas-pthread-dev libgtest-dev libbenchmark-dev gnuplot-nox
  clang libclang-rt-dev valgrind)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null
fi
