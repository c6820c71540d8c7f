/*
 * Turns a point cloud into a height-field mesh in chunk coordinates. Both build functions take the
 * region from the chunk, choose a grid size, put one height into each cell, triangulate the grid
 * and then turn and shift the vertices into place. The stages share one float buffer, which holds
 * heights until the mesh is written and cell-to-vertex indices afterwards, so whatever needs
 * heights has to run before meshFromHeightGrid. The two paths measure heights from different
 * planes, and the last argument of gridToChunkCoordinates must match the path.
 */
#include "processing/mesh/height_field_mesh.h"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <mutex>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/records/frame_base.h"
#include "document/tie_points/point_cloud.h"
#include "foundation/elapsed.h"
#include "foundation/progress.h"
#include "processing/dense/greedy_triangulator.h"
#include "processing/dense/height_field_source.h"
#include "processing/dense/height_grid_interpolation.h"
#include "processing/mesh/height_field_border_filter.h"

namespace {

using Clock = std::chrono::steady_clock;

void report(ProgressCallback* progress, double percent) {
    if (progress)
        progress->progress(percent);
}

bool isZero(const Region& r) {
    return r.size.x == 0 && r.size.y == 0 && r.size.z == 0;
}

void setIdentity(Region& r) {
    r = Region{};
    r.rotation(0, 0) = r.rotation(1, 1) = r.rotation(2, 2) = 1.0;
}

// Columns and rows at the resolution, each at least 2. Besides a non-positive resolution the
// grid must fit the int32 cells of the triangulation and a float grid must be addressable.
bool gridSize(const Region& region, double resolution, std::uint64_t& columns, std::uint64_t& rows) {
    const double limit = double(std::numeric_limits<std::int32_t>::max());
    // The comparisons are negated so that a NaN resolution or quotient is rejected too. They also
    // come before the casts below, because converting a double that does not fit into an integer
    // is undefined.
    if (!(resolution > 0.0) || !(region.size.x / resolution <= limit) ||
        !(region.size.y / resolution <= limit)) {
        std::cout << "Grid size overflow" << std::endl;
        return false;
    }
    // The casts truncate, and the minimum of 2 takes over on short sides: a side of 0.1 at
    // resolution 0.5 gives 0, raised to 2, and a side of 3 gives 6. The real cell width is
    // therefore size / columns, which can differ from the resolution.
    columns = std::max<std::uint64_t>(2, std::uint64_t(region.size.x / resolution));
    rows = std::max<std::uint64_t>(2, std::uint64_t(region.size.y / resolution));
    // Dividing the maximum avoids the overflow that columns * rows * sizeof(float) could run into;
    // rows is at least 2 here, so the division is defined.
    if (columns > std::numeric_limits<std::size_t>::max() / sizeof(float) / rows) {
        std::cout << "Grid size overflow" << std::endl;
        return false;
    }
    return true;
}

void printGrid(std::uint64_t columns, std::uint64_t rows, double resolution) {
    std::cout << "generating " << columns << "x" << rows << " grid (" << resolution << " resolution)"
              << std::endl;
}

// Region-local coordinates of the cloud's points; keeps the highest point per cell.
void rasterizeHeightGrid(const HeightFieldFilteredBuilder& builder, float* heights, const DenseCloud& cloud) {
    const Region& region = builder.region;
    const matrix4d m = multiplyMatrix4x4(invertMatrix4x4(transformToMatrix4x4(region)), cloud.transform());
    const vector3d s = region.size;
    forEachLiveDensePoint(cloud, builder.classes, [&](const vector3d& p) {
        const double w = m(3, 0) * p.x + m(3, 1) * p.y + m(3, 2) * p.z + m(3, 3);
        double l[3];
        // After the division by w, adding half the size moves the origin from the region's centre
        // to its lower corner, so valid values run from 0 to s and the stored height counts from
        // the bottom face.
        for (int r = 0; r < 3; ++r)
            l[r] = (m(r, 0) * p.x + m(r, 1) * p.y + m(r, 2) * p.z + m(r, 3)) / w + s[r] / 2;
        // Points outside are dropped before the casts to unsigned, which are undefined for
        // negative values.
        if (l[0] < 0 || l[1] < 0 || l[2] < 0 || l[0] > s.x || l[1] > s.y || l[2] > s.z)
            return;
        const std::uint64_t column = std::uint64_t(double(builder.columns) * l[0] / s.x);
        const std::uint64_t row = std::uint64_t(double(builder.rows) * l[1] / s.y);
        // A point exactly on the upper side passes the test above but yields column == columns:
        // with 200 columns over 20 units, l[0] = 20 gives 200. It is dropped rather than written
        // into the next row.
        if (column >= builder.columns || row >= builder.rows)
            return;
        keepHighest(&heights[row * builder.columns + column], float(l[2]));
    });
}

}  // namespace

