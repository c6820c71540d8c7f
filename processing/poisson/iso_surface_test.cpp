#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/progress.h"
#include "processing/poisson/octree_test_util.h"
#include "processing/poisson/poisson_solver.h"
#include "processing/poisson/system_test_util.h"

// The iso-surface of whole solves on synthetic oriented samples with a known surface, and the
// driver that runs the stages.

namespace poisson6 {
namespace {

using testing::NodeStateScope;
using testing::OrientedSample;

// Topology and orientation of a triangle mesh.
struct MeshFacts {
    int usedVertices = 0;
    int edges = 0;
    int faces = 0;
    // Directed edges used more than once; directed edges whose reverse is missing (open or
    // inconsistently oriented).
    int repeatedDirected = 0;
    int unpaired = 0;
    // Positive when the faces point outwards of a closed surface.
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
        const bool paired = directed.count({edge.second, edge.first}) > 0;
        facts.unpaired += paired ? 0 : 1;
        facts.edges += (edge.first < edge.second || !paired) ? 1 : 0;
    }
    for (const bool u : used) {
        facts.usedVertices += u ? 1 : 0;
    }
    facts.faces = static_cast<int>(triangles.size());
    return facts;
}

bool sameMesh(const PoissonSolver& a, const PoissonSolver& b) {
    return a.vertices.size() == b.vertices.size() && a.triangles.size() == b.triangles.size() &&
           std::memcmp(a.vertices.data(), b.vertices.data(), a.vertices.size() * sizeof(SolverVertex)) == 0 &&
           std::memcmp(a.triangles.data(), b.triangles.data(), a.triangles.size() * sizeof(SolverTriangle)) == 0;
}

// Builds and extracts with the given thread count, dropping the output lines.
void solve(PoissonSolver& solver, const std::vector<OrientedSample>& samples, int threads,
           PoissonProgressInterface* progress = nullptr) {
    testing::buildSolverTree(solver, samples);
    solver.impl->tree.threads = threads;
    ::testing::internal::CaptureStdout();
    const bool extracted = solver.extractMesh(progress);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(extracted);
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A known closed surface: its samples and the distance of a point from it.
struct Shape {
    const char* name;
    int depth;
    int eulerCharacteristic;
    std::vector<OrientedSample> (*samples)();
    double (*distance)(const SolverVertex&);
};

constexpr float sphereRadius = 0.3f;
const float sphereCentre[3] = {0.503f, 0.497f, 0.5011f};

std::vector<OrientedSample> sphereSamples() {
    return testing::centredSphere(6000, sphereRadius, 11);
}

double sphereDistance(const SolverVertex& v) {
    const double d[3] = {v.x - sphereCentre[0], v.y - sphereCentre[1], v.z - sphereCentre[2]};
    return std::abs(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) - sphereRadius);
}

// A torus about the z axis through the cube's middle (slightly off its centre planes), tube
// radius r around the circle of radius R.
constexpr double torusR = 0.27;
constexpr double torusTube = 0.1;
const double torusCentre[3] = {0.5013, 0.4991, 0.5007};

std::vector<OrientedSample> torusSamples() {
    std::mt19937 random(5);
    std::uniform_real_distribution<double> angle(0, 2 * M_PI);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<OrientedSample> samples;
    while (samples.size() < 12000) {
        const double u = angle(random);
        const double v = angle(random);
        // Area-uniform: accept in proportion to the distance from the axis.
        if (unit(random) * (torusR + torusTube) > torusR + torusTube * std::cos(v)) {
            continue;
        }
        const double n[3] = {std::cos(v) * std::cos(u), std::cos(v) * std::sin(u), std::sin(v)};
        const double axis[3] = {torusR * std::cos(u), torusR * std::sin(u), 0};
        OrientedSample s;
        for (int a = 0; a < 3; ++a) {
            s.normal[a] = static_cast<float>(n[a]);
            s.position[a] = static_cast<float>(torusCentre[a] + axis[a] + torusTube * n[a]);
        }
        samples.push_back(s);
    }
    return samples;
}

double torusDistance(const SolverVertex& v) {
    const double p[3] = {v.x - torusCentre[0], v.y - torusCentre[1], v.z - torusCentre[2]};
    const double radial = std::sqrt(p[0] * p[0] + p[1] * p[1]) - torusR;
    return std::abs(std::sqrt(radial * radial + p[2] * p[2]) - torusTube);
}

class ClosedSurfaceTest : public ::testing::TestWithParam<Shape> {};

// The surface is closed and edge-manifold (every directed edge used once, with its reverse), of
// the shape's Euler characteristic, faces outward, lies within one finest cell of the true
// surface, and comes out bit for bit the same at one and at eight threads.
TEST_P(ClosedSurfaceTest, ClosedOrientedNearTheTruthAndReproducible) {
    const Shape& shape = GetParam();
    NodeStateScope scope;
    const std::vector<OrientedSample> samples = shape.samples();
    PoissonSolver parallel;
    parallel.treeDepth = shape.depth;
    solve(parallel, samples, 8);
    PoissonSolver serial;
    serial.treeDepth = shape.depth;
    solve(serial, samples, 1);
    EXPECT_TRUE(sameMesh(parallel, serial));

    const MeshFacts facts = meshFacts(serial.vertices, serial.triangles);
    ASSERT_GT(facts.faces, 1000);
    EXPECT_EQ(facts.usedVertices, static_cast<int>(serial.vertices.size()));
    EXPECT_EQ(facts.repeatedDirected, 0);
    EXPECT_EQ(facts.unpaired, 0);
    EXPECT_EQ(facts.euler(), shape.eulerCharacteristic);
    EXPECT_GT(facts.signedVolume, 0);
    const double cell = 1.0 / (1 << shape.depth);
    double worst = 0;
    for (const SolverVertex& v : serial.vertices) {
        worst = std::max(worst, shape.distance(v));
    }
    EXPECT_LT(worst, cell) << worst / cell << " cells";
}

INSTANTIATE_TEST_SUITE_P(Shapes, ClosedSurfaceTest,
                         ::testing::Values(Shape{"Sphere6", 6, 2, sphereSamples, sphereDistance},
                                           Shape{"Torus6", 6, 0, torusSamples, torusDistance},
                                           Shape{"Torus7", 7, 0, torusSamples, torusDistance}),
                         [](const ::testing::TestParamInfo<Shape>& info) { return info.param.name; });

}  // namespace
}  // namespace poisson6
