#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "processing/poisson/cored_mesh_data.h"
#include "processing/poisson/node_arrays.h"
#include "processing/poisson/octree.h"
#include "processing/poisson/octree_node.h"
#include "processing/poisson/poisson_interfaces.h"
#include "processing/poisson/solver_adaptors.h"
#include "processing/poisson/solver_output.h"

// The octree Poisson surface solver: mesh building configures a PoissonSolver, hands it oriented
// points in the unit cube and reads back a triangle mesh of the implicit surface with one value per
// vertex. The solver object PoissonSolverImpl owns the octree and every intermediate array.
//
// The octree's node counter and block allocator are process-wide: one solver builds or uses a tree
// at a time in a process. PoissonSolver::setInput therefore takes the process-wide tree lease,
// waiting while another solver object holds it, and the solver object gives it back when it is
// destroyed (at the end of PoissonSolver::extractMesh, or with its facade).

namespace poisson6 {

// The right to build and use a tree, held by one solver object at a time in the process. Taking it
// waits until it is free; giving it back may happen on any thread. A thread that holds it and
// takes it again waits for ever.
class TreeLease {
public:
    TreeLease();
    ~TreeLease();
    TreeLease(const TreeLease&) = delete;
    TreeLease& operator=(const TreeLease&) = delete;
};

// The deepest tree the solver accepts: node offsets and position keys have no room for more.
inline constexpr int maxTreeDepth = 19;

// The solver object. Created only through a shared pointer by PoissonSolver::setInput; not copied.
class PoissonSolverImpl {
public:
    // Given back last, once the tree is gone; null for solver objects made outside setInput.
    std::unique_ptr<TreeLease> lease;
    Octree tree;
    // The extracted surface.
    CoredVectorMeshData<PlyValueVertex<float>> mesh;
    // Supplies every node below the root once the tree set-up has installed it.
    NodeBlockAllocator allocator;

    // The per-node arrays of the tree set-up.
    ScreeningPoints screeningPoints;
    NormalField normalField;
    std::vector<float> densityWeights;
    std::vector<float> centreWeights;

    // The facade's settings.
    int treeDepth = 8;
    float pointsPerNode = 1.0f;
    float screeningWeight = 4.0f;

    // Samples the tree set-up used.
    std::int64_t pointCount = 0;

    PoissonSolverImpl() = default;
    // Frees the tree's nodes with the allocator's blocks and uninstalls the allocator.
    ~PoissonSolverImpl();
    // Frees the tree's nodes and per-node arrays with heard (may be empty) between pieces, so that
    // a large tree is freed where a cancel is heard; the object is then only to be destroyed.
    void releaseTree(const std::function<void()>& heard);
    PoissonSolverImpl(const PoissonSolverImpl&) = delete;
    PoissonSolverImpl& operator=(const PoissonSolverImpl&) = delete;

    // The tree set-up: thread count = the processor count; installs the allocator with blocks of
    // 4096 nodes; builds the tree to treeDepth with splat depth treeDepth - 2 and fills the per-node
    // arrays; sets pointCount. Prints "Tree set in <s>s (<n> points)" and "Leaves/Nodes: <a>/<b>"
    // on standard output. Returns true; failures are exceptions (see Octree::buildTree).
    bool initTree(PointStream<float>& stream, Progress* progress);

    // The reconstruction after the tree set-up: the Laplacian constraints, the multigrid solve
    // (8 sweeps per depth), the iso-value and the iso-surface into mesh (with corner gradients and
    // centre vertices, as triangles). Frees each per-node array once it is no longer needed:
    // normalField after the constraints, screeningPoints after the solve, centreWeights after the
    // iso-value. Prints on standard output, in order, "Laplacian constraints set in <s>s", "Linear
    // system solved in <s>s", "Got Iso-value in <s>s", "Iso-Value <v>" and "<n> faces extracted in
    // <s>s" (besides the solve's own lines). Progress (may be null): 10 after the constraints, the
    // solve in 10..75, 75, 76, the extraction in 76..100, then 100. Always true; failures leave as
    // exceptions (std::runtime_error, BadAllocation, or whatever progress throws).
    bool reconstruct(Progress* progress);
};

}  // namespace poisson6

