#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "processing/poisson/octree_test_util.h"
#include "processing/poisson/poisson_solver.h"
#include "processing/poisson/system_test_util.h"

namespace poisson6 {
namespace {

using testing::NodeStateScope;
using testing::OrientedSample;

// Facts about a triangle mesh: closedness, orientation and topology.
struct MeshFacts {
    int usedVertices = 0;
    int edges = 0;
    int faces = 0;
    // Directed edges used more than once, and undirected edges without both directions.
    int repeatedDirected = 0;
    int unpaired = 0;
    double signedVolume = 0;
    int euler() const { return usedVertices - edges + faces; }
};

MeshFacts meshFacts(const std::vector<SolverVertex>& vertices, const std::vector<SolverTriangle>& triangles) {
    MeshFacts facts;
    std::map<std::pair<int, int>, int> directed;
    std::vector<bool> used(vertices.size(), false);
    for (const SolverTriangle& t : triangles) {
        for (int c = 0; c < 3; ++c) {
            ++directed[{t.indices[c], t.indices[(c + 1) % 3]}];
            used[static_cast<std::size_t>(t.indices[c])] = true;
        }
        const SolverVertex& a = vertices[t.indices[0]];
        const SolverVertex& b = vertices[t.indices[1]];
        const SolverVertex& c = vertices[t.indices[2]];
        facts.signedVolume += (double(a.x) * (double(b.y) * c.z - double(b.z) * c.y) -
                               double(a.y) * (double(b.x) * c.z - double(b.z) * c.x) +
                               double(a.z) * (double(b.x) * c.y - double(b.y) * c.x)) /
                              6;
    }
    for (const auto& [edge, count] : directed) {
        facts.repeatedDirected += count > 1 ? 1 : 0;
        if (directed.find({edge.second, edge.first}) == directed.end()) {
            ++facts.unpaired;
        }
        if (edge.first < edge.second || directed.find({edge.second, edge.first}) == directed.end()) {
            ++facts.edges;
        }
    }
    for (const bool u : used) {
        facts.usedVertices += u ? 1 : 0;
    }
    facts.faces = static_cast<int>(triangles.size());
    return facts;
}

void solve(PoissonSolver& solver, std::vector<OrientedSample> samples, int threads) {
    testing::buildSolverTree(solver, std::move(samples));
    solver.impl->tree.threads = threads;
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(solver.extractMesh(nullptr));
    ::testing::internal::GetCapturedStdout();
}

TEST(IsoSurfaceTest, SphereProbe) {
    NodeStateScope scope;
    const float r = 0.3f;
    PoissonSolver solver;
    solver.treeDepth = 6;
    solve(solver, testing::centredSphere(4000, r, 11), 4);
    const MeshFacts facts = meshFacts(solver.vertices, solver.triangles);
    std::cout << "V " << solver.vertices.size() << " F " << facts.faces << " used " << facts.usedVertices
              << " E " << facts.edges << " euler " << facts.euler() << " rep " << facts.repeatedDirected
              << " unpaired " << facts.unpaired << " vol " << facts.signedVolume << "\n";
    double worst = 0;
    for (const SolverVertex& v : solver.vertices) {
        const double d = std::sqrt((v.x - 0.503) * (v.x - 0.503) + (v.y - 0.497) * (v.y - 0.497) +
                                   (v.z - 0.5011) * (v.z - 0.5011));
        worst = std::max(worst, std::abs(d - r));
    }
    std::cout << "worst " << worst * 64 << " cells\n";
}

}  // namespace
}  // namespace poisson6
