#include "processing/mesh/poisson_model_builder.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <limits>
#include <queue>
#include <utility>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/records/frame_base.h"
#include "document/tie_points/point_cloud.h"
#include "foundation/progress.h"
#include "processing/mesh/poisson_point_stream.h"
#include "processing/poisson/surface_trimming.h"

namespace poisson_support {

// The key of the support cell holding the unit-cube point q (cells of side h), 21 bits per axis;
// cells outside the cube are clamped to its rim.
uint64_t cellKey(int64_t i, int64_t j, int64_t k) {
    const auto bits = [](int64_t v) { return uint64_t(std::clamp<int64_t>(v, 0, (1 << 21) - 1)); };
    return (bits(i) << 42) | (bits(j) << 21) | bits(k);
}

int64_t cellIndex(double q, double h) {
    return int64_t(std::floor(q / h));
}

// Passes the points of a stream on to the solver and marks the cells they fall in.
class RecordingStream : public PoissonPointStreamInterface {
public:
    RecordingStream(PoissonPointStreamInterface& source, double cell, std::unordered_set<uint64_t>& keys)
        : source_(source), cell_(cell), keys_(keys) {}
    void reset() override { source_.reset(); }
    bool nextPoint(float point[3], float normal[3], unsigned char colour[3]) override {
        if (!source_.nextPoint(point, normal, colour))
            return false;
        keys_.insert(
            cellKey(cellIndex(point[0], cell_), cellIndex(point[1], cell_), cellIndex(point[2], cell_)));
        return true;
    }

private:
    PoissonPointStreamInterface& source_;
    double cell_;
    std::unordered_set<uint64_t>& keys_;
};

}  // namespace poisson_support

int32_t poissonTreeDepth(int64_t gx, int64_t gy, int64_t gz) {
    const int64_t g = std::max({gx, gy, gz});
    if (g <= 1)
        return 0;
    int32_t D = 1;
    while (D < 15 && (int64_t(1) << D) < g)
        ++D;
    return D;
}

PoissonModelBuilder::PoissonModelBuilder() {
    setIdentityTransform(region);
}

PoissonModelBuilder::~PoissonModelBuilder() {
    if (std::uncaught_exceptions() <= exceptionsAtCreation_ || (solver == nullptr && supportKeys_.empty())) {
        return;
    }
    try {
        // A node per support cell and the extracted surface take most of a second to free at one
        // core. The job empties its holder wherever it runs, so that no copy of it frees here.
        struct Held {
            std::shared_ptr<PoissonSolver> solver;
            std::unordered_set<uint64_t> supportKeys;
        };
        auto held = std::make_shared<Held>();
        held->supportKeys.swap(supportKeys_);
        held->solver = std::move(solver);
        std::function<void(std::function<void()>)> releaser;
        if (held->solver != nullptr) {
            releaser = held->solver->asideReleaser;
        }
        const std::function<void()> job = [held] {
            held->solver.reset();
            std::unordered_set<uint64_t>().swap(held->supportKeys);
        };
        if (releaser) {
            releaser(job);
        } else {
            PoissonSolver::releaseAside(job);
        }
    } catch (...) {
        // Freed here as the stack unwinds.
    }
}

bool PoissonModelBuilder::defaultRegion(const Frame& frame) {
    if (region.isNull())
        if (const auto chunk = frame.chunk())
            region = chunk->frameBase()->region();
    return !region.isNull();
}

bool PoissonModelBuilder::buildModelPoisson(Frame& frame, const std::set<int>& classes,
                                            ProgressCallback* progress) {
    if (!defaultRegion(frame))
        return false;
    const auto cloud = frame.denseCloud();
    if (!cloud)
        return false;
    return buildModelPoissonCloud(*cloud, classes, progress);
}

bool PoissonModelBuilder::buildModelPoissonCloud(const DenseCloud& cloud, const std::set<int>& classes,
                                                 ProgressCallback* progress) {
    if (region.isNull())
        return false;
    const int32_t levels = cloud.depth();
    const int32_t L = level < 0 ? levels - 1 : level;
    double r = resolution;
    if (r == 0) {
        const MetaData& meta = *cloud.meta();
        if (meta.contains("dense_cloud/resolution"))
            r = parseDouble(meta.value("dense_cloud/resolution", ""));
        else
            r = std::max(region.size.x, region.size.y) / 4096;
        if (L < levels - 1)
            r *= std::ldexp(1.0, levels - 1 - L);
    }
    if (r == 0)
        return false;
    PoissonPointStream stream(cloud, L);
    return buildDense(stream, levels, L, r, classes, progress);
}

