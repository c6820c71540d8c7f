#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "processing/poisson/basis_functions.h"
#include "processing/poisson/cored_mesh_data.h"
#include "processing/poisson/integral_tables.h"
#include "processing/poisson/multigrid.h"
#include "processing/poisson/neighbour_key.h"
#include "processing/poisson/node_arrays.h"
#include "processing/poisson/octree_node.h"
#include "processing/poisson/parallel_loop.h"
#include "processing/poisson/point3.h"
#include "processing/poisson/slab_tables.h"
#include "processing/poisson/solution_evaluation.h"
#include "processing/poisson/solver_adaptors.h"
#include "processing/poisson/sparse_matrix.h"
#include "processing/poisson/system_entries.h"

// The octree part of the Poisson solver: the adaptive tree over the unit cube with its set-up
// values, the set-up that turns oriented samples into the tree and its per-node arrays (normal
// field, sample density, centre weights, screening points), and the linear system solved on it.
//
// Splatting spreads a sample over the 3 x 3 x 3 same-depth neighbourhood of the node that holds it
// with the separable weights of the quadratic B-spline: per axis, with t = c - p (single
// precision, then double), w the node's width, u0 = (t - w) / w and u1 = t / w, the lower
// neighbour gets 1.125 + 1.5 u0 + 0.5 u0^2, the node's column 0.75 - u1^2 and the upper neighbour
// the rest of 1. Neighbourhoods are taken with NeighbourKey::setNeighbours, which may create nodes;
// per-node arrays grow with OctNode::nodeCounter. Everything here runs on one thread.

namespace poisson6 {

// True when the node or a node below it has a normal with a component other than 0 (NaN counts as
// other than 0). Nodes whose index lies outside normalIndex, or whose entry is negative, have no
// normal. Depth first, stopping at the first hit.
bool hasNormal(const OctNode* node, const std::vector<int>& normalIndex, const std::vector<Point3f>& normals);

// The per-axis kernel weights of a sample at position p for the node with the given centre and
// width: weights[axis][0] the lower neighbour, [1] the node's column, [2] the upper neighbour.
void splatKernelWeights(const Point3f& centre, float width, const Point3f& p, double weights[3][3]);

// The number of colour classes of the parallel relaxation: three residues on each axis.
inline constexpr int colourClassCount = 27;
// Nodes per thread below which a per-node loop runs on fewer threads.
inline constexpr std::int64_t nodeGrain = 16;
// Elements per thread of the plain copy loops.
inline constexpr std::int64_t copyGrain = 4096;
// The number of row chunks (and buffers) of the conjugate-gradient products: fixed, so that the
// product's rounding does not depend on the thread count.
inline constexpr int productChunkCount = 8;

using MeshVertex = PlyValueVertex<float>;
using IsoMesh = CoredMeshData<MeshVertex>;

// Points where a test may alter the extraction's tables between its steps; none in production.
class ExtractionSeam {
public:
    virtual ~ExtractionSeam() = default;
    // After the iso-vertices of one side of slice s of depth d were placed.
    virtual void afterSliceRoots(SliceTable& /*table*/, int /*d*/, int /*s*/, int /*side*/) {}
    // Before the polygons of slab k of depth d are built.
    virtual void beforeSlabPolygons(SlabTables& /*tables*/, int /*d*/, int /*k*/) {}
};

class Octree {
public:
    // Set-up values; buildTree writes them.
    float samplesPerNode = 1;
    int maxDepth = 0;
    int splatDepth = 0;
    int minDepth = 0;
    int fullDepth = 0;
    // The screening (point value) term is on.
    bool constrainValues = false;
    // Reflected basis functions at the cube's faces (Neumann).
    int boundaryType = 1;
    float cubeWidth = 1;
    Point3f cubeOrigin;
    // Threads of every parallel stage after the set-up.
    int threads = 1;
    // Runs the free of what a depth's relaxation holds (its slice matrices, a block a row: a
    // fifth of a second on a large depth) when a cancel unwinds it, so that the cancel reaches the
    // caller at once; the job must be run once. Empty: freed in place as the stack unwinds.
    std::function<void(std::function<void()>)> asideReleaser;

