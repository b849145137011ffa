// How an Octave-native module's entry point (DEFUN_DLD) runs one call of
// torvane: as GNU Octave runs a MEX file's mexFunction, without copying
// an argument in or an output out.
#pragma once

#include <octave/oct.h>

class mxArray;

namespace torvane::octave_host {

using entry_fn = void (*)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// Calls entry with nlhs = nargout (0 for a call used as a statement) and
// the arguments, read in place. The outputs it stores are Octave arrays
// from their creation and are returned as they are. Errors and warnings
// carry the module's name as a MEX file's do. When entry ends in an error
// (or an interrupt), every array and allocation it made is released and
// the exception passes on unchanged.
octave_value_list call(const char* name, entry_fn entry, const octave_value_list& args, int nargout);

}  // namespace torvane::octave_host