bool PoissonModelBuilder::buildModelPoissonOctree(Frame& frame, DenseOctreeSource* octree,
                                                  const std::set<int>& classes, ProgressCallback* progress) {
    if (!defaultRegion(frame) || !octree)
        return false;
    const int32_t levels = octree->octree().depth();
    const int32_t L = level < 0 ? levels - 1 : level;
    if (resolution == 0)
        return false;
    PoissonPointStream stream(*octree, L);
    return buildDense(stream, levels, L, resolution, classes, progress);
}

bool PoissonModelBuilder::buildDense(PoissonPointStream& stream, int32_t levels, int32_t L, double r,
                                     const std::set<int>& classes, ProgressCallback* progress) {
    std::vector<uint8_t> table;
    if (!classes.empty()) {
        table.assign(256, 0);
        for (int c : classes)
            if (c >= 0 && c < 256)
                table[static_cast<size_t>(c)] = 1;
    }
    const double longest = std::max({region.size.x, region.size.y, region.size.z});
    r = std::max(r, longest / 32768);
    // A negative, NaN or infinite resolution or size would make the cell counts meaningless (and
    // their conversion undefined): no grid can be chosen.
    if (!(r > 0) || !std::isfinite(r) || !std::isfinite(longest))
        return false;
    // r >= longest / 32768 bounds every count by 32768.
    const int64_t gx = static_cast<int64_t>(region.size.x / r);
    const int64_t gy = static_cast<int64_t>(region.size.y / r);
    const int64_t gz = static_cast<int64_t>(region.size.z / r);
    std::cout << "Grid size: " << gx << " x " << gy << " x " << gz << std::endl;
    const int32_t D = poissonTreeDepth(gx, gy, gz);
    std::cout << "Tree depth: " << D << std::endl;
    resolution = r;
    depth = D;
    samplesPerNode = 2.0f;
    trimValue = std::min(static_cast<float>(D - 1),
                         static_cast<float>(D) - 4.6f + static_cast<float>(levels - (L + 1)));
    stream.setClassTable(table);
    const double cell = trim && supportCells > 0 && D >= 1 ? std::ldexp(double(supportCells), -D) : 0;
    const bool ok = setUpSolver(stream, progress, cell);
    return ok;
}

bool PoissonModelBuilder::buildModelPoissonSparse(Frame& frame, ProgressCallback* progress) {
    if (!defaultRegion(frame))
        return false;
    const auto cloud = frame.pointCloud();
    if (!cloud)
        return false;
    cloud->cleanup();
    depth = 9;
    resolution = std::max({0.0, region.size.x, region.size.y, region.size.z}) / 512;
    samplesPerNode = 6.0f;
    trimValue = 4.4f;
    PoissonPointStream stream(*cloud);
    return setUpSolver(stream, progress);
}

void PoissonModelBuilder::cubeFrame(matrix3d& R, vector3d& c) const {
    const matrix4d M = transformToMatrix4x4(region);
    R = rotationWithoutScale(M);
    c = {M(0, 3) / M(3, 3), M(1, 3) / M(3, 3), M(2, 3) / M(3, 3)};
}

bool PoissonModelBuilder::setUpSolver(PoissonPointStream& stream, ProgressCallback* progress) {
    return setUpSolver(stream, progress, 0);
}

bool PoissonModelBuilder::setUpSolver(PoissonPointStream& stream, ProgressCallback* progress,
                                      double supportCell) {
    solver.reset();
    supportKeys_.clear();
    supportCell_ = 0;
    // A grid of one cell or less (depth 0) holds no surface, and the solver takes only depths
    // 1 to maxTreeDepth: refuse here rather than let its exception out of the build.
    if (region.isNull() || depth < 1 || depth > poisson6::maxTreeDepth)
        return false;
    solver = std::make_shared<PoissonSolver>();
    const double C = std::ldexp(1.0, depth) * resolution;
    matrix3d R;
    vector3d c;
    cubeFrame(R, c);
    vector3d o;
    for (int i = 0; i < 3; ++i)
        o[i] = c[i] - C / 2 * (R(i, 0) + R(i, 1) + R(i, 2));
    matrix3f Rt;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            Rt(i, j) = static_cast<float>(R(j, i));
    vector3f low, high;
    for (int i = 0; i < 3; ++i) {
        low[i] = static_cast<float>(0.5 - region.size[i] / (2 * C));
        high[i] = static_cast<float>(0.5 + region.size[i] / (2 * C));
    }
    stream.setTransform(region, {static_cast<float>(o.x), static_cast<float>(o.y), static_cast<float>(o.z)},
                        Rt, static_cast<float>(1 / C), low, high);
    solver->treeDepth = depth;
    solver->pointsPerNode = samplesPerNode;
    solver->screeningWeight = pointWeight;
    solver->finishingItemsPerReport = finishingItemsPerReport;
    ProgressPoisson sink(progress);
    if (supportCell <= 0)
        return solver->setInput(stream, &sink);
    supportCell_ = supportCell;
    poisson_support::RecordingStream recording(stream, supportCell, supportKeys_);
    return solver->setInput(recording, &sink);
}

