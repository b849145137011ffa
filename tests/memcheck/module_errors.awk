# Reads valgrind's XML report and prints each error (memory error or leak)
# with a stack frame in one of the module's files, whose paths match the
# regular expression in the variable module. Exits 1 when there is one.
/<error>/ { in_error = 1; ours = 0; lines = 0; text = ""; next }
in_error && /<\/error>/ {
  in_error = 0
  if (ours) { found++; print "---" text }
  next
}
in_error {
  if ($0 ~ /<obj>/ && $0 ~ module) ours = 1
  # The kind, the description and the first frames: enough to find the line.
  if ($0 ~ /<(kind|text|fn|file|line)>/ && lines < 14) {
    line = $0
    gsub(/^[ \t]+|<\/?[a-z]+>/, "", line)
    gsub(/&amp;/, "\\&", line); gsub(/&lt;/, "<", line); gsub(/&gt;/, ">", line)
    text = text "\n  " line
    lines++
  }
}
END {
  if (found) { print found " valgrind report(s) in the module's frames"; exit 1 }
}
