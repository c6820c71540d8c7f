#pragma once

#include "document/products/mesh_model.h"

// Joins vertices with exactly equal x, y and z: the vertices are sorted stably by x, then y, then
// z; the first of every run of equal positions is kept (its colour wins), the face indices are
// renumbered and the vertex array shrinks. Faces are kept, also those that become degenerate.
// Nothing changes without vertices or without faces.
void mergeDuplicateVertices(Mesh& mesh);
