// Application: the script's view of the running program (the open document, the version, the
// model view's viewpoint, the console pane, the OpenCL device settings), prompts for numbers,
// texts, files, folders and coordinate systems, and menu items that call back into Python. Every
// operation goes to the host callbacks installed at the moment of the call; this type converts
// arguments and results only.
#pragma once

#include "scripting/python_api.h"

namespace scripting {

PyTypeObject* applicationType();

}  // namespace scripting
