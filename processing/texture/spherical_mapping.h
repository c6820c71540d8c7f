#pragma once

// The pieces of spherical mapping: longitude and latitude around a region frame with the corners
// that would straddle the longitude seam or a pole moved to duplicates of their vertex, and the
// fixed-border flattening of each connected chart. AtlasBuilder::parameterizeSpherical
// (atlas_builder.h) runs them and packs the charts.

#include <functional>
#include <memory>

#include "document/products/mesh_model.h"
#include "processing/texture/atlas/border_repair.h"
#include "processing/texture/atlas/chart.h"

// A chart of the mesh's faces (those with three distinct corners inside the vertex array) whose
// vertices are in the region frame of M (chunk to region, 4 × 4 row-major, divided by w), with u the
// longitude atan2(x, -y) and v the latitude atan2(z, sqrt(x² + y²)). A corner whose angles lie
// nearer the face centroid's angles when written another way (C1: longitude one turn over, C2:
// across the pole, C3: across the pole and one turn over) uses a duplicate of its vertex with those
// angles; all corners of one vertex choosing one alternative share a duplicate. Not linked.
std::shared_ptr<geom::Chart> makeSphericalChart(const Mesh& mesh, const double M[4][4]);

// Which way a corner is written, from the squared distances of C0 (its own angles) to C3 to the
// face's centre angles: 0 when d0 is not larger than any other, else the first of 1, 2, 3 not
// larger than the other two of those three.
int chooseSeamAlternative(double d0, double d1, double d2, double d3);

using HoleFiller = bool (*)(geom::Chart&, const geom::BorderLoop&);

// For each chart in order: a closed chart goes to addChart as it is. Otherwise every border loop
// but the longest (the first of equal length) is filled ("warning: failed to fill holes" once for
// the chart when any filling fails), and the chart is flattened with its longest loop pinned to
// the unit square at the loop vertices nearest (in u, v) to (-π, -0.4π), (π, -0.4π), (π, 0.4π),
// (-π, 0.4π), mean-value weights and one solve; on success it is marked parameterized with its
// orientation kept. Then it goes to addChart. Charts must be linked (rebuildAdjacency).
void flattenSphericalCharts(const geom::ChartList& charts,
                            const std::function<void(const std::shared_ptr<geom::Chart>&)>& addChart,
                            HoleFiller fill = geom::fillBorderLoop);
