// Lets the host interrupt a long call: throws the host's interrupt on the
// calling thread when the user asked for one (Ctrl-C). Only the calling
// thread calls it, between pieces of work; a host without an interrupt
// query gives a definition that does nothing.
#pragma once

void poll_host_interrupt();