    BasisFunctionData basis;
    OctNode root;
    DepthSortedNodes sortedNodes;

    // Builds the tree from the samples of stream and fills the four per-node arrays (screening
    // points only with constraintWeight > 0); returns the number of samples used. Reads the
    // stream twice (once when splatDepth <= 0). maxDepth at most 19. The arrays come out indexed
    // by the final node indices, each as long as the tree. Progress, when given, goes from 30 to
    // 100. Samples outside [0, 1]^3 or with a normal of length <= 1e-6 or NaN are skipped (the
    // latter still count in the density); a sample whose path the density pass did not build is
    // skipped entirely. Throws std::runtime_error "Index overflow" when a list of normals or
    // screening points would pass 2^31 - 1 entries; the tree is then unusable.
    int buildTree(PointStream<float>& stream, int maxDepth, int splatDepth, float samplesPerNode,
                  float constraintWeight, ScreeningPoints& screening, NormalField& normalField,
                  std::vector<float>& densityWeights, std::vector<float>& centreWeights, Progress* progress);

    // Detaches the children of every node at or below the full depth whose eight subtrees carry
    // no normal (hasNormal). With an allocator installed the blocks stay in it. progress (may be
    // null) hears 60 every setUpItemsPerReport nodes walked.
    void pruneTree(const NormalField& normalField, Progress* progress = nullptr);

    // Adds the sample's kernel weights times weight into the density of node's neighbourhood,
    // the lower neighbours' weights scaled by 32 / 19 (the reciprocal of the kernel's sum of
    // squares).
    void splatDensity(std::vector<float>& densityWeights, OctNode* node, const Point3f& position,
                      NeighbourKey& key, float weight);
    // 1 / the kernel-weighted density around position at node's depth (+inf for none).
    float sampleWeight(const std::vector<float>& densityWeights, OctNode* node, const Point3f& position,
                       NeighbourKey& key);
    // Adds the kernel-weighted normal into the normal field of node's neighbourhood.
    void splatNormal(OctNode* node, const Point3f& position, const Point3f& normal, NormalField& normalField,
                     NeighbourKey& key);
    // The fractional depth at which the local density reaches samplesPerNode samples per node
    // (climbing towards the root while it is lower), and the weight 4^-depth.
    void sampleDepthAndWeight(const std::vector<float>& densityWeights, OctNode* node,
                              const Point3f& position, NeighbourKey& key, float samplesPerNode, float& depth,
                              float& weight);
    // Splats a normal at the depth the density asks for, split between the two depths around a
    // fractional one; returns the sample's weight, or -1 (nothing splatted, a line on standard
    // error) when the path to splatDepth was not built.
    float SplatOrientedPoint(const std::vector<float>& densityWeights, const Point3f& position,
                             const Point3f& normal, NormalField& normalField, NeighbourKey& key,
                             int splatDepth, float samplesPerNode, int minDepth, int maxDepth);
    // Gives children to every node of the 3 x 3 x 3 neighbourhood of each node's grandparent, deepest
    // depth first, then rebuilds sortedNodes and fills oldIndex. progress (may be null) hears 62
    // every setUpItemsPerReport nodes walked (the depth's walk and the table's passes included).
    void gradeTree(std::vector<int>& oldIndex, Progress* progress = nullptr);

    // ---- The linear system, on the sorted tree ----
    //
    // Per-node arrays are indexed by node index over the whole tree. The solution holds one
    // coefficient per node; a coarse solution holds, for the nodes of depths 0 to D - 1 (D the
    // deepest depth), the sum of the solutions of all depths up to a node's depth, prolonged to
    // it. Every stage runs its loops on `threads` threads and gives the same bits at any count.

