// Builds a dense cloud's octree from a flat list of points.
#pragma once

#include <functional>
#include <vector>

#include "document/products/dense_cloud.h"

// Replaces the cloud's nodes and points by the octree of the input within its current origin,
// cell size and depth: every leaf lies at the deepest level and every input point becomes one
// packed point of its leaf, leaves in breadth-first order with their children in octant order;
// inner nodes own no points. A point goes to the upper half of a node only when it lies strictly
// above the centre. Cell coordinates are trunc((c - leaf minimum) / cell size + 0.5) clamped to
// 0..255; the removed bit is added to a point outside its leaf box, with a coordinate below 0 or
// above 256 before clamping, or with a coordinate that is not a number. Normals become
// trunc(component x 127) clamped to -127..127 (not-a-number components 0). Levels of a single
// populated octant are descended without touching the points. heard (may be empty) is called
// on the calling thread between the levels and while the points are packed; what it throws
// leaves here, the octree unfinished.
void buildDenseOctree(DenseCloud& cloud, const std::vector<DenseInputPoint>& input,
                      const std::function<void()>& heard = {});
