#include "processing/poisson/poisson_solver.h"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/aside_releases.h"
#include "foundation/elapsed.h"
#include "processing/poisson/surface_trimming.h"
#include "processing/poisson/wall_clock.h"

namespace poisson6 {

namespace {

struct LeaseState {
    std::mutex mutex;
    std::condition_variable freed;
    bool held = false;
};

LeaseState& leaseState() {
    static LeaseState state;
    return state;
}

AsideReleases& asideReleases() {
    // A release gives the lease back: its state must outlive the threads joined at exit.
    leaseState();
    static AsideReleases releases;
    return releases;
}

void report(Progress* progress, double percent) {
    if (progress != nullptr) {
        progress->report(percent);
    }
}

}  // namespace

TreeLease::TreeLease() {
    LeaseState& state = leaseState();
    std::unique_lock<std::mutex> lock(state.mutex);
    state.freed.wait(lock, [&] { return !state.held; });
    state.held = true;
}

TreeLease::~TreeLease() {
    LeaseState& state = leaseState();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.held = false;
    }
    state.freed.notify_one();
}

PoissonSolverImpl::~PoissonSolverImpl() {
    // The nodes below the root live in the allocator's blocks (when the set-up ran), so the root
    // must not free its block itself.
    tree.root.children = nullptr;
    allocator.release();
    if (OctNode::installedAllocator() == &allocator) {
        OctNode::installAllocator(nullptr);
    }
}

void PoissonSolverImpl::releaseTree(const std::function<void()>& heard) {
    const auto beat = [&heard] {
        if (heard) {
            heard();
        }
    };
    tree.root.children = nullptr;
    allocator.release(heard);
    beat();
    tree.sortedNodes = DepthSortedNodes();
    beat();
    std::vector<float>().swap(densityWeights);
    std::vector<float>().swap(centreWeights);
    beat();
}

bool PoissonSolverImpl::initTree(PointStream<float>& stream, Progress* progress) {
    const double start = wallSeconds();
    // As many threads as the caller's OpenMP setting gives (a tiled export's blocks share the cores
    // out this way), all the cores when nothing sets it.
    tree.threads = std::max(1, omp_get_max_threads());
    allocator.configure(4096);
    OctNode::installAllocator(&allocator);
    pointCount = tree.buildTree(stream, treeDepth, treeDepth - 2, pointsPerNode, screeningWeight,
                                screeningPoints, normalField, densityWeights, centreWeights, progress);
    std::cout << "Tree set in " << wallSeconds() - start << "s (" << pointCount << " points)\n";
    // Counted in a walk that reports: seconds on tens of millions of nodes.
    const SubtreeCounts counts = countSubtree(&tree.root, tree.setUpItemsPerReport, [progress] {
        if (progress != nullptr) {
            progress->report(100);
        }
    });
    std::cout << "Leaves/Nodes: " << counts.leaves << "/" << counts.nodes << "\n";
    return true;
}

bool PoissonSolverImpl::reconstruct(Progress* progress) {
    auto start = std::chrono::steady_clock::now();
    std::vector<float> constraints;
    ProgressAdaptor constraintProgress(progress, 0, 10);
    tree.computeDivergenceConstraints(normalField, constraints, progress ? &constraintProgress : nullptr);
    std::cout << "Laplacian constraints set in " << secondsSince(start) << "s" << std::endl;
    normalField.release();
    report(progress, 10);

    start = std::chrono::steady_clock::now();
    std::vector<float> solution;
    ProgressAdaptor solveProgress(progress, 10, 75);
    tree.solveMultigrid(screeningPoints, constraints, solution, 8, &solveProgress);
    std::cout << "Linear system solved in " << secondsSince(start) << "s" << std::endl;
    report(progress, 75);
    screeningPoints.release();
    std::vector<float>().swap(constraints);

    start = std::chrono::steady_clock::now();
    ProgressAdaptor isoProgress(progress, 75, 76);
    const float isoValue = tree.averageIsoValue(solution, centreWeights, progress ? &isoProgress : nullptr);
    std::cout << "Got Iso-value in " << secondsSince(start) << "s" << std::endl;
    std::cout << "Iso-Value " << isoValue << std::endl;
    std::vector<float>().swap(centreWeights);
    report(progress, 76);

    start = std::chrono::steady_clock::now();
    ProgressAdaptor extractionProgress(progress, 76, 100);
    tree.extractIsoSurface(&densityWeights, solution, isoValue, mesh, true, true, false, &extractionProgress);
    std::cout << mesh.storedPolygonCount() << " faces extracted in " << secondsSince(start) << "s"
              << std::endl;
    report(progress, 100);
    return true;
}

}  // namespace poisson6