// The facade mesh building creates, configures, feeds and reads.
class PoissonSolver {
public:
    std::vector<SolverVertex> vertices;
    std::vector<SolverTriangle> triangles;
    // The octree's maximum depth.
    std::int32_t treeDepth = 8;
    // Samples per node of the adaptive splatting.
    float pointsPerNode = 1.0f;
    // Weight of the screening (point value) term; above 0 switches it on.
    float screeningWeight = 4.0f;
    // The samples the tree set-up used.
    std::int64_t pointCount = 0;
    // Present from setInput until the mesh is extracted.
    std::shared_ptr<poisson6::PoissonSolverImpl> impl;
    // Vertices and faces read back, and polygons freed, between two reports of extractMesh.
    std::size_t finishingItemsPerReport = std::size_t(1) << 16;
    // Runs the free of the solver object a facade destroyed by an exception (a cancel) still
    // holds: a tree of tens of millions of nodes takes a second to free at one thread, so it goes
    // to its own thread and the exception reaches the caller at once. Empty: releaseAside. A set
    // one gets the job and must run it once; the tree lease is held until it has.
    std::function<void(std::function<void()>)> asideReleaser;

    PoissonSolver() = default;
    PoissonSolver(const PoissonSolver&) = delete;
    PoissonSolver& operator=(const PoissonSolver&) = delete;
    // Frees the solver object in place, or through the releaser while an exception unwinds.
    ~PoissonSolver();

    // Waits for the releases that facades left to their own threads; heard, when set, is called
    // between short waits meanwhile (a cancel thrown there leaves the releases running).
    static void awaitAsideReleases(const std::function<void()>& heard = {});
    // Runs job on a thread of the releases awaitAsideReleases waits for (in place when no thread
    // starts); they are also waited for as the process ends.
    static void releaseAside(const std::function<void()>& job);

    // Builds the octree from points: refuses a treeDepth outside 1..19 (std::runtime_error, nothing
    // changed), waits for the releases left aside (reporting 0 meanwhile), releases any previous
    // solver object, takes the tree lease (waiting while another
    // solver object holds it), resets the node counter, creates a new solver object with this
    // facade's settings and runs its tree set-up through adaptors of points and progress (which may
    // be null). Returns true with pointCount set; on failure pointCount is unchanged. Exceptions
    // (std::runtime_error, std::bad_alloc, a cancel thrown by progress) pass through; impl then
    // holds the unfinished solver object, and with it the lease.
    bool setInput(PoissonPointStreamInterface& points, PoissonProgressInterface* progress);

    // Reconstructs the surface (PoissonSolverImpl::reconstruct, with progress that may be null)
    // and copies it out: vertices in order, triangles from the polygons of three indices (any other
    // polygon is skipped with a line "<count> vertex polygon" on standard output). Then releases
    // impl, and with it the lease, reporting 100 between pieces of the tree and of the mesh. False without a
    // solver object. An exception leaves vertices and triangles as they were when it came from the
    // reconstruction, and impl in place.
    bool extractMesh(PoissonProgressInterface* progress);

    // Cuts the extracted surface where the vertex values (averaged over their neighbours five
    // times) fall to trimValue and keeps the part above, with small holes of the cut refilled and
    // small fragments dropped (poisson6::trimSurface in surface_trimming.h). Works on vertices and
    // triangles alone. Always true.
    bool trimSurface(float trimValue);

private:
    // Exceptions in flight as the facade was made: more at its end means it is unwinding.
    int exceptionsAtCreation_ = std::uncaught_exceptions();
};
