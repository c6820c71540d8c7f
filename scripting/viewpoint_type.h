// Viewpoint: a live view onto the model view's camera. It holds nothing: every read asks the host
// for the current viewpoint and every write changes one field and hands the viewpoint back, so the
// view moves at once. Without a model view reads give the defaults and writes do nothing.
#pragma once

#include "scripting/python_api.h"

namespace scripting {

PyTypeObject* viewpointType();

}  // namespace scripting