namespace {

// The finishing loops over a large mesh's vertices take seconds together: each reports 100
// every so many items, where a cancel is heard.
struct Heard {
    ProgressCallback* progress;
    size_t stride;
    void operator()(size_t item) const {
        if (progress && item % stride == 0)
            progress->progress(100);
    }
};

// Geodesic distances along the mesh's edges from the seed vertices (infinite where none is
// reached), by Dijkstra over the vertex graph; ties go to the lower vertex, so the result does
// not depend on anything but the mesh.
std::vector<double> edgeDistances(const std::vector<SolverVertex>& vertices,
                                  const std::vector<uint32_t>& start, const std::vector<int32_t>& neighbours,
                                  const std::vector<uint8_t>& seeds, double limit, const Heard& heard) {
    std::vector<double> d(vertices.size(), std::numeric_limits<double>::infinity());
    using Entry = std::pair<double, uint32_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
    for (size_t v = 0; v < vertices.size(); ++v)
        if (seeds[v]) {
            d[v] = 0;
            queue.push({0.0, uint32_t(v)});
        }
    for (size_t popped = 0; !queue.empty(); ++popped) {
        heard(popped);
        const auto [dv, v] = queue.top();
        queue.pop();
        if (dv > d[v] || dv > limit)
            continue;
        const SolverVertex& p = vertices[v];
        for (uint32_t e = start[v]; e < start[v + 1]; ++e) {
            const auto w = uint32_t(neighbours[e]);
            const SolverVertex& q = vertices[w];
            const double dx = double(q.x) - p.x, dy = double(q.y) - p.y, dz = double(q.z) - p.z;
            const double dw = dv + std::sqrt(dx * dx + dy * dy + dz * dz);
            if (dw < d[w]) {
                d[w] = dw;
                queue.push({dw, w});
            }
        }
    }
    return d;
}

}  // namespace

std::vector<uint8_t> PoissonModelBuilder::footprint(ProgressCallback* progress) const {
    using poisson_support::cellIndex;
    const Heard heard{progress, std::max<size_t>(finishingItemsPerReport, 1)};
    const std::vector<SolverVertex>& vertices = solver->vertices;
    std::vector<uint8_t> supported(vertices.size(), 0);
    for (size_t v = 0; v < vertices.size(); ++v) {
        heard(v);
        const int64_t i = cellIndex(vertices[v].x, supportCell_), j = cellIndex(vertices[v].y, supportCell_),
                      k = cellIndex(vertices[v].z, supportCell_);
        for (int64_t di = -1; di <= 1 && !supported[v]; ++di)
            for (int64_t dj = -1; dj <= 1 && !supported[v]; ++dj)
                for (int64_t dk = -1; dk <= 1 && !supported[v]; ++dk)
                    supported[v] = supportKeys_.count(poisson_support::cellKey(i + di, j + dj, k + dk)) != 0;
    }
    const double radius = std::ldexp(double(std::max(closeCells, 0)), -depth);
    if (radius <= 0)
        return supported;
    // The vertex graph of the triangles' edges, each edge once per direction and triangle.
    std::vector<uint32_t> start(vertices.size() + 1, 0);
    for (const SolverTriangle& t : solver->triangles)
        for (int k = 0; k < 3; ++k)
            start[size_t(t.indices[k]) + 1] += 2;
    for (size_t v = 0; v < vertices.size(); ++v)
        start[v + 1] += start[v];
    std::vector<int32_t> neighbours(start.back());
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (const SolverTriangle& t : solver->triangles)
        for (int k = 0; k < 3; ++k) {
            const int32_t a = t.indices[k], b = t.indices[(k + 1) % 3];
            neighbours[fill[size_t(a)]++] = b;
            neighbours[fill[size_t(b)]++] = a;
        }
    // Closing: grow the supported surface by the radius, then shrink it by the radius from what
    // the growth left out. Holes and notches narrower than twice the radius fill; the footprint's
    // outline elsewhere stays where the points end.
    const std::vector<double> grown = edgeDistances(vertices, start, neighbours, supported, radius, heard);
    std::vector<uint8_t> outside(vertices.size(), 0);
    for (size_t v = 0; v < vertices.size(); ++v)
        outside[v] = !(grown[v] <= radius);
    const std::vector<double> shrunk = edgeDistances(vertices, start, neighbours, outside, radius, heard);
    std::vector<uint8_t> inside(vertices.size(), 0);
    for (size_t v = 0; v < vertices.size(); ++v)
        inside[v] = supported[v] || shrunk[v] > radius;
    // The rim: the points thin out towards the footprint's outline, and the surface the photos
    // saw reaches a little past the last of them.
    const double margin = std::ldexp(double(std::max(marginCells, 0)), -depth);
    if (margin > 0) {
        const std::vector<double> rim = edgeDistances(vertices, start, neighbours, inside, margin, heard);
        for (size_t v = 0; v < vertices.size(); ++v)
            inside[v] = rim[v] <= margin;
    }
    return inside;
}

