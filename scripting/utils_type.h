// Utils: the image helpers scripts reach as Lumakorde.utils: a mask from the difference between a
// photo and a background image or colour, and a sharpness estimate.
#pragma once

#include "scripting/python_api.h"

namespace scripting {

PyTypeObject* utilsType();

}  // namespace scripting
