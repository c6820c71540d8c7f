#pragma once

// Edge-connected parts of a triangle list.

#include <cstdint>
#include <vector>

#include "document/products/mesh_model.h"

// Writes one label per face, 0 to count - 1, faces sharing an edge (in either direction) getting the
// same label; parts are numbered in the order of their lowest face. Returns the count (0 without
// faces).
std::int32_t labelFaceComponents(const std::vector<MeshFace>& faces, std::vector<std::int32_t>& labels);