    // The deepest depth of the sorted tree (levels - 1).
    int deepestDepth() const { return sortedNodes.levels - 1; }
    // One neighbour key per thread, set to the deepest depth.
    std::vector<NeighbourKey> makeNeighbourKeys() const;
    // body(node, thread) for every node of depth d of the sorted tree, in parallel. With passes,
    // the nodes go in spans of passes->span(threads) with a report before each, from the calling
    // thread; the result is the same either way.
    template <class Body>
    void forEachNodeOfDepth(int d, Body&& body, PassProgress* passes = nullptr) const {
        if (d < 0 || d >= sortedNodes.levels) {
            return;
        }
        OctNode* const* nodes = sortedNodes.nodes.get();
        const std::int64_t begin = sortedNodes.nodeCount[d];
        const std::int64_t end = sortedNodes.nodeCount[d + 1];
        const std::int64_t span = passes != nullptr ? passes->span(threads) : end - begin;
        for (std::int64_t from = begin; from < end; from += span) {
            const std::int64_t to = std::min(end, from + span);
            if (passes != nullptr) {
                passes->advance(to - from);
            }
            parallelFor(
                threads, from, to, [&](std::int64_t i, int thread) { body(nodes[i], thread); }, nodeGrain);
        }
    }
    // The nodes of depth d (0 outside the tree's depths).
    std::int64_t nodesOfDepth(int d) const {
        return d < 0 || d >= sortedNodes.levels ? 0 : sortedNodes.nodeCount[d + 1] - sortedNodes.nodeCount[d];
    }

    // The right-hand side: constraints (resized to the node count) = the divergence of the
    // normal field tested against every node's function. progress (may be null) hears the share
    // of the passes' nodes done, 0 to 100, before every span of PassProgress::nodesPerReport nodes
    // per thread, so that a cancel stops a large tree's set-up a few milliseconds of work apart.
    void computeDivergenceConstraints(const NormalField& normalField, std::vector<float>& constraints,
                                      Progress* progress = nullptr) const;

    // Depth d's values from depth d - 1's by the two-scale relation: fine[n] += the weighted
    // coarse values of the nodes around n's parent that carry n's function. Nothing for d at or
    // below the minimum depth. coarse and fine are indexed by node index and may be one array.
    // passes (may be null) hears the depth's nodes as forEachNodeOfDepth reports them.
    void prolongToFiner(int d, const float* coarse, float* fine, PassProgress* passes = nullptr) const;
    void prolongToFiner(int d, const Point3f* coarse, Point3f* fine, PassProgress* passes = nullptr) const;
    // The transpose: coarse[q] += the weighted fine values of the depth-d nodes whose functions q
    // carries, summed per coarse node in a fixed order. Nothing at d = 0. passes (may be null)
    // hears the nodes of depth d - 1.
    void restrictToCoarser(int d, const float* fine, float* coarse, PassProgress* passes = nullptr) const;
    // Sets the value of the screening point of every depth-d node to its weight times the coarse
    // solution's depth-(d - 1) function at the point; 0 at or below the minimum depth. passes
    // (may be null) hears the depth's nodes.
    void pointValuesFromCoarser(ScreeningPoints& screening, int d, const float* coarseSolution,
                                PassProgress* passes = nullptr) const;
    // coarseSolution (resized to the nodes of depths 0 to D - 1) = the whole solution up to each
    // depth expressed at that depth. passes (may be null) hears the nodes of each prolongation.
    void accumulateCoarseSolution(const std::vector<float>& solution, std::vector<float>& coarseSolution,
                                  PassProgress* passes = nullptr) const;

    // One matrix row of the node at the centre of neighbours (its 5 x 5 x 5 block at depth d):
    // the diagonal first, then every present neighbour x slowest (symmetric: only those with a
    // node index not below the node's, the diagonal halved), each Laplacian plus screening entry
    // rounded to float; columns are node index - columnBase. row must hold rowSize(neighbours,
    // symmetric) entries. Returns the entries written. Interior nodes (offsets in
    // [2, 2^d - 2)) read the stencil of depth d.
    int setMatrixRow(const ScreeningPoints& screening, const Neighbours5& neighbours, MatrixEntry* row,
                     int columnBase, const std::vector<DepthIntegralTable>& tables,
                     const LaplacianStencil& stencil, bool symmetric) const;
    // Lowers constraints[node] by the coarse solution seen through the child-parent Laplacian
    // (parentNeighbours: the 5 x 5 x 5 block of node's parent) and, with screening, by the coarser
    // values at the screening points of the 27 cells its function covers (neighbours: node's own
    // block). Nothing at the minimum depth. childStencil: the Laplacian child stencil of node's
    // child position, read for nodes at least four cells from the faces.
    void updateConstraintFromCoarser(const ScreeningPoints& screening, const Neighbours5& neighbours,
                                     const Neighbours5& parentNeighbours, const OctNode* node,
                                     float* constraints, const float* coarseSolution,
                                     const std::vector<DepthIntegralTable>& tables,
                                     const LaplacianStencil& childStencil) const;

