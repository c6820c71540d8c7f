/*
 * Marks the height grid cells that enough cameras have in frame. Each cell with a height becomes a
 * 3D point, which is projected into the aligned, enabled cameras whose view meets its tile. While
 * a tile is processed, mask holds camera counts; a last pass turns them into 1 (keep) or 0. Tiles
 * cover separate cells, so threads write to mask without locking.
 */
#include "processing/mesh/height_field_border_filter.h"

#include <omp.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <iostream>
#include <vector>

#include "camera/calibration.h"
#include "document/chunk.h"
#include "document/records/camera.h"
#include "foundation/elapsed.h"
#include "processing/dense/height_grid_interpolation.h"
#include "processing/mesh/height_field_mesh.h"

namespace {

constexpr std::uint64_t kTile = 500;

}  // namespace

bool filterBorders(const HeightFieldGridBuilder& builder, const float* heights, std::uint8_t* mask,
                   std::uint64_t columns, std::uint64_t rows, const Chunk& chunk) {
    const Region& region = builder.region;
    if ((region.size.x == 0 && region.size.y == 0 && region.size.z == 0) || !heights)
        return false;
    // With no minimum set, this succeeds without writing to mask.
    if (builder.minCameras <= 0)
        return true;
    const auto start = std::chrono::steady_clock::now();
    // Counts live in the mask's bytes, so the threshold is capped at 255: a minimum of 300 acts as
    // 255.
    const int needed = std::min(builder.minCameras, 255);
    const matrix4d m = transformToMatrix4x4(region);
    const matrix3d q = rotationWithoutScale(m);
    const double t[3] = {m(0, 3) / m(3, 3), m(1, 3) / m(3, 3), m(2, 3) / m(3, 3)};
    // The region centre in the region's own axes (transposed q times t), moved by half the size in
    // x and y only. Columns and rows thus start at the region's edge, while heights are measured
    // from its centre.
    double o[3];
    for (int r = 0; r < 3; ++r)
        o[r] = q(0, r) * t[0] + q(1, r) * t[1] + q(2, r) * t[2];
    o[0] -= region.size.x / 2;
    o[1] -= region.size.y / 2;
    const double cw = region.size.x / double(columns), ch = region.size.y / double(rows);
    const auto cameras = chunk.cameras();
    // Rounded up so a partial tile counts: 1200 columns give 3 tiles, the last covering columns
    // 1000 to 1199.
    const std::uint64_t tilesX = (columns + kTile - 1) / kTile, tilesY = (rows + kTile - 1) / kTile;
    const std::int64_t tiles = std::int64_t(tilesX * tilesY);
#pragma omp parallel for schedule(dynamic, 1)
    for (std::int64_t k = 0; k < tiles; ++k) {
        const std::uint64_t c0 = std::uint64_t(k) % tilesX * kTile, r0 = std::uint64_t(k) / tilesX * kTile;
        const std::uint64_t c1 = std::min(columns, c0 + kTile), r1 = std::min(rows, r0 + kTile);
        std::vector<float> points;
        std::vector<std::uint64_t> cells;
        double lo[3] = {DBL_MAX, DBL_MAX, DBL_MAX}, hi[3] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
        for (std::uint64_t r = r0; r < r1; ++r)
            for (std::uint64_t c = c0; c < c1; ++c) {
                const std::uint64_t at = r * columns + c;
                // Cleared before the height test, so cells without a height end as 0.
                mask[at] = 0;
                if (heights[at] == kNoHeight)
                    continue;
                const double l[3] = {double(c) * cw + o[0], double(r) * ch + o[1],
                                     double(heights[at]) + o[2]};
                for (int a = 0; a < 3; ++a) {
                    const double p = q(a, 0) * l[0] + q(a, 1) * l[1] + q(a, 2) * l[2];
                    points.push_back(float(p));
                    lo[a] = std::min(lo[a], p);
                    hi[a] = std::max(hi[a], p);
                }
                cells.push_back(at);
            }
        if (cells.empty())
            continue;
        // Axis-aligned bounds of the tile's points, letting a camera be rejected once for up to
        // 250,000 cells.
        Region box{};
        box.rotation(0, 0) = box.rotation(1, 1) = box.rotation(2, 2) = 1.0;
        box.center = {(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
        box.size = {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
        for (const auto& camera : cameras) {
            if (!camera || !camera->aligned() || !camera->hasSensor() || !camera->enabled() ||
                !camera->seesRegion(box))
                continue;
            const matrix4d inverse = invertMatrix4x4(camera->transform());
            const Calibration calibration = camera->calibration();
            const double width = double(camera->width()), height = double(camera->height());
            for (std::size_t i = 0; i < cells.size(); ++i) {
                std::uint8_t& count = mask[cells[i]];
                // Stopping at the threshold skips needless projections and keeps the byte from
                // wrapping past 255.
                if (count >= needed)
                    continue;
                const double p[3] = {points[3 * i], points[3 * i + 1], points[3 * i + 2]};
                double v[4];
                for (int r = 0; r < 4; ++r)
                    v[r] = inverse(r, 0) * p[0] + inverse(r, 1) * p[1] + inverse(r, 2) * p[2] + inverse(r, 3);
                const vector3d camPoint(v[0] / v[3], v[1] / v[3], v[2] / v[3]);
                // Points behind the camera are dropped before projecting; the negated test also
                // drops a NaN depth.
                if (!(camPoint.z > 0))
                    continue;
                const ImagePoint pixel = calibration.project(camPoint);
                if (pixel.u >= 0 && pixel.u < width && pixel.v >= 0 && pixel.v < height)
                    ++count;
            }
        }
        for (const std::uint64_t at : cells)
            mask[at] = mask[at] >= needed ? 1 : 0;
    }
    std::cout << "filtered borders in " << secondsSince(start) << " sec" << std::endl;
    return true;
}
