/*
 * Cuts a block's mesh into tiles and gives each tile texture coordinates. Vertices are moved to
 * world coordinates once; from those, one pass marks the cells that faces touch and another lists
 * candidate faces for each cell with a margin. A parallel loop then extracts, crops and
 * parameterizes each marked cell and stores the result in the record with the same cell index.
 * Cell indexes run x fastest throughout, and occupancy, face lists and output records all rely on
 * that one order. Exceptions inside the loop are held back and rethrown after it.
 */
#include "exports/tiled_model/tile_cutting.h"

#include <chrono>
#include <cmath>
#include <iostream>
#include <mutex>

#include "document/products/mesh_model.h"
#include "document/tie_points/world_transform.h"
#include "foundation/elapsed.h"
#include "foundation/parallel_errors.h"
#include "foundation/progress.h"
#include "processing/texture/atlas_builder.h"
#include "processing/texture/mesh_decimation.h"
#include "processing/texture/uv_transfer.h"

namespace {

// trunc toward zero, clamped into int64 so that far-off faces cannot overflow the conversion.
int64_t truncCell(double v) {
    // NaN is the one value unequal to itself; it would pass both range tests and reach an
    // undefined conversion.
    if (!(v == v))
        return 0;
    // Half of the range rather than its end, so that callers can subtract the block's first cell
    // without overflow.
    if (v > 9.0e18)
        return INT64_MAX / 2;
    if (v < -9.0e18)
        return INT64_MIN / 2;
    return static_cast<int64_t>(v);
}

// Axis-aligned world bounds of one face. Starting from corner 0 avoids sentinel values; the face's
// indexes must be valid for the world array.
void faceWorldBox(const std::vector<vector3d>& world, const MeshFace& f, vector3d& lo, vector3d& hi) {
    lo = hi = world[static_cast<size_t>(f.vertices[0])];
    for (int k = 1; k < 3; ++k) {
        const vector3d& p = world[static_cast<size_t>(f.vertices[k])];
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], p[a]);
            hi[a] = std::max(hi[a], p[a]);
        }
    }
}

}  // namespace

// Returns, for each cell of the block, the indexes of faces whose box comes within 2% of a tile of
// it. These are candidates: a box can reach a cell that the triangle misses, and truncation puts
// positions less than one tile below the origin into cell 0. The crop in parameterizeTiles removes
// the excess.
std::vector<std::vector<int32_t>> tileFaceLists(const std::vector<vector3d>& world, const MeshModel& model,
                                                const TileLevel& level, const vector3d& origin,
                                                const TileBlock& block) {
    const int64_t b0[3] = {block.x0, block.y0, block.z0};
    const int64_t n[3] = {block.x1 - block.x0, block.y1 - block.y0, block.z1 - block.z0};
    const double t[3] = {level.tileSizeX, level.tileSizeY, level.tileSizeZ};
    std::vector<std::vector<int32_t>> lists(static_cast<size_t>(n[0] * n[1] * n[2]));
    const auto& faces = model.mesh().faces;
    for (size_t f = 0; f < faces.size(); ++f) {
        vector3d lo, hi;
        faceWorldBox(world, faces[f], lo, hi);
        int64_t from[3], to[3];
        for (int a = 0; a < 3; ++a) {
            // The margin must cover the 1% per side by which tile regions are enlarged before
            // cropping. With tiles of 10 from origin 0, a face spanning 10.1 to 10.5 gives
            // trunc(0.99) = 0 and trunc(1.07) = 1, so it is listed for both cells. Clamping to the
            // block leaves from greater than to for a face wholly past it, and the loops below
            // then do nothing.
            from[a] = std::max<int64_t>(truncCell((lo[a] - origin[a] - 0.02 * t[a]) / t[a]) - b0[a], 0);
            to[a] = std::min<int64_t>(truncCell((hi[a] - origin[a] + 0.02 * t[a]) / t[a]) - b0[a], n[a] - 1);
        }
        for (int64_t l = from[2]; l <= to[2]; ++l)
            for (int64_t j = from[1]; j <= to[1]; ++j)
                for (int64_t i = from[0]; i <= to[0]; ++i)
                    lists[static_cast<size_t>(i + n[0] * (j + n[1] * l))].push_back(static_cast<int32_t>(f));
    }
    return lists;
}

