# Sourced by the memcheck runs of Octave: the one valgrind command they use
# and the reading of its report.
memcheck_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# memcheck_command XML: sets the array memcheck to valgrind's memcheck with
# its report going to XML. --keep-debuginfo: Octave unloads the modules
# before it exits, and the leak report still has to name their frames.
# --fair-sched: valgrind runs one thread at a time, and without it one
# worker can keep the lock for whole passes while the calling thread, the
# only one that sees Ctrl-C, never runs. OMP_WAIT_POLICY=PASSIVE: the
# module's threads sleep at once after a loop; spinning, they would take
# most of valgrind's turns from the ones with work.
memcheck_command() {
  memcheck=(env OMP_WAIT_POLICY=PASSIVE valgrind --tool=memcheck --fair-sched=yes --leak-check=full --show-leak-kinds=definite,indirect
    --keep-debuginfo=yes --num-callers=40 --error-limit=no --suppressions="$memcheck_dir/octave.supp" --xml=yes --xml-file="$1")
}

# module_errors XML: prints each memory error or leak of the report with a
# frame in one of the module files (torvane, torvane_conv and
# torvane_convt, .mex or .oct) and fails when there is one.
module_errors() {
  awk -v module='/torvane(_convt?)?\\.(mex|oct)</obj>' -f "$memcheck_dir/module_errors.awk" "$1"
}
