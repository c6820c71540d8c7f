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
    execv(program, argv);
    // Only reached when the exec failed: run on with the runtime's own default.
    unsetenv(kOpenMpWaitingVariable);
    return true;
}

}  // namespace startup