HeightFieldFilteredBuilder::HeightFieldFilteredBuilder() {
    setIdentity(region);
}
HeightFieldGridBuilder::HeightFieldGridBuilder() {
    setIdentity(region);
}

bool computeGridSize(HeightFieldFilteredBuilder& builder, const DenseCloud& cloud) {
    const Region& region = builder.region;
    if (isZero(region))
        return false;
    const MetaData& meta = *cloud.meta();
    // The stored resolution wins. Without one the longer side gets 4096 cells: a 100 x 50 region
    // yields 100 / 4096 and a grid of 4096 x 2048.
    builder.resolution = meta.contains("dense_cloud/resolution")
                             ? parseDouble(meta.value("dense_cloud/resolution", ""))
                             : std::max(region.size.x, region.size.y) / 4096;
    return gridSize(region, builder.resolution, builder.columns, builder.rows);
}

bool meshFromHeightGrid(MeshModel& model, float* heights, std::uint64_t columns, std::uint64_t rows,
                        const std::uint8_t* mask, double cellSize, double resolution, std::uint64_t faceCount,
                        ProgressCallback* progress) {
    const auto start = Clock::now();
    const double threshold = cellSize / 2;
    // A triangulation has roughly two faces per point, hence the half. A faceCount of 0 or 1 gives
    // 0, which selects the error threshold as the stop rule.
    const std::int64_t target = std::int64_t(faceCount / 2);
    std::cout << "triangulating..." << std::flush;
    GreedyTriangulator triangulator(heights, columns, rows);
    if (mask) {
        const float drop = float(10 * resolution);
        const std::int64_t rowCount = std::int64_t(rows);
#pragma omp parallel for schedule(static)
        for (std::int64_t r = 0; r < rowCount; ++r)
            for (std::uint64_t c = 0; c < columns; ++c) {
                const std::uint64_t at = std::uint64_t(r) * columns + c;
                // Cells without height keep the marker, which later tests compare for equality.
                // The lowered heights never reach the mesh, because masked cells get no vertex.
                if (!mask[at] && heights[at] != kNoHeight)
                    heights[at] -= drop;
            }
    }
    // One insertion comes before the first stop test, so a target already met by the starting
    // corners still gains a point: faceCount 8 means target 4 and can end with 5 points.
    if (triangulator.insertNext()) {
        for (std::uint64_t pass = 1;; ++pass) {
            if (target > 0 ? triangulator.insertedCount() >= target : triangulator.maxError() < threshold)
                break;
            if (pass % 100000 == 0 && target > 0)
                report(progress, double(triangulator.insertedCount()) * 100.0 / double(target));
            if (!triangulator.insertNext())
                break;
        }
    }
    std::cout << " " << triangulator.insertedCount() << " points" << std::flush;

    // The model is first touched here, after the last progress call, so a cancel during the
    // insertions leaves the old mesh in place.
    Mesh& mesh = model.mesh();
    mesh.vertices.clear();
    mesh.faces.clear();
    const std::vector<std::uint8_t>& used = triangulator.used();
    // Reads the height, so it must be asked about a cell before that cell is overwritten with its
    // index.
    auto qualifies = [&](std::uint64_t at) {
        return used[at] && heights[at] != kNoHeight && (!mask || mask[at]);
    };
    std::uint64_t count = 0;
    for (std::uint64_t at = 0; at < columns * rows; ++at)
        count += qualifies(at);
    mesh.vertices.reserve(count);
    // The grid becomes the cell-to-vertex map: -1 or the vertex index, as int32 bits.
    for (std::uint64_t r = 0; r < rows; ++r)
        for (std::uint64_t c = 0; c < columns; ++c) {
            const std::uint64_t at = r * columns + c;
            const float h = heights[at];
            const bool keep = qualifies(at);
            std::int32_t index = -1;
            if (keep) {
                index = std::int32_t(mesh.vertices.size());
                MeshVertex v;
                v.x = float(c + 0.5);
                v.y = float(r + 0.5);
                v.z = h;
                mesh.vertices.push_back(v);
            }
            // memcpy stores the integer's bits in the float's four bytes without breaking the
            // aliasing rules. The height and the keep decision were taken above, as the height is
            // gone after this.
            std::memcpy(&heights[at], &index, sizeof index);
        }
    std::uint64_t faces = 0;
    for (const GreedyTriangulator::Face* f = triangulator.head(); f; f = f->next)
        ++faces;
    mesh.faces.reserve(faces);
    for (const GreedyTriangulator::Face* f = triangulator.head(); f; f = f->next) {
        MeshFace face;
        bool complete = true;
        for (int k = 0; k < 3; ++k) {
            std::int32_t index;
            std::memcpy(&index, &heights[std::uint64_t(f->y[k]) * columns + std::uint64_t(f->x[k])],
                        sizeof index);
            complete &= index >= 0;
            face.vertices[k] = index;
        }
        if (complete)
            mesh.faces.push_back(face);
    }
    // Prints the triangulator's faces, including those dropped above, so the number can exceed the
    // mesh's face count.
    std::cout << " " << faces << " faces done in " << secondsSince(start) << " sec" << std::endl;
    return true;
}

