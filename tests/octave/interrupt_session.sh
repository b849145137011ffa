#!/usr/bin/env bash
# Ctrl-C during long calls of the Octave-native modules, as a user at the
# prompt meets it: an interactive octave-cli gets SIGINT while torvane pools
# a large volume, then while torvane_conv convolves one and while
# torvane_convt convolves one the other way (each call seconds of work
# uninterrupted even on a many-core AVX-512 machine, minutes on a small one). Each call must end within a block of work, back at the
# prompt, leaving no output; the session must carry on, and the next calls
# of the three functions work. Given REPORT_XML, the session runs
# under valgrind's memcheck (with smaller calls), which must find no error
# or leak in the module's frames: an interrupted call releases its
# outputs and its scratch memory.
#   interrupt_session.sh OCTAVE_CLI TEST_DIR MODULE_DIR [REPORT_XML]
set -euo pipefail
octave="$1"
tests="$2"
modules="$3"
xml="${4:-}"
launcher=()
volume=128   # pooling: X volume^3, windows of volume/2, stride 1
instances=8  # of the convolutions' 80^3 x 16 volume
wait_s=30
if [ -n "$xml" ]; then
  source "$tests/../memcheck/memcheck.sh"
  mkdir -p "$(dirname "$xml")"
  memcheck_command "$xml"
  launcher=("${memcheck[@]}")
  volume=64
  instances=1
  wait_s=300
fi
work="$(mktemp -d)"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkfifo "$work/in"
"${launcher[@]}" "$octave" -q --no-history --no-gui --no-line-editing -i < "$work/in" > "$work/out" 2>&1 &
pid=$!
exec 3> "$work/in"
say() { printf '%s\n' "$1" >&3; }
# Waits up to $2 seconds for the session to print $1.
wait_for() {
  local tenths=$(($2 * 10))
  for ((i = 0; i < tenths; i++)); do
    if grep -q "$1" "$work/out"; then return 0; fi
    sleep 0.1
  done
  echo "FAILED: the session did not print \"$1\" within $2 s; it printed:"
  cat "$work/out"
  exit 1
}
# interrupt NAME CALL: runs CALL and sends SIGINT once it has run half a
# second.
interrupt() {
  say "disp('$1 started'); tic; $2; disp('$1 finished')"
  wait_for "$1 started" "$wait_s"
  sleep 0.5
  kill -INT "$pid"
  say "printf('$1 back at the prompt after %.1f s\n', toc); assert(~exist('Y', 'var'), 'an output is left');"
  wait_for "$1 back at the prompt after" "$wait_s"
}

say "addpath('$tests'); use_module('$modules', 'oct'); randn('seed', 1);"
say "X = randn($volume, $volume, $volume, 'single'); C = randn(80, 80, 80, 16, $instances, 'single'); F = randn(9, 9, 9, 16, 64, 'single');"
say "G = randn(9, 9, 9, 64, 16, 'single');"
interrupt pooling "[Y, ind] = torvane(X, 'pool', $((volume / 2)), 'stride', 1)"
interrupt convolution "Y = torvane_conv(C, F, zeros(1, 64, 'single'))"
interrupt transposed "Y = torvane_convt(C, G, zeros(1, 64, 'single'))"
say "[Y, ind] = torvane(single(reshape(1:8, 2, 2, 2))); assert(Y == 8 && ind == 8);"
say "assert(torvane_conv(ones(2, 2, 2, 'single'), ones(2, 2, 2, 'single'), single(1)) == 9);"
say "assert(isequal(torvane_convt(single(1), ones(2, 2, 2, 'single'), single(1)), 2 * ones(2, 2, 2, 'single')));"
say "disp('the next calls work');"
wait_for 'the next calls work' "$wait_s"
say "exit"
exec 3>&-
status=0
wait "$pid" || status=$?
pid=""
cat "$work/out"
if grep -q 'finished\|error:' "$work/out"; then
  echo "FAILED: a long call ran to its end, or a step failed"
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "FAILED: the session ended with status $status"
  exit 1
fi
if [ -n "$xml" ]; then module_errors "$xml"; fi
echo "test_interrupt passed"
