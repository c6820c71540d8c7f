// A step run from a terminal stops on Ctrl+C as one run from the window stops on Cancel.
#pragma once

#include <functional>

class ProgressCallback;

// Runs work on the calling thread with a progress that throws aborted once SIGINT has arrived
// (the step is cancelled and its item left as it was; the caller turns aborted into
// KeyboardInterrupt). While it runs SIGINT only sets that flag; the earlier disposition comes back
// after. An interrupt the interpreter noted before the step throws aborted before work starts. One
// that arrived after the step's last report leaves a step that returned True standing, with a
// warning line, and never raises behind it. The script's own Python handlers run before and after
// the step; an error one raises is left set (with the result false if it came before the step), for
// the caller to hand on. Where SIGINT is ignored, or a run is nested in another, the work runs
// without a handler of its own. finish, when given, runs after work returned (not after a cancel),
// while SIGINT still only sets the flag: what the caller does once the work is done, such as taking
// the lock of a project just saved, is inside the step, and only the return is left after it.
bool runHearingInterrupt(const std::function<bool(ProgressCallback*)>& work,
                         const std::function<void(bool)>& finish = {});
