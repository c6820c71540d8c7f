// The Python tests' module "lumak_products": chunks holding a known sparse cloud or a mesh given
// as lists, the modified marks a save reads, and the renderers' thread count.
#pragma once

#include "scripting/python_api.h"

namespace scripting_testing {

// Adds the module to the interpreter's modules; false with the interpreter's error.
bool registerProductFixtures();

}  // namespace scripting_testing
