#!/usr/bin/env bash
# Ctrl-C during a long call of an Octave-native module, as a user at the
# prompt meets it: an interactive octave-cli gets SIGINT while torvane
# pools a large volume (minutes of work uninterrupted). The call must end
# within one block of work, back at the prompt, and the session must carry
# on: the next calls of both functions work.
#   interrupt_session.sh OCTAVE_CLI TEST_DIR MODULE_DIR
set -euo pipefail
octave="$1"
tests="$2"
modules="$3"
work="$(mktemp -d)"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkfifo "$work/in"
"$octave" -q --no-history --no-gui --no-line-editing -i < "$work/in" > "$work/out" 2>&1 &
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

say "addpath('$tests'); use_module('$modules', 'oct'); X = randn(128, 128, 128, 'single');"
say "disp('long call started'); tic; [Y, ind] = torvane(X, 'pool', 64, 'stride', 1); disp('long call finished')"
wait_for 'long call started' 60
sleep 2
kill -INT "$pid"
say "printf('back at the prompt after %.1f s\n', toc);"
wait_for 'back at the prompt after' 30
say "[Y, ind] = torvane(single(reshape(1:8, 2, 2, 2))); assert(Y == 8 && ind == 8);"
say "assert(torvane_conv(ones(2, 2, 2, 'single'), ones(2, 2, 2, 'single'), single(1)) == 9);"
say "disp('the next calls work');"
wait_for 'the next calls work' 30
say "exit"
exec 3>&-
wait "$pid" || true
pid=""
if grep -q 'long call finished' "$work/out"; then
  echo "FAILED: the long call ran to its end"
  cat "$work/out"
  exit 1
fi
cat "$work/out"
echo "test_interrupt passed"
