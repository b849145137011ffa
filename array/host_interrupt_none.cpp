// Hosts whose MEX interface has no interrupt query (MATLAB's and GNU
// Octave's MEX, the in-process stand-in): a long call runs to its end.
#include "array/host_interrupt.h"

void poll_host_interrupt() {}
