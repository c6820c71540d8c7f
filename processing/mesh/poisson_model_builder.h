#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <set>
#include <unordered_set>
#include <vector>

#include "numerics/matrix.h"
#include "processing/poisson/poisson_solver.h"

class DenseCloud;
class DenseOctreeSource;
class Frame;
class MeshModel;
class PoissonPointStream;
class ProgressCallback;
struct MeshVertex;

// The octree depth for a grid of gx x gy x gz cells: 0 when no side exceeds one cell, else the
// smallest D >= 1 with 2^D >= the longest side, at most 15.
int32_t poissonTreeDepth(int64_t gx, int64_t gy, int64_t gz);

// Builds an arbitrary surface mesh (not a height field) from points through the octree Poisson
// solver: chooses the grid resolution and depth from the data and the region, streams the points
// of a dense cloud level or of the tie points inside the region into a PoissonSolver, and turns its
// surface into a mesh in chunk coordinates, optionally trimmed at a density value and cropped to
// the region. Runs on the caller's thread; the solver parallelises inside. A cancel thrown by the
// caller's callback passes through.
class PoissonModelBuilder {
public:
    std::shared_ptr<PoissonSolver> solver;
    // The region to reconstruct; a size of zero on all three axes means the chunk's region.
    Region region;
    // Cell size of the reconstruction grid in chunk units; 0 = choose from the data.
    double resolution = 0;
    int32_t depth = 0;
    float samplesPerNode = 1.0f;
    bool trim = false;
    float pointWeight = 4.0f;
    // The dense-cloud level whose nodes supply the points; -1 = the deepest.
    int32_t level = -1;
    // The density value at which the surface is trimmed when trim is set.
    float trimValue = 0;
    // Dense builds with trim set keep the photographed footprint and drop the rest: a corner is
    // supported when a point lies in its own or a neighbouring cell of supportCells grid cells
    // (0 = no support test, the density trim alone). The footprint is the supported surface
    // closed over holes and notches up to closeCells grid cells across the mesh, so thin points
    // (photo edges, grazing ground) leave no holes, with a rim of marginCells grid cells beyond
    // its outline; the density trim never cuts it, and faces with no corner in it go (where the
    // cloud stops at the photos' edges the closing surface bulges well beyond the object).
    int32_t supportCells = 2;
    int32_t closeCells = 8;
    int32_t marginCells = 4;
    // Items (vertices, faces, distances settled) of the extraction's finishing loops between two
    // reports: a few milliseconds of work. Tests lower it to see the reports on small meshes;
    // the mesh does not depend on it.
    size_t finishingItemsPerReport = size_t(1) << 16;

    PoissonModelBuilder();
    // Hands the solver and the support cells to the solver's release threads while an exception
    // (a cancel) unwinds, so that the cancel reaches the caller at once; frees them in place
    // otherwise.
    ~PoissonModelBuilder();

    // From the frame's dense cloud: classes (empty = every class) filter the points. Resolution
    // when 0: the cloud's "dense_cloud/resolution" metadata, else max(region x, y size) / 4096,
    // doubled per level above the deepest. Sets resolution, depth, samplesPerNode (2) and
    // trimValue, then feeds the solver. False with nothing printed without region, cloud or
    // resolution; false for a grid of one cell or less; the solver's failure otherwise.
    bool buildModelPoisson(Frame& frame, const std::set<int>& classes, ProgressCallback* progress);
    // The same over a given cloud with a given region (no frame); the region must not be empty.
    bool buildModelPoissonCloud(const DenseCloud& cloud, const std::set<int>& classes,
                                ProgressCallback* progress);
    // The same over an out-of-core octree (levels counted along its first branch), at the
    // caller's resolution, which must not be 0; the region defaults to the frame's chunk's.
    // False without region, octree or resolution.
    bool buildModelPoissonOctree(Frame& frame, DenseOctreeSource* octree, const std::set<int>& classes,
                                 ProgressCallback* progress);
    // From the frame's tie points (cleaned up first): depth 9, resolution = longest region side /
    // 512, samplesPerNode 6, trimValue 4.4. False without region or tie points.
    bool buildModelPoissonSparse(Frame& frame, ProgressCallback* progress);

    // Maps the region into the solver's unit cube for the stream and reads all its points into a
    // new solver. False, with no solver left, for an empty region or a depth outside the solver's
    // 1 to maxTreeDepth (a grid of one cell or less gives depth 0).
    bool setUpSolver(PoissonPointStream& stream, ProgressCallback* progress);

    // Solves, extracts (and trims when set, then drops the unsupported faces of a dense build) the
    // surface into the mesh in chunk coordinates, cropped
    // to the region with tolerance 0.1 x resolution. A solver that read no points gives an empty
    // mesh and true. False without a solver or when solving fails. The trimming, conversion and
    // cropping after the solver report 100 every finishingItemsPerReport items; a cancel there
    // leaves mesh as it was unless it came after the trimming.
    bool extractModel(MeshModel& mesh, ProgressCallback* progress);

    // The trim extractModel runs on the solver's extracted surface (nothing without trim or
    // solver): the density trim, and for dense builds the footprint (see supportCells).
    // progress (may be null) hears 100 every few milliseconds of work, where a cancel stops it.
    void trimExtractedSurface(ProgressCallback* progress = nullptr);

    // Cube coordinates to chunk coordinates, in single precision, the exact inverse of the
    // stream's mapping. False (nothing changed) when the region is empty. progress (may be null)
    // hears 100 every finishingItemsPerReport vertices.
    bool toChunkCoordinates(std::vector<MeshVertex>& vertices, ProgressCallback* progress = nullptr) const;

private:
    // Replaces an empty region by the chunk's; false when it stays empty.
    bool defaultRegion(const Frame& frame);
    // The common part over a dense source of `levels` levels whose stream reads level L, with
    // resolution r.
    bool buildDense(PoissonPointStream& stream, int32_t levels, int32_t L, double r,
                    const std::set<int>& classes, ProgressCallback* progress);
    // setUpSolver that, for a positive supportCell (unit-cube side), marks the cells of that side
    // the points fall in.
    bool setUpSolver(PoissonPointStream& stream, ProgressCallback* progress, double supportCell);
    // The rotation and centre of the region, as setUpSolver and toChunkCoordinates use them.
    void cubeFrame(matrix3d& R, vector3d& c) const;
    // One flag per solver vertex: in the photographed footprint (see supportCells).
    std::vector<uint8_t> footprint(ProgressCallback* progress = nullptr) const;
    // Drops the solver's faces with no corner flagged, and the vertices left unused.
    void dropFacesOutside(const std::vector<uint8_t>& flags);

    // The unit-cube cells of side supportCell_ that hold a streamed point (dense builds with
    // trim; none when supportCell_ is 0).
    std::unordered_set<uint64_t> supportKeys_;
    double supportCell_ = 0;
    int exceptionsAtCreation_ = std::uncaught_exceptions();
};