    // Depth d's matrix in the symmetric form, one row per node in sorted order, with the
    // constraints of depth d corrected from coarseSolution above the minimum depth (coarseSolution
    // may be null at it). Allocation failures surface after the loop; the matrix is then partial.
    void assembleDepthMatrix(const ScreeningPoints& screening, SparseMatrix& matrix,
                             std::vector<float>& constraints, const std::vector<DepthIntegralTable>& tables,
                             int d, const float* coarseSolution) const;
    // Full rows for the depth-d nodes at sorted positions [first, last): row r is position
    // first + r, columns count from the depth's first node. Writes only those rows and those
    // nodes' constraints. Runs on team threads (0: the tree's threads). On one thread, heard (if
    // given) runs on it every heardRows rows; what it throws ends the assembly there.
    void assembleDepthMatrixRange(const ScreeningPoints& screening, SparseMatrix& matrix,
                                  std::vector<float>& constraints,
                                  const std::vector<DepthIntegralTable>& tables, int d,
                                  const float* coarseSolution, int first, int last, int team = 0,
                                  const std::function<void()>* heard = nullptr) const;
    // The 27 colour classes of the nodes at sorted positions [start, end) of one depth: class
    // (x mod 3) + 3 (y mod 3) + 9 (z mod 3) of the offsets, each list holding position - start in
    // ascending order. Rows of one class are at least three cells apart on some axis and never
    // share a matrix entry. Counts on team threads (0: the tree's threads).
    void splitColourClasses(int start, int end, std::vector<std::vector<int>>& lists, int team = 0) const;

    // Conjugate gradients on depth d with the coarser solution fixed (brought up to date with the
    // depth below first); at most iterations steps, tolerance float(accuracy / 100000) x rows.
    // Prints "\tEvaluated / Got / Solved in: " with the three times. Returns the steps run.
    int solveDepthCG(ScreeningPoints& screening, int d, const std::vector<DepthIntegralTable>& tables,
                     std::vector<float>& solution, std::vector<float>& constraints,
                     std::vector<float>& coarseSolution, int iterations, double accuracy) const;
    // Relaxes depth d (above the minimum depth) by slice-pipelined multi-colour Gauss-Seidel, each
    // slice sweeps times, with sliceRingSize(slices, sweeps, team) slice matrices alive (2 sweeps - 1
    // on one thread); the team takes whole builds and sweeps (runSlicePipelineParallel), so the bits
    // do not depend on the thread count. Reports each step's share
    // of the depth through progress (may be null) and fills trace when given. Prints the timing line
    // as solveDepthCG. Returns sweeps.
    int relaxDepth(ScreeningPoints& screening, int d, const std::vector<DepthIntegralTable>& tables,
                   std::vector<float>& solution, std::vector<float>& constraints,
                   std::vector<float>& coarseSolution, int sweeps, Progress* progress,
                   SliceRelaxationTrace* trace = nullptr) const;
    // The cascade from the minimum depth (conjugate gradients) to the finest (relaxation): fills
    // solution (one coefficient per node), lowers constraints and sets the screening points'
    // values. Prints "Depth[d/D]: <nodes>" before each depth. Progress (may be null) goes from 0 to
    // 100, each depth taking the upper two thirds of what is left below the finer ones.
    void solveMultigrid(ScreeningPoints& screening, std::vector<float>& constraints,
                        std::vector<float>& solution, int sweeps, Progress* progress) const;

