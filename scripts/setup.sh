#!/usr/bin/env bash
# Installs what torvane needs to build and test, when it is missing:
# GNU Octave with its MEX headers, a fast BLAS, CMake, a C++ compiler and
# GoogleTest, gnuplot for the demo's plot, clang with libFuzzer for the fuzz
# targets and valgrind for the Octave tests under a memory checker, the
# reference BLAS for the ThreadSanitizer tree, and Intel MKL (from PyPI) for
# the tests against the BLAS that MATLAB ships. The CUDA toolkit is optional
# and never installed here.
#   scripts/setup.sh                everything
#   scripts/setup.sh --without-mkl  all but MKL (about 1 GB) and pip, which
#                                   only the tests need: what the demos need
set -euo pipefail

with_mkl=1
for arg in "$@"; do
  case "$arg" in
    --without-mkl) with_mkl=0 ;;
    *)
      echo "usage: $0 [--without-mkl]" >&2
      exit 2
      ;;
  esac
done

packages=(cmake g++ make octave liboctave-dev libopenblas-pthread-dev libgtest-dev libbenchmark-dev gnuplot-nox
  clang libclang-rt-dev valgrind libblas-dev)
if [ "$with_mkl" -eq 1 ]; then
  python3 -m pip --version >/dev/null 2>&1 || packages+=(python3-pip)
fi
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

# MKL's wheels (the libraries and Intel's OpenMP runtime, no headers: the
# module declares sgemm itself) go into a prefix of their own, never into a
# Python environment; Debian's own pip puts them below local/ there.
# cmake/FindTorvaneMKL.cmake looks for them in both places.
[ "$with_mkl" -eq 1 ] || exit 0
mkl_version=2026.2.2
mkl_root="${TORVANE_MKL_ROOT:-${XDG_DATA_HOME:-${HOME:-$(cd ~ && pwd)}/.local/share}/torvane/mkl}"
if [ ! -e "$mkl_root/installed-mkl-$mkl_version" ]; then
  echo "Installing Intel MKL $mkl_version into $mkl_root"
  python3 -m pip install --quiet --disable-pip-version-check --no-warn-script-location \
    --root-user-action=ignore --prefix "$mkl_root" "mkl==$mkl_version"
  touch "$mkl_root/installed-mkl-$mkl_version"
fi
