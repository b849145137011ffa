// The entry point of the Octave-native module torvane_convt.oct, which carries
// its help text (help/torvane_convt.m) in itself.
#include "gateway/calls.h"
#include "help/torvane_convt_help.h"
#include "octave_host/call.h"

DEFUN_DLD(torvane_convt, args, nargout, torvane_convt_help) {
  return torvane::octave_host::call("torvane_convt", torvane_convt_call, args, nargout);
}
