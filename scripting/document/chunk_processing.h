// The Chunk methods that run the processing pipeline on the chunk or on its bound frame: each
// builds one task, sets the parameters it exposes from its arguments and runs it through the
// road; the Chunk type takes them into its method table.
#pragma once

#include "scripting/python_api.h"

namespace scripting {

// The methods, ended by the table's terminator; valid for the program's lifetime.
PyMethodDef* chunkProcessingMethods();

}  // namespace scripting
