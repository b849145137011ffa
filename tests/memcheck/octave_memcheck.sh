#!/usr/bin/env bash
# Runs one Octave test under valgrind's memcheck and fails on any memory
# error or leak in the module's frames (torvane, torvane_conv and
# torvane_convt, .mex or .oct), or when the test itself fails. GNU
# Octave's own reports are suppressed by octave.supp and in any case do not
# count.
#   octave_memcheck.sh OCTAVE_CLI REPORT_DIR NAME CODE
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/memcheck.sh"
octave="$1"
reports="$2"
name="$3"
code="$4"
mkdir -p "$reports"
xml="$reports/$name.xml"
memcheck_command "$xml"
status=0
"${memcheck[@]}" "$octave" -q --no-history --no-gui --eval "$code" || status=$?
if [ "$status" -ne 0 ]; then
  echo "the test failed under valgrind (exit status $status)"
  exit 1
fi
module_errors "$xml"