bool gridToChunkCoordinates(MeshModel& model, const Region& region, std::uint64_t columns, std::uint64_t rows,
                            bool fromBottom) {
    if (isZero(region))
        return false;
    const matrix4d m = transformToMatrix4x4(region);
    const matrix3d q = rotationWithoutScale(m);
    const double t[3] = {m(0, 3) / m(3, 3), m(1, 3) / m(3, 3), m(2, 3) / m(3, 3)};
    const double half[3] = {region.size.x / 2, region.size.y / 2, fromBottom ? region.size.z / 2 : 0.0};
    float o[3], qf[9];
    for (int r = 0; r < 3; ++r) {
        // The region's translation is rotated into its own axes and joined with the half size, so
        // each vertex needs one addition and one rotation. With 200 columns over 20 units, x = 0.5
        // becomes 0.05 - 10 = -9.95 before the translation's share is added.
        o[r] = float(q(0, r) * t[0] + q(1, r) * t[1] + q(2, r) * t[2] - half[r]);
        for (int c = 0; c < 3; ++c)
            qf[3 * r + c] = float(q(r, c));
    }
    const float cw = float(region.size.x / double(columns)), ch = float(region.size.y / double(rows));
    std::vector<MeshVertex>& vertices = model.mesh().vertices;
    const std::int64_t n = std::int64_t(vertices.size());
#pragma omp parallel for schedule(static)
    for (std::int64_t i = 0; i < n; ++i) {
        MeshVertex& v = vertices[std::size_t(i)];
        // All three inputs are copied first, since every output coordinate depends on each of
        // them.
        const float l[3] = {v.x * cw + o[0], v.y * ch + o[1], v.z + o[2]};
        v.x = qf[0] * l[0] + qf[1] * l[1] + qf[2] * l[2];
        v.y = qf[3] * l[0] + qf[4] * l[1] + qf[5] * l[2];
        v.z = qf[6] * l[0] + qf[7] * l[1] + qf[8] * l[2];
    }
    return true;
}

