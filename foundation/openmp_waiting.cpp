#include "foundation/openmp_waiting.h"

#include <unistd.h>

#include <cstdlib>

namespace startup {

bool openMpWaitingUnset() {
    return std::getenv("OMP_WAIT_POLICY") == nullptr && std::getenv("GOMP_SPINCOUNT") == nullptr;
}

bool restartWithOpenMpWaitingDefault(char* const argv[], const char* program) {
    if (!openMpWaitingUnset())
        return false;
    if (setenv(kOpenMpWaitingVariable, kOpenMpWaitingDefault, 1) != 0)
        return true;
    // The file the link names, not the link: the kernel names a process after the file it
    // executes, and "exe" in ps and ss says nothing. The link itself when that file is gone.
    if (char* resolved = ::realpath(program, nullptr)) {
        execv(resolved, argv);
        std::free(resolved);
    }
    execv(program, argv);
    // Only reached when the exec failed: run on with the runtime's own default.
    unsetenv(kOpenMpWaitingVariable);
    return true;
}

}  // namespace startup
