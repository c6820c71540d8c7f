#pragma once

// Ground and low-point classification of a dense cloud by progressive densification of a
// triangulated ground surface: the lowest candidate of each cell of a coarse grid seeds the
// surface, each triangle then adds its lowest point that passes a distance and an angle test
// until no triangle has one left, and every point is relabelled by its height above the
// finished surface. The classes are finally carried up to the coarser octree levels.
// Follows Axelsson, "DEM generation from laser scanner data using adaptive TIN models" (2000).

#include <cstdint>
#include <vector>

#include "processing/dense/box_kd_tree.h"
#include "processing/dense/planar_triangulation.h"

class DenseCloud;
class ProgressCallback;

// The ground surface: a planar triangulation of (x, y) carrying z as the vertex payload. Face
// flags are the done flags of the densification (0: look for a candidate again).
using GroundTin = PlanarTriangulation<float>;

// Point states during a run.
enum GroundPointState : std::uint8_t {
    kGroundCandidate = 0,
    kGroundNotCandidate = 1,
    kGroundChosen = 2,      // its triangle's candidate in the current iteration
    kGroundTooClose = 255,  // within the minimum spacing of a surface vertex; never again a candidate
};

// Parameters and working tables of one classification. Lengths of the fields below are in
// metres and degrees; the working tables are in the cloud's own length unit, rotated so that z
// points up.
struct GroundClassifier {
    // Only points of this class are relabelled; -1: any class.
    std::int32_t clsFrom = -1;
    // Class of points more than maxDistance below the surface; -1 leaves them unchanged.
    std::int32_t clsToLow = 7;
    // Class of points within maxDistance of the surface (or below it by at most that); -1 leaves
    // them unchanged.
    std::int32_t clsToGround = 2;
    // Side of the seed grid's cells.
    double cellSize = 50;
    // Largest angle between the surface and the lines from a triangle's vertices to a new vertex.
    double maxAngle = 15;
    // Largest distance of a new vertex above its triangle's plane; half width of the ground band.
    double maxDistance = 1;

    // Working fields, filled by classifyGroundPoints. Metres per unit of points.
    double scale = 0;
    // (x, y, z) per point of the cloud, at the index of its point record (every octree level,
    // removed points included).
    std::vector<float> points;
    std::vector<std::uint8_t> state;
    // (x, y) of points, the table xyTree is built over.
    std::vector<float> xy;
    BoxKdTree2 xyTree;

    // Sets state 1 on every candidate with more than 10 points in each of the four horizontal
    // quadrants of the ring cone above it (at least one metre higher, between dz/10 and dz/4
    // away horizontally): such points are covered by something (a roof, a canopy). Builds and
    // releases a 3-D tree over points; logs "initializing... done in N sec". Reports 0 to
    // kCoveredShare percent of the whole classification to progress, in the share of candidates
    // searched (the others cost nothing), on the calling thread only, where a cancel throws
    // aborted once the other threads have left the search; the states are then partial, the cloud
    // untouched. The tree's build reports 0 every itemsPerReport * kSortedPerItem points sorted;
    // the search reports once for every piece of 64 points and for every itemsPerReport nodes a
    // piece's searches visit, whichever thread searches it, so that the calling thread reports
    // while the others still search, and as often at any thread count.
    void markCoveredPoints(ProgressCallback* progress = nullptr);
    // The search takes most of a large cloud's classification (nine tenths of it on a few
    // million points), the surface's densification the rest.
    static constexpr double kCoveredShare = 85.0;
    // Tree nodes a covered point search visits, surface faces examined or points inserted as the
    // surface grows, and surface faces and inner cloud nodes as the points are relabelled (at 100),
    // between two reports: a surface over millions of points takes most of a second a pass, and a
    // few dozen searches under a tall canopy as long. Tests lower it; the classes do not depend on
    // it.
    std::uint64_t itemsPerReport = 4096;
    // Points the spatial trees' splits sort, or the point table takes in, per item of
    // itemsPerReport, as the table and trees are built (at 0 for the table and the search's tree,
    // at kCoveredShare for the surface's): each takes most of a second over millions of points.
    static constexpr std::uint64_t kSortedPerItem = 256;

    // Builds the surface (empty on entry) from the candidates: the seed grid, then densification
    // iterations until none inserts a point or 10000 have run. Needs the cloud only for its
    // "dense_cloud/resolution" metadata (the minimum spacing of surface vertices is 4 times it).
    // Reports kCoveredShare after the seed surface, once an iteration on the way to 100 and
    // within it at that value every itemsPerReport faces or insertions, and 100 at the end;
    // progress may be null, and a cancel raised there passes to the caller.
    void estimateSurface(const DenseCloud& cloud, GroundTin& surface, ProgressCallback* progress);

    // The seed surface: the lowest candidate of every cell of a grid of cells of side about c
    // over the points' horizontal box, framed by a ring of cells outside it; cells without a
    // candidate take the mean height of their filled diagonal neighbours, pass after pass. Cells
    // never reached that way are left out. The chosen candidates get state 1. Throws
    // std::runtime_error naming the cell size, changing nothing, when the grid with its ring would
    // have more than 4 cells per point plus 4096: each cell seeds one point at most, and a finer
    // grid only costs time and memory.
    void seedSurface(GroundTin& surface, float c);

    // The candidate of one triangle: the lowest candidate point inside it that lies at most D
    // above the triangle's plane and under an angle of at most atan(T) from each vertex, directly
    // or mirrored at its nearest vertex (within 4 S of it) into the neighbouring triangle. Points
    // closer than S to a vertex are appended to tooClose instead. Reads states and the surface
    // only, so triangles can be examined concurrently. -1 when no point qualifies.
    std::int64_t selectCandidates(const GroundTin& surface, std::uint32_t triangle, float S, float D, float T,
                                  std::vector<std::uint32_t>& tooClose) const;
};

// Relabels the cloud's points by their height above the ground surface of its candidates: a
// point whose class passes clsFrom becomes clsToGround when it lies less than maxDistance above
// the surface and at most maxDistance below it, and clsToLow when it lies deeper; higher points
// and removed points keep their class byte. Bit 6 of every class byte stays. Inner octree nodes
// then take, point by point, the smallest class of the child points in their 1/32 sub-cell.
// The vertical is the chunk's up direction (the local east-north-up frame for a georeferenced
// chunk, the chunk transform's z for a local one, the cloud's own z without a complete chunk
// transform). Marks the cloud modified, emits its modified signal and returns true. False, with
// nothing changed or logged, without a cloud or chunk, for a zero scale, a cell size that is not
// a positive finite number, a class above 63, or more than 2^32 - 1 points. Logs each stage and
// the counts of relabelled points to standard output. progress (may be null) hears the covered
// point search and the surface (markCoveredPoints, estimateSurface), then 100 every
// itemsPerReport faces or inner nodes while the classes are worked out on a copy; a cancel
// (aborted) raised at any report leaves the cloud's classes, modified flag and signals as they were.
bool classifyGroundPoints(GroundClassifier& classifier, DenseCloud* cloud, ProgressCallback* progress);
