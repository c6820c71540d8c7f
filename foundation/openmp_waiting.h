#pragma once

// How a program's OpenMP threads wait for work when the user's environment does not say.
// libgomp's default spins an idle thread for some milliseconds before it sleeps. Beside another
// busy program those spinning threads take the CPU from the ones still working: the photo path
// ran 1.2 to 1.9 times as long as with passive waiting, short kernels up to 4 times. Passive
// waiting (sleep at once) costs a wake-up per parallel region, up to 20 % on the photo path when
// the cores are otherwise free; short spins were no better than passive either way.
//
// libgomp reads OMP_WAIT_POLICY and GOMP_SPINCOUNT once, when it loads, before main() runs, so
// setting them from main() changes nothing; nor does setting them from the program's
// .preinit_array (libgomp then reports the policy but keeps its spin count, and the C library has
// no environment yet there). The runtime has no call that changes the policy later. So every entry
// point (the programs, the test and benchmark mains) starts itself again with the variable set.

namespace startup {

// The variable and value a program sets when the environment names neither.
constexpr const char* kOpenMpWaitingVariable = "OMP_WAIT_POLICY";
constexpr const char* kOpenMpWaitingDefault = "passive";

// True when the environment names neither OMP_WAIT_POLICY nor GOMP_SPINCOUNT (an empty value
// counts as named: the user's choice stands whatever it is).
bool openMpWaitingUnset();

// Called first in main(), before any other thread exists: when openMpWaitingUnset(), sets
// kOpenMpWaitingVariable to kOpenMpWaitingDefault and replaces the process with program started
// afresh with argv and that environment (the restarted program finds the variable set and goes
// on). A program that is a symbolic link, as the default is, runs as the file it names, so that
// the process keeps its own name. Returns false at once when the environment named a policy;
// returns true only when the restart failed, with the variable removed again, so that the
// program runs on as it was started.
bool restartWithOpenMpWaitingDefault(char* const argv[], const char* program = "/proc/self/exe");

}  // namespace startup
