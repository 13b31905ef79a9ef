// The signals that ask a command-line program to stop (SIGINT, SIGTERM, SIGHUP), counted
// rather than obeyed at once, so that a program in the middle of something that must not
// be cut short can finish it: the first asks it to finish and stop, a second to stop now.
// Each signal also wakes the event loop.
#pragma once

namespace runtime {

// From now on the stop signals are counted instead of ending the process.
void CountStopSignals();
// How many stop signals came since CountStopSignals().
int StopSignals();

} // namespace runtime
