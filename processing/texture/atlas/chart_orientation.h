#pragma once

// The canonical pose of a flattened chart (Chart::orientAndScale, chart.h) and the geometry it
// rests on: the minimum-area rectangle of a convex polygon and texture bounds under a transform.

#include <vector>

#include "numerics/kernels/convex_hull.h"
#include "numerics/matrix.h"
#include "processing/texture/atlas/chart.h"

namespace geom {

// A rectangle as a corner and two perpendicular side vectors whose lengths are its extents.
struct OrientedRectangle {
    Point2f corner;
    Point2f first;
    Point2f second;
};

// The enclosing rectangle of least area of a convex polygon given in order around it (either
// orientation; Freeman and Shapira, "Determining the minimum-area encasing rectangle for an
// arbitrary closed curve", CACM 1975, by rotating calipers). One side of the result runs along a
// polygon edge; first runs along it and second across it, each as long as the rectangle's extent
// in its direction, and corner + first + second is the opposite corner. Among sides of equal area
// the last one examined wins. An empty list leaves rect unchanged. Single precision.
void minAreaRectangle(const std::vector<Point2f>& hull, OrientedRectangle& rect);

// Texture bounds of the chart's vertices after x = m00·u + m01·v + m02, y = m10·u + m11·v + m12
// (the third row is not used); without vertices the empty box of Chart::uvBounds.
UvBounds boundsUnderTransform(const Chart& chart, const matrix3f& m);

}  // namespace geom
