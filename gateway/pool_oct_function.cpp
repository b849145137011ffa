// The entry point of the Octave-native module torvane.oct. Its help text is
// torvane.m beside it, as for the MEX file.
#include "gateway/calls.h"
#include "octave_host/call.h"

DEFUN_DLD(torvane, args, nargout, "") { return torvane::octave_host::call("torvane", torvane_pool_call, args, nargout); }