// Returns null when the mesh is within the limit, a count equal to it included, which tells the
// caller to parameterize the mesh itself. The input is never changed.
std::shared_ptr<MeshModel> tileAtlasCopy(const MeshModel& tileMesh, ProgressCallback* progress) {
    if (tileMesh.mesh().faces.size() <= kTileAtlasFaceLimit)
        return nullptr;
    auto copy = MeshModel::create();
    decimateModel(tileMesh, *copy, progress, kTileAtlasFaceLimit);
    return copy;
}

// Small tiles are parameterized directly. Larger ones are charted on a decimated copy, whose
// coordinates are then transferred to the full mesh, so the tile keeps its faces while chart
// building works on fewer. If given, atlasFaces receives the face count of the mesh that was
// charted, and it is set before charting, so it holds a value even when that fails.
bool parameterizeTile(MeshModel& tileMesh, double chartScale, ProgressCallback* progress,
                      uint64_t* atlasFaces) {
    AtlasBuilder atlas;
    atlas.parameterizer = 1;
    atlas.pageWidth = atlas.pageHeight = 4096;
    atlas.pageCount = 1;
    atlas.max_overlap = 0.0001;
    atlas.max_scaling = 20.0;
    atlas.min_fill_ratio = 0.25;
    atlas.texelScale = chartScale;
    atlas.chartResolution = 256;
    atlas.strictChartCheck = false;
    if (progress)
        progress->status("Parameterizing texture atlas...");
    std::shared_ptr<MeshModel> copy;
    {
        ProgressCallbackAdaptor decimating(progress, 0, 40, false);
        copy = tileAtlasCopy(tileMesh, &decimating);
    }
    if (!copy) {
        if (atlasFaces)
            *atlasFaces = tileMesh.mesh().faces.size();
        return atlas.parameterize(tileMesh, progress);
    }
    if (atlasFaces)
        *atlasFaces = copy->mesh().faces.size();
    {
        ProgressCallbackAdaptor mapping(progress, 40, 70, false);
        if (!atlas.parameterize(*copy, &mapping))
            return false;
    }
    ProgressCallbackAdaptor transferring(progress, 70, 100, false);
    transferTextureCoordinates(*copy, tileMesh, &transferring);
    // Success is judged by the result: the full mesh must have ended up with one texture face per
    // face.
    return tileMesh.texMesh().texFaces.size() == tileMesh.mesh().faces.size();
}

