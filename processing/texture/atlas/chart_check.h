#pragma once

// The acceptance check of a flattened chart: finite texture coordinates, bounded stretch, and a
// rasterised coverage of its own texture box that fills enough of it and covers little of it twice
// (folds and self-overlaps).

#include <cstdint>

#include "numerics/kernels/triangle_rasterizer.h"
#include "processing/texture/atlas/chart.h"

namespace geom {

class ChartCheck {
public:
    double fillRatio = 0.0;     // result: share of the raster covered at least once
    double overlapRatio = 0.0;  // result: share of the raster covered at least twice
    double maxOverlap = 0.005;  // limits; the pipeline copies its own settings in
    double maxScaling = 20.0;
    double minFillRatio = 0.25;

    // True when the chart is acceptable, deciding at the first of: a texture coordinate that is
    // not finite fails; ten triangles or fewer pass; a stretch ratio that is not finite or above
    // maxScaling fails; then measureCoverage at the given resolution, and a fill ratio that is not
    // finite or below minFillRatio fails, an overlap ratio that is finite and not above maxOverlap
    // passes. The ratios are written when the coverage step is reached.
    bool check(const Chart& chart, std::uint64_t resolution);

    // Rasterises the chart's texture box with its longer side at `resolution` pixels, counting the
    // triangles over each pixel centre (rasterizeTriangle's half-open fill rule, so a shared edge
    // counts once), and sets fillRatio and overlapRatio. A box of zero width or height gives 1 and
    // 0; a short side that rounds to 0 pixels gives NaN for both.
    void measureCoverage(const Chart& chart, std::uint64_t resolution);
};

// Of the triangles whose 3D area exceeds 0.001 × the largest, the 99th over the 1st percentile of
// texture area / surface area (k = ⌊n / 100⌋ from either end of the sorted factors); 0 when no
// triangle qualifies. Infinite or NaN when a kept triangle has zero texture area.
double stretchRatio(const Chart& chart);

// The rasteriser's pixel function of the coverage raster: adds 1 to the 8-bit count at
// pixel->auxByte unless it is already 255.
void countCoverage(const RasterVertex& vertex, RasterContext* context, RasterTarget* pixel);

}  // namespace geom
