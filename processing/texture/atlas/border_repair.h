#pragma once

// Repairs of a chart's border: pinch points made unique, and holes closed by ear clipping.

#include "processing/texture/atlas/chart.h"

namespace geom {

// Gives every vertex at most one outgoing border edge: where the border passes through a vertex
// more than once, the wedge of triangles behind each further border edge gets its own copy of the
// vertex (position and texture coordinates). Links are unchanged; only corner indices move to the
// copies. Always true.
bool makeBorderVerticesUnique(Chart& chart);

// Closes one border loop (as from Chart::borderLoops) with new triangles by ear clipping, always
// cutting the best-shaped ear first (triangleQuality; the first in loop order on ties) and never
// an ear whose closing edge already exists around its first vertex. New triangles have
// sourceFace -1, are oriented and linked consistently with their neighbours, and add no vertex.
// True when the loop was closed completely. False, with the chart unchanged, for a loop of fewer
// than three elements or one naming an edge outside the chart; false when no acceptable ear is
// left, with the triangles added so far kept and linked.
bool fillBorderLoop(Chart& chart, const BorderLoop& loop);

}  // namespace geom
