#!/usr/bin/env bash
# The long fuzz run: builds the sanitizer tree into $TORVANE_BUILD_DIR/fuzz
# (installing what is missing) and fuzzes both gateways at once for
# SECONDS each (default 1800). The corpora grow in
# $TORVANE_BUILD_DIR/fuzz/corpus/ from run to run; an input that breaks a
# promise is written to $TORVANE_BUILD_DIR/fuzz/artifacts/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TORVANE_BUILD_DIR:-$root/build}"
seconds="${1:-1800}"
"$root/scripts/setup.sh"
tree="$build/fuzz"
"$root/tests/fuzz/fuzz.sh" build "$tree"
gateways=(pool conv)
pids=()
for gateway in "${gateways[@]}"; do
  "$root/tests/fuzz/fuzz.sh" run "$tree" "$gateway" "$seconds" "$tree/corpus/$gateway" \
    >"$tree/$gateway.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!gateways[@]}"; do
  log="$tree/${gateways[$i]}.log"
  if wait "${pids[$i]}"; then
    echo "${gateways[$i]}: $(grep -m1 DONE "$log")"
  else
    status=1
    echo "${gateways[$i]}: FAILED, see $log"
    grep -E 'FAULT|ERROR|SUMMARY' "$log" | head -5 || true
  fi
done
exit $status
