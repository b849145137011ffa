#!/usr/bin/env bash
# Runs one Octave test under valgrind's memcheck and fails on any memory
# error or leak in the module's frames (torvane.mex, torvane_conv.mex,
# torvane.oct, torvane_conv.oct), or when the test itself fails. GNU Octave's own reports are suppressed by
# octave.supp and in any case do not count.
#   octave_memcheck.sh OCTAVE_CLI REPORT_DIR NAME CODE
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
octave="$1"
reports="$2"
name="$3"
code="$4"
mkdir -p "$reports"
xml="$reports/$name.xml"
# --keep-debuginfo: Octave unloads the MEX files before it exits, and the
# leak report still has to name their frames.
status=0
valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite,indirect --keep-debuginfo=yes \
  --num-callers=40 --error-limit=no --suppressions="$here/octave.supp" --xml=yes --xml-file="$xml" \
  "$octave" -q --no-history --no-gui --eval "$code" || status=$?
if [ "$status" -ne 0 ]; then
  echo "the test failed under valgrind (exit status $status)"
  exit 1
fi
awk -v module='/torvane(_conv)?\\.(mex|oct)</obj>' -f "$here/module_errors.awk" "$xml"
