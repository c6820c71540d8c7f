/*
 * Turns the points of a dense cloud into a triangle mesh by sampling a moving-least-squares
 * surface at the nodes of a regular grid and extracting its zero level. Control runs from grid
 * set-up through sampling and extraction to the mapping into chunk coordinates and the clean-up of
 * faces, and the later steps rely on the sizes the set-up stored. Points are first brought into
 * region coordinates, where the grid is aligned with the axes, and the finished vertices are
 * mapped back. Blocks are handled one after another through a single reused cell buffer; the
 * threads share out only the slices inside a block.
 */
#include "processing/mesh/mls_mesh_builder.h"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/records/frame_base.h"
#include "foundation/elapsed.h"
#include "foundation/parallel_errors.h"
#include "foundation/progress.h"
#include "processing/dense/block_marching_cubes.h"
#include "processing/dense/mls_surface.h"
#include "processing/dense/support_tree.h"
#include "processing/mesh/merge_duplicate_vertices.h"

namespace {

// A value no signed distance takes: the mark of a node without support.
float emptyValue() {
    const uint32_t bits = 0x5037F708u;
    // The bits go through memcpy because reading an integer through a float pointer would be
    // undefined behaviour.
    float value;
    static_assert(sizeof(value) == sizeof(bits), "float is 32 bits");
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// The region's rotation without scale and its centre, as both directions of the mapping use them.
void regionFrame(const Region& region, matrix3d& R, vector3d& c) {
    const matrix4d M = transformToMatrix4x4(region);
    R = rotationWithoutScale(M);
    // The translation is divided by M(3, 3) since the matrix is homogeneous and its last element
    // need not be 1.
    c = {M(0, 3) / M(3, 3), M(1, 3) / M(3, 3), M(2, 3) / M(3, 3)};
}

// What one block's sampling needs besides the surface. The two pointers are borrowed from the
// caller's arrays of three and must outlive the call.
struct BlockSampling {
    const float* origin;
    const int32_t* counts;
    float h;
    float empty;
};

// Samples the surface at every node of one block, z slices shared out one at a time. Each cell is
// computed from the surface alone, so the result does not depend on the threads.
void evaluateBlockSlices(const BlockSampling& block, SurfaceGridCell* cells, const MlsSurface& surface,
                         const std::vector<uint8_t>& colours) {
    const int32_t nx = block.counts[0], ny = block.counts[1], nz = block.counts[2];
    // An exception may not leave an OpenMP region, so the first stage is to catch it inside the
    // loop, store it here and rethrow it after the threads have joined.
    ParallelError error;
#pragma omp parallel
    {
        // Declared inside the parallel region so that each thread has its own list, reused from
        // node to node.
        MlsNeighbourhood neighbourhood;
#pragma omp for schedule(dynamic, 1)
        for (int32_t z = 0; z < nz; ++z) {
            // An OpenMP loop cannot be left with break, so after a failure the remaining slices
            // are skipped one by one.
            if (error.failed())
                continue;
            try {
                for (int32_t y = 0; y < ny; ++y)
                    for (int32_t x = 0; x < nx; ++x) {
                        const float q[3] = {block.origin[0] + static_cast<float>(x) * block.h,
                                            block.origin[1] + static_cast<float>(y) * block.h,
                                            block.origin[2] + static_cast<float>(z) * block.h};
                        // x runs fastest, then y, then z, packed with this block's own counts.
                        // With nx = 257, node (1, 2, 0) is cell 1 + 257 * 2 = 515. The 64-bit
                        // factors keep the product from wrapping.
                        SurfaceGridCell& cell = cells[x + int64_t(nx) * (y + int64_t(ny) * z)];
                        float gradient[3];
                        if (!surface.evaluate(q, neighbourhood, cell.value, gradient)) {
                            // Only the value is written here. The buffer is reused, so the colour
                            // of an empty cell may be left over from an earlier block and means
                            // nothing.
                            cell.value = block.empty;
                            continue;
                        }
                        double sum[3] = {0, 0, 0}, W = 0;
                        for (const MlsNeighbour& n : neighbourhood) {
                            // The neighbour's index is its position in the point list; its colour
                            // takes the three bytes starting at 3 * index.
                            const uint8_t* c = &colours[3 * static_cast<size_t>(n.index)];
                            for (int k = 0; k < 3; ++k)
                                sum[k] += double(n.weight) * c[k];
                            W += n.weight;
                        }
                        // The test on W avoids a division by zero. The cast truncates, so an
                        // average of 49.99 is stored as 49.
                        for (int k = 0; k < 3; ++k)
                            cell.colour[k] = static_cast<uint8_t>(W != 0 ? sum[k] / W : sum[k]);
                    }
            } catch (const std::exception& e) {
                reportException(error, e);
            } catch (...) {
                reportUnknownException(error);
            }
        }
    }
    rethrowStoredError(error);
}

}  // namespace

MlsMeshBuilder::MlsMeshBuilder() {
    setIdentityTransform(region);
}

bool MlsMeshBuilder::buildModelMls(Frame& frame, MeshModel& model, ProgressCallback* progress) {
    // The region is replaced before the cloud is looked up, so it changes even when the call then
    // returns false.
    if (const auto chunk = frame.chunk())
        region = chunk->frameBase()->region();
    const auto cloud = frame.denseCloud();
    if (!cloud)
        return false;
    return buildModelMlsCloud(*cloud, model, progress);
}

bool MlsMeshBuilder::buildModelMlsCloud(const DenseCloud& cloud, MeshModel& model,
                                        ProgressCallback* progress) {
    if (!setUpGrid(cloud))
        return false;
    // Cleared only once the grid is accepted, so a refusal keeps the old mesh, while a later
    // cancel leaves an empty one.
    model.clear();
    if (!generateSurface(cloud, model, progress))
        return false;
    toChunkCoordinates(model);
    // Merging comes first because it can give two corners of a face the same index, or two faces
    // the same corners. The two removals below then find those faces.
    mergeDuplicateVertices(model.mesh());
    removeDegenerateFaces(model.mesh());
    removeDuplicateFaces(model.mesh());
    return !model.mesh().faces.empty();
}

bool MlsMeshBuilder::setUpGrid(const DenseCloud& cloud) {
    const MetaData& meta = *cloud.meta();
    // The fallback depends on x and y only: a 40 x 20 x 10 region gives 40 / 4096 = 0.009765625,
    // hence 4097 nodes along x.
    resolution = meta.contains("dense_cloud/resolution")
                     ? parseDouble(meta.value("dense_cloud/resolution", ""))
                     : std::max(region.size.x, region.size.y) * 0.000244140625;
    if (resolution == 0 || region.isNull())
        return false;
    // The node counts are int32 and every grid edge needs its own 64-bit key (node index x 4 plus
    // the axis): a tiny stored resolution, a negative or not-a-number one must not wrap them.
    const double maxQuotient = double(std::numeric_limits<int32_t>::max() - 1);
    double quotient[3];
    // The comparisons are written so that a not-a-number value fails them. The range is checked in
    // double, before the cast to an integer could go out of range.
    bool fits = resolution > 0;
    for (int a = 0; a < 3 && fits; ++a) {
        quotient[a] = region.size[a] / resolution;
        fits = quotient[a] >= 0 && quotient[a] <= maxQuotient;
    }
    if (fits) {
        // Whole cells that fit along the side, plus one for the closing node. The quotient limit
        // is one below the int32 maximum to leave room for this addition.
        for (int a = 0; a < 3; ++a)
            gridSize[a] = static_cast<int32_t>(static_cast<uint64_t>(quotient[a])) + 1;
        // With at most 2^60 nodes, four keys per node stay within 2^62. A grid of 2e6 x 1e6 x 1e6
        // has about 2e18 nodes and is refused, although each axis fits.
        const double nodes = double(gridSize[0]) * double(gridSize[1]) * double(gridSize[2]);
        fits = nodes <= std::ldexp(1.0, 60);
    }
    if (!fits) {
        // Zero nodes make blockCount return 0, so no sizes from a refused grid remain usable.
        gridSize[0] = gridSize[1] = gridSize[2] = 0;
        std::cout << "Grid size overflow" << std::endl;
        return false;
    }
    std::cout << "grid size: " << gridSize[0] << "x" << gridSize[1] << "x" << gridSize[2] << std::endl;
    for (int a = 0; a < 3; ++a) {
        const int64_t G = gridSize[a];
        // The number of blocks is the node count over 256 rounded to nearest, at least 1, and the
        // block size is then rounded up. For 4097 nodes, n = 4225 / 256 = 16 and the size is 4112
        // / 16 = 257; for 101 nodes, n = 1 and the size is 101.
        const int64_t n = std::max<int64_t>(1, (G + 128) / 256);
        blockSize[a] = static_cast<int32_t>((G + n - 1) / n);
    }
    std::cout << "block size: " << blockSize[0] << "x" << blockSize[1] << "x" << blockSize[2] << std::endl;
    std::cout << "resolution: " << resolution << std::endl;
    return true;
}

int32_t MlsMeshBuilder::blockCount(int axis) const {
    // Rounds up so that a partial last block counts; a block size still at 0 gives no blocks
    // instead of a division by zero.
    const int64_t G = gridSize[axis], B = blockSize[axis];
    return B > 0 ? static_cast<int32_t>((G + B - 1) / B) : 0;
}

void MlsMeshBuilder::blockNodes(int axis, int32_t k, int32_t& offset, int32_t& count) const {
    offset = static_cast<int32_t>(int64_t(k) * blockSize[axis]);
    // The extra node is the first layer of the next block; without it the cells between two blocks
    // would be missed. The last block is cut at the grid's end: with 4097 nodes and size 257,
    // block 15 starts at 3855 and has 242 nodes.
    count = static_cast<int32_t>(
        std::min<int64_t>(int64_t(blockSize[axis]) + 1, int64_t(gridSize[axis]) - offset));
}

bool MlsMeshBuilder::generateSurface(const DenseCloud& cloud, MeshModel& model, ProgressCallback* progress) {
    if (region.isNull())
        return false;
    matrix3d R;
    vector3d c;
    regionFrame(region, R, c);
    const matrix4d& D = cloud.transform();
    const matrix3d Rd = rotationWithoutScale(D);
    const double s = matrixScale(D);
    const vector3d t{D(0, 3) / D(3, 3), D(1, 3) / D(3, 3), D(2, 3) / D(3, 3)};
    // Cloud to region in one step: a point p becomes A * p + b, with A = s * transpose(R) * Rd and
    // b = transpose(R) * (t - c). Normals use the rotation alone, so the cloud's scale does not
    // change their length.
    const matrix3d normalMap = multiplyMatrix3x3(transposeMatrix3x3(R), Rd);
    matrix3d A;
    for (int i = 0; i < 9; ++i)
        A[i] = s * normalMap[i];
    vector3d b;
    transformVector3(R, t - c, true, b);

    std::vector<uint8_t> table;
    // An empty table means no filter. Numbers outside 0 to 255 are ignored, but a set holding
    // nothing else still creates the table and so selects no point.
    if (!classes.empty()) {
        table.assign(256, 0);
        for (int k : classes)
            if (k >= 0 && k < 256)
                table[static_cast<size_t>(k)] = 1;
    }

    std::vector<MlsPoint> points;
    std::vector<uint8_t> colours;
    const float radius = static_cast<float>(resolution);
    for (DenseCloudIterator it = cloud.beginNodes(-1); it.valid(); it.nextAtLevel(-1)) {
        const DensePoint* packed = it.points();
        for (uint64_t i = 0; i < it.pointCount(); ++i) {
            const DensePoint& dp = packed[i];
            if (dp.removed() || (!table.empty() && !table[dp.classByte & kDenseClassMask]))
                continue;
            vector3d p, n;
            transformVector3(A, it.point(i), false, p);
            // Normal components are stored as small integers, with 127 standing for 1.
            transformVector3(normalMap, vector3d{dp.nx / 127.0, dp.ny / 127.0, dp.nz / 127.0}, false, n);
            MlsPoint m;
            for (int k = 0; k < 3; ++k) {
                m.position[k] = static_cast<float>(p[k] + b[k]);
                m.normal[k] = static_cast<float>(n[k]);
            }
            m.radius = radius;
            // Points and colours must grow together, as evaluateBlockSlices finds a colour by the
            // point's index.
            points.push_back(m);
            colours.insert(colours.end(), {dp.red, dp.green, dp.blue});
        }
    }
    std::cout << "point count: " << points.size() << std::endl;

    SupportTree tree(points);
    tree.radiusScale = 3.0f;
    std::cout << "initializing... " << std::flush;
    auto start = std::chrono::steady_clock::now();
    tree.build();
    std::cout << "done in " << secondsSince(start) << " sec" << std::endl;

    auto surface = std::make_unique<SPSS>(points, tree);
    surface->setSpacing(radius);
    surface->setKernelScale(3.0f);
    // Together with the factor of 3 above this makes 0.75 * 3 = 2.25 resolutions, about how far
    // the sheet reaches past the outermost points.
    surface->setDomainRadiusFactor(0.75f);
    surface->setMaxProjectionSteps(15);
    surface->setProjectionTolerance(1e-4f);

    const float h = radius;
    // Region coordinates have their zero at the region's centre, so the grid starts half a side
    // below it: a side of 2.6 starts at -1.3.
    const float origin[3] = {-static_cast<float>(region.size.x) / 2, -static_cast<float>(region.size.y) / 2,
                             -static_cast<float>(region.size.z) / 2};
    const float cellSize[3] = {h, h, h};
    BlockMarchingCubes extractor;
    extractor.setGrid(origin, cellSize, gridSize);
    const float empty = emptyValue();
    // Must be the same value that evaluateBlockSlices writes into nodes without support.
    extractor.setEmptyValue(empty);

    const int32_t N[3] = {blockCount(0), blockCount(1), blockCount(2)};
    const int64_t K = int64_t(N[0]) * N[1] * N[2];
    std::cout << "generating surface... " << std::flush;
    start = std::chrono::steady_clock::now();
    // Sized for the largest block including its shared layer; smaller blocks fill only the front
    // part.
    std::vector<SurfaceGridCell> cells(static_cast<size_t>(blockSize[0] + 1) *
                                       static_cast<size_t>(blockSize[1] + 1) *
                                       static_cast<size_t>(blockSize[2] + 1));
    int64_t done = 0;
    for (int32_t kz = 0; kz < N[2]; ++kz)
        for (int32_t ky = 0; ky < N[1]; ++ky)
            for (int32_t kx = 0; kx < N[0]; ++kx, ++done) {
                // Reported before each block, so four blocks give 0, 25, 50 and 75. The callback
                // may throw here: no threads are running and the model has not been filled yet.
                if (progress)
                    progress->progress(double(done) * 100.0 / double(K));
                const int32_t k[3] = {kx, ky, kz};
                int32_t offset[3], counts[3];
                float blockOrigin[3];
                for (int a = 0; a < 3; ++a) {
                    blockNodes(a, k[a], offset[a], counts[a]);
                    blockOrigin[a] = origin[a] + static_cast<float>(offset[a]) * h;
                }
                evaluateBlockSlices(BlockSampling{blockOrigin, counts, h, empty}, cells.data(), *surface,
                                    colours);
                extractor.processBlock(cells.data(), offset, counts);
            }
    // Swapping with an empty vector gives the memory back before the mesh is copied; clear() would
    // keep the capacity.
    std::vector<SurfaceGridCell>().swap(cells);
    std::cout << "done in " << secondsSince(start) << " sec" << std::endl;
    std::cout << "generated " << extractor.vertices().size() << " vertices, " << extractor.triangles().size()
              << " faces" << std::endl;
    surface.reset();

    Mesh& mesh = model.mesh();
    mesh.vertices.resize(extractor.vertices().size());
    for (size_t i = 0; i < mesh.vertices.size(); ++i) {
        const BlockMarchingCubes::Vertex& v = extractor.vertices()[i];
        MeshVertex& out = mesh.vertices[i];
        out.x = v.position[0];
        out.y = v.position[1];
        out.z = v.position[2];
        out.red = v.colour[0];
        out.green = v.colour[1];
        out.blue = v.colour[2];
    }
    mesh.faces.resize(extractor.triangles().size());
    for (size_t i = 0; i < mesh.faces.size(); ++i)
        for (int k = 0; k < 3; ++k)
            mesh.faces[i].vertices[k] = extractor.triangles()[i].vertices[k];
    // A mesh without faces also counts as success here; buildModelMlsCloud checks for that case.
    return true;
}

bool MlsMeshBuilder::toChunkCoordinates(MeshModel& model) const {
    if (region.isNull())
        return false;
    matrix3d Rd;
    vector3d cd;
    regionFrame(region, Rd, cd);
    matrix3f R;
    for (int i = 0; i < 9; ++i)
        R[i] = static_cast<float>(Rd[i]);
    const vector3f c{static_cast<float>(cd.x), static_cast<float>(cd.y), static_cast<float>(cd.z)};
    for (MeshVertex& v : model.mesh().vertices) {
        vector3f p;
        // The inverse of the region part of the mapping in generateSurface: rotate by R, then add
        // the centre. Nothing marks a model as mapped, so a second call would move it again.
        transformVector3(R, vector3f{v.x, v.y, v.z}, false, p);
        v.x = p.x + c.x;
        v.y = p.y + c.y;
        v.z = p.z + c.z;
    }
    return true;
}

bool faceIndexLess(const MeshFace& a, const MeshFace& b) {
    for (int k = 0; k < 3; ++k) {
        // As unsigned numbers, negative indices sort after all others: -1 compares as 4294967295.
        const uint32_t x = static_cast<uint32_t>(a.vertices[k]), y = static_cast<uint32_t>(b.vertices[k]);
        if (x != y)
            return x < y;
    }
    // Equal faces must give false, as the strict ordering needed by the sort demands.
    return false;
}

void removeDegenerateFaces(Mesh& mesh) {
    if (mesh.faces.empty())
        return;
    // Only faces go; vertices that no face uses any longer stay, so the remaining indices remain
    // valid.
    const auto end = std::remove_if(mesh.faces.begin(), mesh.faces.end(), [](const MeshFace& f) {
        const int32_t* v = f.vertices;
        return v[0] == v[1] || v[1] == v[2] || v[0] == v[2];
    });
    mesh.faces.erase(end, mesh.faces.end());
}

void removeDuplicateFaces(Mesh& mesh) {
    if (mesh.faces.empty())
        return;
    const auto rotate = [](int32_t* v) {
        // Moves the first index to the end, a cyclic shift that keeps the winding. Over the two
        // calls below, (7, 5, 3) becomes (5, 3, 7) and then (3, 7, 5).
        if (static_cast<uint32_t>(v[1]) < static_cast<uint32_t>(v[0]))
            std::rotate(v, v + 1, v + 3);
    };
    for (MeshFace& f : mesh.faces) {
        rotate(f.vertices);
        rotate(f.vertices);
    }
    // Sorting brings equal faces together, which std::unique needs. Being stable, it keeps them in
    // input order, so the earliest face survives with its own flags.
    std::stable_sort(mesh.faces.begin(), mesh.faces.end(), faceIndexLess);
    // Only the indices are compared, so faces that differ just in their flags count as duplicates.
    const auto end =
        std::unique(mesh.faces.begin(), mesh.faces.end(), [](const MeshFace& a, const MeshFace& b) {
            return a.vertices[0] == b.vertices[0] && a.vertices[1] == b.vertices[1] &&
                   a.vertices[2] == b.vertices[2];
        });
    mesh.faces.erase(end, mesh.faces.end());
}
