#pragma once

// Straightening of the borders between labelled regions of a chart before it is cut along them.
// Region growing leaves ragged borders; where exactly two regions meet at an inner vertex, handing
// the vertex's whole fan to one of them can shorten the border, measured in the chart's current
// texture coordinates.

#include <cstdint>
#include <vector>

#include "processing/texture/atlas/chart.h"

namespace geom {

// Runs at most maxIterations passes (none for 0 or less) over a linked chart. Each pass collects
// the inner vertices with exactly two label changes around them whose fan, handed to one of the
// two regions, shortens the border (the gain: the two spokes on the border less the link edges of
// the run handed over), then takes them by increasing gain. A fan moves only when every triangle
// handed over has a triangle of its old region beyond its link edge, and two neighbouring handed
// triangles share a spoke that ends at a vertex inside one region; a moved vertex locks its ring
// for the rest of the pass. Stops after the first pass without a move. Vertices on the chart's
// border, where three regions meet, or with more than two changes around them never move. Only
// the labels (one per triangle) change.
void straightenChartBorders(const Chart& chart, std::vector<std::int32_t>& labels,
                            std::int32_t maxIterations);

// Distance of two vertices in texture coordinates, in single precision.
float uvDistance(const Chart& chart, std::uint32_t a, std::uint32_t b);

}  // namespace geom
