#pragma once

// Measures of single triangles that the atlas code takes at many points. The chart-wide measures
// are members of geom::Chart (chart.h).

#include "processing/texture/atlas/chart.h"

namespace geom {

// |(p1 − p0) × (p2 − p0)| over the largest squared edge length, in single precision: √3/2 for an
// equilateral triangle, near 0 for slivers, exactly 0 when the cross product's length is 0.
float triangleQuality(const float p0[3], const float p1[3], const float p2[3]);

// Unsigned area of the 2D triangle a, b, c.
double triangleArea2D(const double a[2], const double b[2], const double c[2]);

// Euclidean distance, computed in single precision.
double pointDistance(const float a[3], const float b[3]);

// Half the length of (p1 − p0) × (p2 − p0), computed in single precision from the corners'
// positions.
float chartTriangleArea(const ChartVertex& p0, const ChartVertex& p1, const ChartVertex& p2);

}  // namespace geom
