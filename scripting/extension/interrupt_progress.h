// A step run from a terminal stops on Ctrl+C as one run from the window stops on Cancel.
#pragma once

#include <functional>

class ProgressCallback;

// Runs work on the calling thread with a progress that throws aborted once SIGINT has arrived
// (the step is cancelled and its item left as it was; the caller turns aborted into
// KeyboardInterrupt). While it runs SIGINT only sets that flag; the earlier disposition comes back
// after, and an interrupt that arrived after the step's last report is handed on to the
// interpreter (PyErr_SetInterrupt), so the script still stops. Where SIGINT is ignored, or a run
// is nested in another, the work runs without a handler of its own.
bool runHearingInterrupt(const std::function<bool(ProgressCallback*)>& work);