void PoissonModelBuilder::dropFacesOutside(const std::vector<uint8_t>& flags) {
    std::vector<SolverTriangle>& triangles = solver->triangles;
    const auto outside = [&](const SolverTriangle& t) {
        return !flags[size_t(t.indices[0])] && !flags[size_t(t.indices[1])] && !flags[size_t(t.indices[2])];
    };
    triangles.erase(std::remove_if(triangles.begin(), triangles.end(), outside), triangles.end());
    poisson6::dropUnreferencedVertices(solver->vertices, triangles);
}

void PoissonModelBuilder::trimExtractedSurface(ProgressCallback* progress) {
    if (!solver || !trim)
        return;
    if (supportCell_ <= 0) {
        solver->trimSurface(trimValue);
        return;
    }
    std::vector<uint8_t> inside = footprint(progress);
    if (progress)
        progress->progress(100);
    ProgressPoisson sink(progress);
    poisson6::PoissonProgressAdaptor trimming(&sink);
    poisson6::trimSurface(solver->vertices, solver->triangles, trimValue, &inside,
                          progress ? &trimming : nullptr);
    if (progress)
        progress->progress(100);
    dropFacesOutside(inside);
}

bool PoissonModelBuilder::extractModel(MeshModel& mesh, ProgressCallback* progress) {
    if (!solver)
        return false;
    if (solver->pointCount == 0) {
        mesh.clear();
        return true;
    }
    ProgressPoisson sink(progress);
    if (!solver->extractMesh(&sink))
        return false;
    // Trimming, converting and cropping a mesh of millions of faces take seconds: they report.
    if (progress)
        progress->progress(100);
    trimExtractedSurface(progress);
    if (progress)
        progress->progress(100);
    const Heard heard{progress, std::max<size_t>(finishingItemsPerReport, 1)};
    // Reserved and appended rather than resized: the first touch of a hundred MB of pages takes a
    // large part of a second on a loaded core, and so comes between the reports.
    mesh.mesh().vertices.clear();
    mesh.mesh().vertices.reserve(solver->vertices.size());
    for (size_t i = 0; i < solver->vertices.size(); ++i) {
        heard(i);
        MeshVertex v;
        v.x = solver->vertices[i].x;
        v.y = solver->vertices[i].y;
        v.z = solver->vertices[i].z;
        mesh.mesh().vertices.push_back(v);
    }
    mesh.mesh().faces.clear();
    mesh.mesh().faces.reserve(solver->triangles.size());
    for (size_t i = 0; i < solver->triangles.size(); ++i) {
        heard(i);
        MeshFace f;
        for (int k = 0; k < 3; ++k)
            f.vertices[k] = solver->triangles[i].indices[k];
        mesh.mesh().faces.push_back(f);
    }
    toChunkCoordinates(mesh.mesh().vertices, progress);
    if (progress)
        progress->progress(100);
    const std::function<void()> beat = [progress] { progress->progress(100); };
    mesh.cropToRegion(region, 0.1 * resolution, progress ? beat : std::function<void()>(),
                      finishingItemsPerReport);
    if (progress)
        progress->progress(100);
    return true;
}

bool PoissonModelBuilder::toChunkCoordinates(std::vector<MeshVertex>& vertices,
                                             ProgressCallback* progress) const {
    if (region.isNull())
        return false;
    matrix3d Rd;
    vector3d cd;
    cubeFrame(Rd, cd);
    matrix3f R;
    for (int i = 0; i < 9; ++i)
        R[i] = static_cast<float>(Rd[i]);
    const vector3f c{static_cast<float>(cd.x), static_cast<float>(cd.y), static_cast<float>(cd.z)};
    const float C = std::ldexp(1.0f, depth) * static_cast<float>(resolution);
    vector3f base;  // Rᵀ·c - (C / 2)·(1, 1, 1)
    transformVector3(R, c, true, base);
    for (int i = 0; i < 3; ++i)
        base[i] -= C / 2;
    const Heard heard{progress, std::max<size_t>(finishingItemsPerReport, 1)};
    for (size_t i = 0; i < vertices.size(); ++i) {
        heard(i);
        MeshVertex& v = vertices[i];
        const vector3f local{base.x + C * v.x, base.y + C * v.y, base.z + C * v.z};
        vector3f p;
        transformVector3(R, local, false, p);
        v.x = p.x;
        v.y = p.y;
        v.z = p.z;
    }
    return true;
}
