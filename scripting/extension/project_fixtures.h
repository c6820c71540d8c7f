// The Python tests' module "lumak_projects": the project stores a save or open needs, and a
// recorder that takes the road's tasks in place of running them, so a test reads the parameters
// a script call gave its task.
#pragma once

#include "scripting/python_api.h"

namespace scripting_testing {

// Adds the module to the interpreter's modules; false with the interpreter's error.
bool registerProjectFixtures();

}  // namespace scripting_testing
