// The Chunk attributes that reach the sparse cloud and the model of the chunk object's bound
// frame; the Chunk type takes them into its attribute table.
#pragma once

#include "scripting/python_api.h"

namespace scripting {

// point_cloud and model, ended by the table's terminator; valid for the program's lifetime.
PyGetSetDef* chunkProductAttributes();

}  // namespace scripting
