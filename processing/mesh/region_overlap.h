#pragma once

#include "numerics/matrix.h"

// Overlap tests on the chunk's oriented box. Only the face normals of the two boxes serve as
// separating axes: boxes separated only along a direction built from an edge of each count as
// overlapping, which is what a block culler wants (it may keep a block it could have skipped, never
// the reverse). Boxes that touch overlap.

// Whether the two oriented boxes overlap.
bool regionsOverlap(const Region& a, const Region& b);

// Whether the oriented box overlaps the axis-aligned box (chunk coordinates).
bool regionOverlapsBox(const Region& region, const box3d& box);

// Moves the region by the similarity M: the centre through M with homogeneous division, the sizes
// scaled by matrixScale(M) and the axes turned by rotationWithoutScale(M).
void transformRegion(Region& region, const matrix4d& M);
