#!/usr/bin/env bash
# The fuzz targets of the gateways, in a build tree of their own
# (clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer):
#   tests/fuzz/fuzz.sh build TREE
#   tests/fuzz/fuzz.sh run TREE pool|conv|convt SECONDS [CORPUS]
# A run starts from CORPUS (kept and grown; a fresh one when not given) with
# a fixed seed, and fails on the first broken promise, sanitizer report,
# call that takes over 60 s, or host memory use over 2 GB; the input that
# caused it is written to TREE/artifacts/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
command="$1"
tree="$2"
case "$command" in
  build)
    cmake -S "$here" -B "$tree" -DCMAKE_CXX_COMPILER=clang++ >/dev/null
    cmake --build "$tree" -j "$(nproc)"
    ;;
  run)
    target="$3"
    seconds="$4"
    corpus="${5:-}"
    if [ -z "$corpus" ]; then
      corpus="$(mktemp -d)"
      trap 'rm -rf "$corpus"' EXIT
    fi
    mkdir -p "$tree/artifacts" "$corpus"
    # An input may run for a minute before it counts as a hang: the largest
    # sizes the targets make, through the plain checking sgemm under the
    # sanitizers, take seconds on a machine busy with the rest of the tests.
    "$tree/fuzz_$target" -seed=1 -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$tree/artifacts/$target-" "$corpus"
    ;;
  *)
    echo "usage: $0 build TREE | run TREE pool|conv|convt SECONDS [CORPUS]" >&2
    exit 2
    ;;
esac
