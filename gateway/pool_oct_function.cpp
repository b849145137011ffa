// The entry point of the Octave-native module torvane.oct, which carries
// its help text (help/torvane.m) in itself.
#include "gateway/calls.h"
#include "help/torvane_help.h"
#include "octave_host/call.h"

DEFUN_DLD(torvane, args, nargout, torvane_help) {
  return torvane::octave_host::call("torvane", torvane_pool_call, args, nargout);
}
