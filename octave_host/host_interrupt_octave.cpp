// Octave's pending interrupt (Ctrl-C), checked on the calling thread
// between blocks of work: octave_quit() throws Octave's interrupt
// exception, which unwinds the call and returns to the prompt.
#include "array/host_interrupt.h"

#include <octave/quit.h>

void poll_host_interrupt() { octave_quit(); }
