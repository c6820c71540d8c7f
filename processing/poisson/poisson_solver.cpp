#include "processing/poisson/poisson_solver.h"

#include <omp.h>

#include <iostream>

#include "processing/poisson/wall_clock.h"

namespace poisson6 {

PoissonSolverImpl::~PoissonSolverImpl() {
    // The nodes below the root live in the allocator's blocks (when the set-up ran), so the root
    // must not free its block itself.
    tree.root.children = nullptr;
    allocator.release();
    if (OctNode::installedAllocator() == &allocator) {
        OctNode::installAllocator(nullptr);
    }
}

bool PoissonSolverImpl::initTree(PointStream<float>& stream, Progress* progress) {
    const double start = wallSeconds();
    tree.threads = omp_get_num_procs();
    allocator.configure(4096);
    OctNode::installAllocator(&allocator);
    pointCount = tree.buildTree(stream, treeDepth, treeDepth - 2, pointsPerNode, screeningWeight,
                                screeningPoints, normalField, densityWeights, centreWeights, progress);
    std::cout << "Tree set in " << wallSeconds() - start << "s (" << pointCount << " points)\n";
    std::cout << "Leaves/Nodes: " << tree.root.subtreeLeafCount() << "/" << tree.root.subtreeNodeCount()
              << "\n";
    return true;
}

}  // namespace poisson6

bool PoissonSolver::setInput(PoissonPointStreamInterface& points, PoissonProgressInterface* progress) {
    // The previous tree goes first: its allocator is the installed one until it is released.
    impl.reset();
    poisson6::OctNode::nodeCounter = 0;
    impl = std::make_shared<poisson6::PoissonSolverImpl>();
    impl->treeDepth = treeDepth;
    impl->pointsPerNode = pointsPerNode;
    impl->screeningWeight = screeningWeight;
    poisson6::PoissonPointStreamAdaptor pointAdaptor(&points);
    poisson6::PoissonProgressAdaptor progressAdaptor(progress);
    if (!impl->initTree(pointAdaptor, &progressAdaptor)) {
        return false;
    }
    pointCount = impl->pointCount;
    return true;
}
