#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "processing/poisson/cored_mesh_data.h"
#include "processing/poisson/node_arrays.h"
#include "processing/poisson/octree.h"
#include "processing/poisson/octree_node.h"
#include "processing/poisson/poisson_interfaces.h"
#include "processing/poisson/solver_adaptors.h"

// The octree Poisson surface solver: mesh building configures a PoissonSolver, hands it oriented
// points in the unit cube and reads back a triangle mesh of the implicit surface with one value per
// vertex. The solver object PoissonSolverImpl owns the octree and every intermediate array.
//
// The octree's node counter and block allocator are process-wide: one solver builds or uses a tree
// at a time in a process.

namespace poisson6 {

// The solver object. Created only through a shared pointer by PoissonSolver::setInput; not copied.
class PoissonSolverImpl {
public:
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
    PoissonSolverImpl(const PoissonSolverImpl&) = delete;
    PoissonSolverImpl& operator=(const PoissonSolverImpl&) = delete;

    // The tree set-up: thread count = the processor count; installs the allocator with blocks of
    // 4096 nodes; builds the tree to treeDepth with splat depth treeDepth - 2 and fills the per-node
    // arrays; sets pointCount. Prints "Tree set in <s>s (<n> points)" and "Leaves/Nodes: <a>/<b>"
    // on standard output. Returns true; failures are exceptions (see Octree::buildTree).
    bool initTree(PointStream<float>& stream, Progress* progress);
};

}  // namespace poisson6

// A vertex of the extracted surface with the value stored there.
struct SolverVertex {
    float x = 0;
    float y = 0;
    float z = 0;
    float value = 0;
};

// Three indices into PoissonSolver::vertices.
struct SolverTriangle {
    std::int32_t indices[3] = {0, 0, 0};
};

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

    // Builds the octree from points: releases any previous solver object, resets the node
    // counter, creates a new solver object with this facade's settings and runs its tree set-up
    // through adaptors of points and progress (which may be null). Returns true with pointCount
    // set; on failure pointCount is unchanged. Exceptions (std::runtime_error, std::bad_alloc, a
    // cancel thrown by progress) pass through; impl then holds the unfinished solver object.
    bool setInput(PoissonPointStreamInterface& points, PoissonProgressInterface* progress);
};
