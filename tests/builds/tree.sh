#!/usr/bin/env bash
# The in-process tests (tests/cpp) once more, in a build tree of their own
# configured from the same sources:
#   mkl   against Intel MKL's 64-bit-integer interface with its OpenMP
#         threading layer (TORVANE_BLAS=mkl_ilp64), the BLAS that MATLAB
#         ships, with a check of which sgemm the products call
#   tsan  under ThreadSanitizer (g++), linked against the reference BLAS,
#         which starts no threads of its own that the sanitizer cannot see
# Only what the tests need is built: no benchmarks, no Octave modules, no
# nvcc build.
#   tests/builds/tree.sh build TREE mkl|tsan
#   tests/builds/tree.sh run TREE mkl|tsan
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
if [ $# -ne 3 ] || { [ "$3" != mkl ] && [ "$3" != tsan ]; }; then
  echo "usage: $0 build|run TREE mkl|tsan" >&2
  exit 2
fi
command="$1"
tree="$2"
kind="$3"

# Half the machine: the module's own tests run beside these.
jobs=$((($(nproc) + 1) / 2))
[ "$jobs" -le 8 ] || jobs=8

options=(-G "Unix Makefiles" -DTORVANE_BENCH=OFF -DTORVANE_BUILD_TREES=OFF
  -DCMAKE_DISABLE_FIND_PACKAGE_OctaveMex=ON -DCMAKE_CUDA_COMPILER=)
test_dirs=(tests/cpp)
case "$kind" in
  mkl)
    # cmake/FindTorvaneMKL.cmake looks below $HOME, as scripts/setup.sh installs.
    export HOME="${HOME:-$(cd ~ && pwd)}"
    options+=(-DCMAKE_BUILD_TYPE=Release -DTORVANE_BLAS=mkl_ilp64)
    test_dirs+=(tests/builds)
    ;;
  tsan)
    reference_blas="/usr/lib/$(gcc -print-multiarch)/blas/libblas.so"
    if [ ! -e "$reference_blas" ]; then
      echo "$0: no reference BLAS at $reference_blas (scripts/setup.sh installs libblas-dev)" >&2
      exit 1
    fi
    sanitizer="-fsanitize=thread -fno-omit-frame-pointer"
    options+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++
      "-DCMAKE_CXX_FLAGS=$sanitizer" "-DCMAKE_EXE_LINKER_FLAGS=$sanitizer"
      "-DCMAKE_SHARED_LINKER_FLAGS=$sanitizer" -DTORVANE_BLAS=system
      "-DTORVANE_BLAS_LIBRARY=$reference_blas")
    test_dirs+=(tests/builds)
    # A report ends the test at once, with an exit code of its own.
    export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
    ;;
esac

case "$command" in
  build)
    cmake -S "$root" -B "$tree" "${options[@]}" >/dev/null
    for dir in "${test_dirs[@]}"; do
      make -C "$tree/$dir" -j "$jobs" --no-print-directory
    done
    ;;
  run)
    for dir in "${test_dirs[@]}"; do
      ctest --test-dir "$tree/$dir" --output-on-failure --no-tests=error -j "$jobs" --timeout 300
    done
    ;;
  *)
    echo "usage: $0 build|run TREE mkl|tsan" >&2
    exit 2
    ;;
esac
