// The Chunk methods that bring data into the chunk (photos, cameras, a model, masks) and move its
// reference data in and out of files and from the photos' GPS tags; the Chunk type takes them
// into its method table.
#pragma once

#include "scripting/python_api.h"

namespace scripting {

// The methods, ended by the table's terminator; valid for the program's lifetime.
PyMethodDef* chunkImportMethods();

}  // namespace scripting
