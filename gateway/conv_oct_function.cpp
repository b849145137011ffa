// The entry point of the Octave-native module torvane_conv.oct. Its help text is
// torvane_conv.m beside it, as for the MEX file.
#include "gateway/calls.h"
#include "octave_host/call.h"

DEFUN_DLD(torvane_conv, args, nargout, "") { return torvane::octave_host::call("torvane_conv", torvane_conv_call, args, nargout); }