PoissonSolver::~PoissonSolver() {
    if (impl == nullptr || std::uncaught_exceptions() <= exceptionsAtCreation_) {
        return;
    }
    try {
        // The job empties the holder wherever it runs, so that no copy of it frees the tree here.
        auto held = std::make_shared<std::shared_ptr<poisson6::PoissonSolverImpl>>(std::move(impl));
        const std::function<void()> job = [held] { held->reset(); };
        if (asideReleaser) {
            asideReleaser(job);
        } else {
            releaseAside(job);
        }
    } catch (...) {
        // Freed here as the stack unwinds.
    }
}

void PoissonSolver::awaitAsideReleases(const std::function<void()>& heard) {
    poisson6::asideReleases().joinAll(heard);
}

void PoissonSolver::releaseAside(const std::function<void()>& job) {
    if (!poisson6::asideReleases().start(job)) {
        job();
    }
}

bool PoissonSolver::setInput(PoissonPointStreamInterface& points, PoissonProgressInterface* progress) {
    if (treeDepth < 1 || treeDepth > poisson6::maxTreeDepth) {
        throw std::runtime_error("Tree depth " + std::to_string(treeDepth) + " is outside 1 to " +
                                 std::to_string(poisson6::maxTreeDepth));
    }
    // A tree a cancelled build left freeing holds the lease: waited for here, where a cancel is
    // heard, rather than silently for the lease.
    awaitAsideReleases(progress != nullptr ? std::function<void()>([progress] { progress->progress(0); })
                                           : std::function<void()>());
    // The previous tree goes first: it holds the lease, and its allocator is the installed one
    // until it is released.
    impl.reset();
    auto lease = std::make_unique<poisson6::TreeLease>();
    poisson6::OctNode::nodeCounter = 0;
    impl = std::make_shared<poisson6::PoissonSolverImpl>();
    impl->lease = std::move(lease);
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

bool PoissonSolver::extractMesh(PoissonProgressInterface* progress) {
    if (impl == nullptr) {
        return false;
    }
    poisson6::PoissonProgressAdaptor progressAdaptor(progress);
    // A cancel in the solve leaves the slice matrices of the depth it was in to the releaser too.
    impl->tree.asideReleaser =
        asideReleaser ? asideReleaser : [](std::function<void()> job) { releaseAside(job); };
    if (!impl->reconstruct(&progressAdaptor)) {
        return false;
    }
    poisson6::CoredVectorMeshData<poisson6::PlyValueVertex<float>>& mesh = impl->mesh;
    const int vertexCount = mesh.storedVertexCount();
    const int polygonCount = mesh.storedPolygonCount();
    mesh.rewind();
    vertices.clear();
    vertices.reserve(static_cast<std::size_t>(vertexCount));
    // Reading back a mesh of millions of faces and freeing its tree take seconds: the loops
    // report every so many items, where a cancel is heard.
    const int stride = static_cast<int>(std::clamp<std::size_t>(finishingItemsPerReport, 1, 1 << 30));
    const auto heard = [progress, stride](int i) {
        if (progress != nullptr && i % stride == 0) {
            progress->progress(100);
        }
    };
    for (int i = 0; i < vertexCount; ++i) {
        heard(i);
        poisson6::PlyValueVertex<float> v;
        mesh.readVertex(v);
        SolverVertex out;
        out.x = v.x;
        out.y = v.y;
        out.z = v.z;
        out.value = v.value;
        vertices.push_back(out);
    }
    triangles.clear();
    triangles.reserve(static_cast<std::size_t>(polygonCount));
    std::vector<int> polygon;
    for (int i = 0; i < polygonCount; ++i) {
        heard(i);
        mesh.readPolygon(polygon);
        if (polygon.size() != 3) {
            std::cout << polygon.size() << " vertex polygon" << std::endl;
            continue;
        }
        SolverTriangle t;
        for (int c = 0; c < 3; ++c) {
            t.indices[c] = polygon[static_cast<std::size_t>(c)];
        }
        triangles.push_back(t);
    }
    heard(0);
    // The tree of tens of millions of nodes, and the mesh's millions of polygons, are freed in
    // pieces with a report between.
    const std::function<void()> beat = [progress] {
        if (progress != nullptr) {
            progress->progress(100);
        }
    };
    impl->releaseTree(beat);
    impl->mesh.release(beat, finishingItemsPerReport);
    impl.reset();
    return true;
}

bool PoissonSolver::trimSurface(float trimValue) {
    poisson6::trimSurface(vertices, triangles, trimValue);
    return true;
}
