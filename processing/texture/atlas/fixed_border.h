#pragma once

// Flattening of a disc-like chart with its border pinned to a convex outline: a Tutte-style
// embedding (Tutte, "How to draw a graph", 1963) in which every free vertex is the weighted mean
// of its neighbours, with uniform or mean-value weights (Floater, "Mean value coordinates", CAGD
// 2003). The chart first grows a one-triangle skirt along the given border, so that the pinned
// outline lies one ring outside the real surface and the real border is solved like the interior.

#include <cstdint>
#include <vector>

#include "processing/texture/atlas/chart.h"

namespace geom {

struct FixedBorderSettings {
    std::int32_t weighting = 0;   // 2 mean-value weights, anything else uniform
    std::int32_t iterations = 5;  // solves; between two the weights are adjusted
};

// Gives every vertex of the chart new u, v with the border pinned. `loop` lists vertex indices that
// walk a border of the chart along its border edges (loop[k] -> loop[k + 1] and the last to the
// first are border edges); it may be empty, and then the chart's single border is used as it is
// (no skirt). `corners` are positions in `loop`; exactly four of them put the outline on the unit
// square, counterclockwise from (0, 0) at the first corner, otherwise the outline is the unit
// circle, its vertices equally spaced by count.
// False when the chart cannot be linked, is smaller than 2 triangles or 4 vertices after the skirt,
// has no single border when no loop is given ("error: no single border found"), or when a solve
// fails. On false the chart keeps what was done so far (the skirt, earlier passes' u, v).
// Prints "warning: unexpected border edges found" once when mean-value weights meet an interior
// vertex on an unlinked edge.
bool flattenWithFixedBorder(const FixedBorderSettings& settings, Chart& chart,
                            std::vector<std::uint32_t> loop, std::vector<std::int32_t> corners);

// Places the border list on the unit square by arc length: the four corners (positions in the
// list) on (0, 0), (1, 0), (1, 1), (0, 1) in list order from corners[0]. False, nothing written,
// without exactly four corners, with a corner outside the list, or for an empty list.
bool mapBorderToSquare(Chart& chart, const std::vector<std::uint32_t>& border,
                       const std::vector<std::int32_t>& corners);

// Entry k of the n-entry border list gets (sin(2πk/n), cos(2πk/n)).
void mapBorderToCircle(Chart& chart, const std::vector<std::uint32_t>& border);

// The one border loop of a chart whose border vertices each start at most one border edge,
// starting at the highest-numbered border vertex. False without border, and with "error: multiple
// borders detected" when the walk does not visit every border vertex.
bool extractSingleBorder(const Chart& chart, std::vector<std::uint32_t>& border);

}  // namespace geom