bool parameterizeTiles(const TiledModelExporter&, const TileLevel& level, const MeshModel& mesh,
                       const TileBlock& block, const vector3d& origin, const WorldTransform& worldTransform,
                       std::vector<TileMesh>& blockTiles, ProgressCallback* progress) {
    // Clears records left from an earlier block. The vector is not resized, so the caller must
    // already have sized it to one record per cell.
    for (TileMesh& t : blockTiles)
        t = TileMesh();
    const int64_t bx = block.x1 - block.x0, by = block.y1 - block.y0, bz = block.z1 - block.z0;
    const double t[3] = {level.tileSizeX, level.tileSizeY, level.tileSizeZ};
    const Mesh& m = mesh.mesh();

    // Computed once and then just read, by the occupancy pass below and by tileFaceLists.
    std::vector<vector3d> world(m.vertices.size());
    const long long vertexCount = static_cast<long long>(m.vertices.size());
#pragma omp parallel for schedule(static)
    for (long long v = 0; v < vertexCount; ++v) {
        const MeshVertex& p = m.vertices[static_cast<size_t>(v)];
        world[static_cast<size_t>(v)] = worldTransform.toWorld({p.x, p.y, p.z});
    }

    // Cells touched by a face's own box, without the margin.
    std::vector<uint8_t> occupied(static_cast<size_t>(bx * by * bz), 0);
    const int64_t b0[3] = {block.x0, block.y0, block.z0}, n[3] = {bx, by, bz};
    // Decides which cells get a tile at all. In the example of tiles of 10, the face from 10.1 to
    // 10.5 marks cell 1 alone, although the margin also lists it for cell 0; a cell reached by
    // nothing but the margin yields no tile.
    for (const MeshFace& f : m.faces) {
        vector3d lo, hi;
        faceWorldBox(world, f, lo, hi);
        int64_t from[3], to[3];
        for (int a = 0; a < 3; ++a) {
            from[a] = std::max<int64_t>(truncCell((lo[a] - origin[a]) / t[a]) - b0[a], 0);
            to[a] = std::min<int64_t>(truncCell((hi[a] - origin[a]) / t[a]) - b0[a], n[a] - 1);
        }
        for (int64_t l = from[2]; l <= to[2]; ++l)
            for (int64_t j = from[1]; j <= to[1]; ++j)
                for (int64_t i = from[0]; i <= to[0]; ++i)
                    occupied[static_cast<size_t>(i + bx * (j + by * l))] = 1;
    }
    // Collecting the marked cells first means that empty ones cost no loop iterations and do not
    // distort the progress percentage.
    std::vector<int64_t> marked;
    for (size_t c = 0; c < occupied.size(); ++c)
        if (occupied[c])
            marked.push_back(static_cast<int64_t>(c));

    // The stage line is printed whole at the end: the tiles' own lines, from any thread, come
    // before it at every thread count.
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::vector<int32_t>> lists = tileFaceLists(world, mesh, level, origin, block);

    // An exception may not leave an OpenMP region, so the loop stores it here for rethrowing
    // afterwards.
    ParallelError error;
    std::mutex progressMutex;
    size_t done = 0;
    const long long cells = static_cast<long long>(marked.size());
#pragma omp parallel for schedule(dynamic, 1)
    for (long long k = 0; k < cells; ++k) {
        // An OpenMP loop cannot be left with break; after a failure the remaining iterations run
        // through without work.
        if (error.failed())
            continue;
        try {
            const int64_t c = marked[static_cast<size_t>(k)];
            // Inverts the x-fastest index. With bx = 4 and by = 3, c = 17 gives i = 1, j = 1, l =
            // 1, and 1 + 4 x (1 + 3 x 1) is 17 again.
            const int64_t i = c % bx, j = (c / bx) % by, l = c / (bx * by);
            const box3d tileBox = cellBox(level, origin, b0[0] + i, b0[1] + j, b0[2] + l, b0[0] + i + 1,
                                          b0[1] + j + 1, b0[2] + l + 1);
            Region region = worldBoxToRegion(tileBox, worldTransform);
            // Tolerance and chart scale are taken from the tile's true size, so they must come
            // before the enlargement. A region 4 by 6 gives 2 / 10 = 0.2, the inverse of its mean
            // horizontal side.
            const double tolerance = 1e-6 * std::sqrt(dot(region.size, region.size));
            const double chartScale = 2 / (region.size.x + region.size.y);
            // Neighbouring tiles overlap by 1% of a tile on each side of their shared border.
            region.size = 1.02 * region.size;
            auto tile = MeshModel::extractFaces(mesh, lists[static_cast<size_t>(c)]);
            tile->cropToRegion(region, tolerance);
            // A marked cell can still end up empty, because marking uses face boxes and the crop
            // uses the real triangles. Its record then stays blank.
            if (!tile->mesh().faces.empty()) {
                // One tile failing is reported and leaves its record blank, while the others go on
                // and the function still returns true. Progress is passed as null because the
                // callback is called under the lock below.
                if (!parameterizeTile(*tile, chartScale, nullptr)) {
#pragma omp critical
                    std::cout << "error processing block" << std::endl;
                } else {
                    // Each iteration has its own cell index, so writing the record needs no lock.
                    TileMesh& record = blockTiles[static_cast<size_t>(c)];
                    // The bounds have to be read before the mesh is moved into the record.
                    record.box = tile->boundsOf(worldTransform);
                    record.mesh = std::move(tile);
                }
            }
            // Once any thread has failed, the callback is not called again by threads that see the
            // failure.
            if (!error.failed()) {
                // A lock guard, not an OpenMP critical section: a cancel thrown by the callback
                // must release it.
                std::lock_guard<std::mutex> lock(progressMutex);
                ++done;
                if (progress)
                    progress->progress(100.0 * static_cast<double>(done) / static_cast<double>(cells));
            }
        } catch (const std::exception& e) {
            reportException(error, e);
        } catch (...) {
            reportUnknownException(error);
        }
    }
    // Must follow the loop. On a stored error, neither the final progress value nor the stage line
    // below is issued.
    rethrowStoredError(error);
    // Also brings progress to its end when no cell was marked and the loop never ran.
    if (progress)
        progress->progress(100);
    std::cout << "parameterizing tiles... done in " << secondsSince(start) << " sec" << std::endl;
    return true;
}