    // ---- Evaluating the solution ----
    //
    // key: getNeighbours(leaf) done, so that its rows d and d - 1 hold the leaf's and its parent's
    // 3 x 3 x 3 blocks. solution and coarseSolution are indexed by node index. isInterior: all
    // three offsets of the leaf in [2, 2^d - 2), for which stencils (of the leaf's depth) replace
    // the table lookups with the same weights.

    // The function at the leaf's centre, in single precision. A node with children prints
    // "[WARNING] getCenterValue assumes leaf node" and is evaluated as a leaf.
    float getCenterValue(const NeighbourKey& key, const OctNode* leaf, const float* solution,
                         const float* coarseSolution, const std::vector<CentreValueTable>& tables,
                         const EvaluationStencils& stencils, bool isInterior) const;
    // The function at corner 0..7 of the leaf, summed in double over the neighbours whose
    // functions do not vanish there.
    float getCornerValue(const NeighbourKey& key, const OctNode* leaf, int corner, const float* solution,
                         const float* coarseSolution, const std::vector<CornerValueTable>& tables,
                         const EvaluationStencils& stencils, bool isInterior) const;
    CornerSample getCornerValueAndGradient(const NeighbourKey& key, const OctNode* leaf, int corner,
                                           const float* solution, const float* coarseSolution,
                                           const std::vector<CornerValueTable>& tables,
                                           const EvaluationStencils& stencils, bool isInterior) const;
    // The point's weight times the next finer depth's function at the point: the depth-(d + 1)
    // nodes around node's child that holds the point (key: getNeighbours(node) done), with
    // fineSolution indexed by node index. 0 when the key has no row for node.
    float finerValueAtPoint(const ScreeningPoint& point, const NeighbourKey& key, const OctNode* node,
                            const float* fineSolution) const;

    // ---- Iso-value ----

    // centreValues (one per node): at a leaf the function at its centre, at any other node the
    // mean of its eight children's values.
    // progress (may be null) hears the share of the depths' nodes done before every span of them.
    void computeCentreValues(const std::vector<float>& solution, std::vector<float>& centreValues,
                             Progress* progress = nullptr) const;
    // The centre values averaged with the centre weights as weights (weight-0 nodes left out); 0
    // when no node has a weight.
    float averageIsoValue(const std::vector<float>& solution, const std::vector<float>& centreWeights,
                          Progress* progress = nullptr) const;

    // ---- Iso-surface extraction ----
    //
    // The sweep of extractIsoSurface runs along z through the slices of all depths at once, finer
    // depths first on each plane; per depth it keeps the tables of two slices and two slabs
    // (slab_tables.h), slabTables[d] holding depth d's. Root keys (edgeKey), face keys (faceKey)
    // and every other position key of the sweep are formed with the deepest depth D. Every step
    // runs its loops on `threads` threads and gives the same tables, vertices and polygons, in the
    // same order, at any thread count: the parallel loops compute, and whatever is shared (which
    // node evaluates a corner or places a vertex, vertex numbers, map insertions, appends to the
    // mesh) is decided or committed on the calling thread in node order, as one thread would.
    // Failures are std::runtime_error with the texts given below, or BadAllocation, raised on the
    // calling thread after the loop that met them.

    // The index tables of slice s (0 <= s <= 2^d; otherwise nothing) of depth d, over the nodes of
    // slabs s - 1 and s: per node the dense indices of its four face corners and edges and of its
    // face in the plane, shared by the nodes that touch them; the face belongs to the node below.
    // "Node out of bounds" when a covered node touches neither side of the plane.
    void buildSliceIndexTable(SliceIndexTable& table, int d, int s) const;
    // The index tables of slab s (0 <= s < 2^d; otherwise nothing): per node its four edges along z
    // and four side faces; a side face belongs to the node on its upper side.
    void buildCrossSlabIndexTable(CrossSlabIndexTable& table, int d, int s) const;

