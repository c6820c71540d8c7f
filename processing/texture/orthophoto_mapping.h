#pragma once

// The pieces of orthophoto mapping: the best-fit plane of a mesh, the steep faces that do not look
// along its normal, and the return of small steep islands to the projection.
// AtlasBuilder::parameterizeOrthophoto (atlas_builder.h) runs them.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "document/products/mesh_model.h"
#include "numerics/matrix.h"

// The centroid of the points (double sums) and the two leading principal directions: the left
// singular vectors of the covariance (sum of outer products of the deviations) with the largest
// singular values. Without points everything is 0.
void principalAxes(const MeshVertex* points, std::size_t count, vector3f& origin, vector3f& axisU,
                   vector3f& axisV);

// The projection frame of a mesh: principalAxes of all vertices (used or not) and normal = axisU ×
// axisV, with axisV and the normal negated when the faces' unit normals sum to the other side.
// False when the mesh has no vertex.
bool fitProjectionPlane(const Mesh& mesh, vector3f& origin, vector3f& axisU, vector3f& axisV,
                        vector3f& normal);

// One byte per face: 1 when threshold > dot(normal, face unit normal), so a face turned away is
// steep for any positive threshold; all 0 for threshold 0.
std::vector<std::uint8_t> flagSteepFaces(const Mesh& mesh, const vector3f& normal, float threshold);

// Clears the flag of every steep face whose edge-connected island of steep faces has fewer than 5
// faces. False, flags unchanged, when the labelling finds no island although faces are flagged.
bool unflagSmallSteepIslands(const Mesh& mesh, std::vector<std::uint8_t>& flags);
