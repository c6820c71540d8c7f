#pragma once

// The pieces of camera mapping: which faces one camera sees, and the mapping itself from a camera
// given by its pose and calibration. AtlasBuilder::parameterizeFromCamera (atlas_builder.h) reads
// them from a CameraBase.

#include <cstdint>
#include <vector>

#include "camera/calibration.h"
#include "document/products/mesh_model.h"
#include "numerics/matrix.h"

class AtlasBuilder;

// The cell of the 3 × 4 projection P (row-major) that the point falls in: x = P₀·(X, 1) / w and
// y = P₁·(X, 1) / w with w = P₂·(X, 1), clamped to the int32 range, divided by `cell` and truncated
// toward zero. False when w <= 0 (at or behind the camera).
bool projectToCell(const vector3f& point, const double P[3][4], int cell, int& cx, int& cy);

// visible[f] = 1 when face f's centroid falls into the image on the 8-pixel cell grid of a
// width × height photo, in front of the camera, and no other face crosses the segment from the
// camera centre to it; otherwise 0. Only faces listed in the cells a face's projected corners span
// are tested against it. Faces with a corner outside the vertex array count as hidden and occlude
// nothing. Always true.
bool computeFaceVisibility(const Mesh& mesh, const double P[3][4], std::int64_t width, std::int64_t height,
                           std::vector<std::uint8_t>& visible);

// Camera mapping for a camera with camera-to-chunk `transform` and `calibration` of a width × height
// photo (pixel (0, 0) covers [0, 1)²): UV = ((s(x - 0.5) + 10) / page width, 1 - (s(y - 0.5) + 10) /
// page height) with s fitting the photo into the page inside a 10-pixel margin, (0, 0) for vertices
// only hidden faces use; a vertex used by both kinds gets an extra (0, 0) UV vertex for its hidden
// faces. Every UV face is on page 0. False, model unchanged, for a page side of 0 or less or a
// calibration type other than 0 to 3.
bool mapFromCamera(const AtlasBuilder& builder, MeshModel& model, const matrix4d& transform,
                   const Calibration& calibration, std::int64_t width, std::int64_t height);