    // The function at the face corners of the leaves of slab s - side at depth d whose face on
    // side `side` (0 lower, 1 upper) lies in slice s: each corner index of the slice not yet done
    // is evaluated once, by the first leaf in node order that has it (with its gradient when the
    // table keeps gradients); the values are copied up into the slice tables of the ancestors
    // that have the same corner, and each leaf's square case is stored. Nodes with children are
    // skipped. stencils: those of depth d.
    void setSliceCornerValues(const float* solution, const float* coarseSolution, float isoValue, int d,
                              int s, int side, std::vector<SlabTables>& slabTables,
                              const std::vector<CornerValueTable>& valueTables,
                              const EvaluationStencils& stencils) const;

    // The iso-vertex on edge `edge` (0..3) of the leaf's face in the given slice table (its lower
    // (0) or upper (1) z face), and on the z edge through square corner `corner` between its faces
    // in the lower and upper slice tables. The crossing comes from fitEdgeRoot on the corner values
    // and, when the tables keep them, the gradients along the edge; positions in cube coordinates.
    // With densityWeights the vertex value is the sampling depth there (vertexSampleDepth);
    // without, out.value is left as it was. key: the caller's thread's; its rows for the leaf's
    // ancestors are refreshed. Always true.
    bool getSliceEdgeRoot(const std::vector<float>* densityWeights, float isoValue, NeighbourKey& key,
                          const OctNode* leaf, int edge, int face, const SliceTable& table,
                          MeshVertex& out) const;
    bool getSlabEdgeRoot(const std::vector<float>* densityWeights, float isoValue, NeighbourKey& key,
                         const OctNode* leaf, int corner, const SliceTable& lower, const SliceTable& upper,
                         MeshVertex& out) const;
    // The fractional depth at which the sample density around position reaches samplesPerNode per
    // node, starting from the ancestor of leaf at the splat depth and climbing while it is lower;
    // read-only (no node is made).
    float vertexSampleDepth(const std::vector<float>& densityWeights, const OctNode* leaf,
                            const Point3f& position, NeighbourKey& key) const;
    // 1 / the kernel-weighted density around position at node's depth (+inf for none), with the
    // existing neighbours only.
    float sampleWeightAt(const std::vector<float>& densityWeights, const OctNode* node,
                         const Point3f& position, NeighbourKey& key) const;

    // The iso-vertices on the crossed x and y edges of the leaves' faces in slice s on one side
    // (placeSliceRoots), and on the crossed z edges of the leaves of slab s (placeSlabRoots). Each
    // edge not yet done gets one vertex, placed from the first leaf in node order that has it,
    // appended to mesh with index vertexCount (which then grows by one), and entered in the
    // table's edge arrays and rootsByKey; where a neighbour around the edge is missing, the vertex
    // is also entered in the rootsByKey of the coarser tables of the ancestors that share the
    // leaf's face.
    void placeSliceRoots(const std::vector<float>* densityWeights, float isoValue, int d, int s, int side,
                         int& vertexCount, IsoMesh& mesh, std::vector<SlabTables>& slabTables) const;
    void placeSlabRoots(const std::vector<float>* densityWeights, float isoValue, int d, int s,
                        int& vertexCount, IsoMesh& mesh, std::vector<SlabTables>& slabTables) const;
    // For the nodes with children of slab s - side (of slab s): carries the vertices of depth
    // d + 1 on the two halves of each slice edge (z edge) up to the node's edge. One vertex: the
    // coarse edge takes its key and is done. Two: the keys become twins in the coarse table and in
    // the tables of the ancestors that share the edge, and the coarse edge stays not done.
    void copyFinerSliceRoots(int d, int s, int side, std::vector<SlabTables>& slabTables) const;
    void copyFinerSlabRoots(int d, int s, std::vector<SlabTables>& slabTables) const;

