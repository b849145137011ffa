// The entry point of the Octave-native module torvane_conv.oct, which carries
// its help text (help/torvane_conv.m) in itself.
#include "gateway/calls.h"
#include "help/torvane_conv_help.h"
#include "octave_host/call.h"

DEFUN_DLD(torvane_conv, args, nargout, torvane_conv_help) {
  return torvane::octave_host::call("torvane_conv", torvane_conv_call, args, nargout);
}