bool buildHeightFieldFiltered(HeightFieldFilteredBuilder& builder, const Frame& frame, MeshModel& model,
                              ProgressCallback* progress) {
    const auto chunk = frame.chunk();
    if (!chunk)
        return false;
    // Replaces whatever region the caller set, and has to precede computeGridSize, which reads it.
    builder.region = chunk->frameBase()->region();
    const auto cloud = frame.denseCloud();
    if (!cloud || !computeGridSize(builder, *cloud))
        return false;
    printGrid(builder.columns, builder.rows, builder.resolution);
    std::vector<float> heights(builder.columns * builder.rows, kNoHeight);
    rasterizeHeightGrid(builder, heights.data(), *cloud);
    report(progress, 50);
    auto step = Clock::now();
    std::cout << "filtering median..." << std::flush;
    medianFill3x3(heights.data(), builder.columns, builder.rows, kNoHeight);
    std::cout << " done in " << secondsSince(step) << " sec" << std::endl;
    const double cell =
        (builder.region.size.x / double(builder.columns) + builder.region.size.y / double(builder.rows)) / 2;
    if (builder.largestHole != 0) {
        step = Clock::now();
        std::cout << "filtering idw..." << std::flush;
        fillSmallHolesTiled(heights.data(), builder.columns, builder.rows, float(4 * cell),
                            builder.largestHole);
        std::cout << " done in " << secondsSince(step) << " sec" << std::endl;
    }
    report(progress, 60);
    ProgressCallbackAdaptor sub(progress, 60, 90, false);
    // The adaptor object exists even without a progress, so null is passed on explicitly for
    // report to skip.
    meshFromHeightGrid(model, heights.data(), builder.columns, builder.rows, nullptr, cell,
                       builder.resolution, builder.faceCount, progress ? &sub : nullptr);
    // True because rasterizeHeightGrid measured from the bottom face. The result can be ignored:
    // an all-zero region already failed in computeGridSize.
    gridToChunkCoordinates(model, builder.region, builder.columns, builder.rows, true);
    model.repairIndices();
    report(progress, 100);
    return true;
}

bool buildHeightFieldGrid(HeightFieldGridBuilder& builder, const Frame& frame, MeshModel& model,
                          ProgressCallback* progress, bool denseSource) {
    const auto chunk = frame.chunk();
    if (!chunk)
        return false;
    builder.region = chunk->frameBase()->region();
    if (isZero(builder.region))
        return false;
    HeightFieldSource source;
    source.transform = invertMatrix4x4(transformToMatrix4x4(builder.region));
    if (denseSource) {
        const auto cloud = frame.denseCloud();
        if (!cloud)
            return false;
        source.classes = builder.classes;
        if (!source.setDenseCloud(cloud))
            return false;
        report(progress, 5);
    } else {
        const auto cloud = frame.pointCloud();
        if (!cloud)
            return false;
        cloud->cleanup();
        if (!source.extractSparsePoints(*cloud))
            return false;
        report(progress, 10);
    }
    builder.resolution = source.resolution();
    if (!gridSize(builder.region, builder.resolution, builder.columns, builder.rows))
        return false;
    printGrid(builder.columns, builder.rows, builder.resolution);
    std::vector<float> heights(builder.columns * builder.rows);
    const Region& region = builder.region;
    // The source works relative to the region's centre, so the rectangle is symmetric and the
    // heights later count from the centre plane.
    const GridRect rect{-region.size.x / 2, -region.size.y / 2, region.size.x / 2, region.size.y / 2};
    ProgressCallbackAdaptor fill(progress, denseSource ? 5 : 10, denseSource ? 35 : 80, false);
    if (!triangulateHeightField(source, heights.data(), builder.columns, builder.rows, rect,
                                progress ? &fill : nullptr))
        return false;
    if (denseSource)
        report(progress, 35);
    std::vector<std::uint8_t> mask;
    // With minCameras below 1 the mask stays empty and is passed on as null. The filter needs the
    // true heights, so it runs before the triangulation lowers and overwrites them.
    if (builder.minCameras >= 1) {
        mask.assign(builder.columns * builder.rows, 0);
        if (!filterBorders(builder, heights.data(), mask.data(), builder.columns, builder.rows, *chunk))
            return false;
        if (denseSource)
            report(progress, 40);
    }
    const double cell = (region.size.x / double(builder.columns) + region.size.y / double(builder.rows)) / 2;
    ProgressCallbackAdaptor mesh(progress, denseSource ? 40 : 80, 99, false);
    meshFromHeightGrid(model, heights.data(), builder.columns, builder.rows,
                       mask.empty() ? nullptr : mask.data(), cell, builder.resolution, builder.faceCount,
                       progress ? &mesh : nullptr);
    gridToChunkCoordinates(model, region, builder.columns, builder.rows, false);
    if (denseSource)
        model.repairIndices();
    report(progress, 100);
    return true;
}