    // The iso-segments of the leaves' faces in slice s on one side, and of the side faces of the
    // leaves of slab k: stored per face index, and handed to the segmentsByFace of the coarser
    // faces that contain the face where the coarser node across is a leaf. A face whose node
    // across has children is left to the finer side. "Edge not set 1" (slice edge), "Edge not set
    // 3" (z edge) and "Edge not set 5" (slice edge seen from a side face) when an end's edge has
    // no vertex.
    void buildSliceSegments(int d, int s, int side, std::vector<SlabTables>& slabTables) const;
    void buildSlabSegments(int d, int k, std::vector<SlabTables>& slabTables) const;
    // The polygons of the leaves of slab k: each leaf's segments of its six faces (outward
    // oriented), closed into loops, each handed to addIsoPolygon in node order in the order that
    // makes its faces point towards the side above the iso-value. "Invalid faces"
    // when a face has no segments, "Failed to close loop" when a loop cannot be closed, "Couldn't
    // find vertex in edge map" when a loop's key has no vertex.
    void buildSlabPolygons(int d, int k, std::vector<SlabTables>& slabTables, IsoMesh& mesh, bool polygons,
                           bool centreVertex, int& vertexCount) const;

    // The iso-surface of the solution at isoValue into mesh: vertices in the unit cube with the
    // sampling depth as value (densityWeights given; otherwise 0), one polygon per closed
    // iso-curve on the faces of each leaf (triangulated unless polygons; centreVertex: see
    // addIsoPolygon). withGradients fits the vertices with the corner gradients. Reports f x 100 /
    // 2^D after each finest slice f when progress is given. On failure the mesh keeps what was
    // added before it.
    void extractIsoSurface(const std::vector<float>* densityWeights, const std::vector<float>& solution,
                           float isoValue, IsoMesh& mesh, bool withGradients, bool centreVertex,
                           bool polygons, Progress* progress) const;

    // Test seam of the extraction (not owned); null in production.
    ExtractionSeam* extractionSeam = nullptr;
    // Nodes (or edges) per thread of the extraction's loops over one slice or slab: the sweep runs
    // thousands of them, most short, and waking helpers costs more than a short one takes. Beside a
    // busy program a loop also waits for a helper descheduled while it holds a piece, so a loop
    // takes more threads only when each has some thousand nodes to work through. Tests lower it
    // to spread small trees over their threads; the results do not depend on it.
    std::int64_t sliceGrain = 4096;
    // Points read or nodes walked by the set-up's passes on one thread between two reports (the
    // density pass reports 0, the grading 62): a few milliseconds of work. Tests lower it to see
    // the reports on small trees; the tree does not depend on it.
    std::int64_t setUpItemsPerReport = 16384;

private:
    // The node at depth targetDepth on position's path from node, giving nodes children as needed.
    static OctNode* descend(OctNode* node, const Point3f& position, int targetDepth);
    void densityPass(PointStream<float>& stream, std::vector<float>& densityWeights, NeighbourKey& key,
                     int& acceptedCount, Progress* progress);
    // Splats the normals of every usable sample; returns their count and adds their weights to
    // weightSum.
    int normalPass(PointStream<float>& stream, const std::vector<float>& densityWeights,
                   NormalField& normalField, ScreeningPoints& screening, NeighbourKey& key, int densityCount,
                   double& weightSum, Progress* progress);
    // Adds the sample to the screening point of every node on its path down to a leaf.
    void addScreeningSample(const Point3f& position, ScreeningPoints& screening);
    void finishScreeningPoints(ScreeningPoints& screening, float constraintWeight, Progress* progress);
    void clearBoundaryNormals(NormalField& normalField, Progress* progress);
    // heard every setUpItemsPerReport entries of each array.
    void renumberArrays(const std::vector<int>& oldIndex, ScreeningPoints& screening,
                        NormalField& normalField, std::vector<float>& densityWeights,
                        std::vector<float>& centreWeights, const std::function<void()>& heard) const;
    // The normals of depth d dotted with the child stencils, gathered by every depth-(d - 1) node
    // into coarser.
    void pushFinerDivergence(int d, const NormalField& normalField,
                             const std::vector<DepthIntegralTable>& tables,
                             const DivergenceChildStencils& childStencils, std::vector<NeighbourKey>& keys,
                             float* coarser, PassProgress* passes) const;
    void assembleRows(const ScreeningPoints& screening, SparseMatrix& matrix, std::vector<float>& constraints,
                      const std::vector<DepthIntegralTable>& tables, int d, const float* coarseSolution,
                      int first, int last, bool symmetric, int team,
                      const std::function<void()>* heard = nullptr) const;
};

}  // namespace poisson6
