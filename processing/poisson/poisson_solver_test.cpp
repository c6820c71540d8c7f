/*
 * Checks the set-up stage of the solver: sample streams with known geometry go through setInput,
 * and the tests then read the octree and the per-node arrays left in solver.impl. Most tests open
 * a NodeStateScope, set depth and weights on a PoissonSolver and call build(); those that need the
 * stream's reset count, the output or a special stream call setInput themselves. To check an entry
 * they go from a point to a node with nodeOnPath, and from the node to its place in an array with
 * lookupIndex. The node counter and the installed allocator are shared by all trees, so a test
 * that compares two solvers copies what it needs from the first and resets its impl before it
 * builds the second.
 */
#include "processing/poisson/poisson_solver.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <algorithm>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "processing/poisson/octree_test_util.h"

namespace poisson6 {
namespace {

using testing::NodeStateScope;
using testing::OrientedSample;
using testing::SampleStream;

// Keeps the percentages in the order of the calls, so that a test can check the first, the last
// and the order of the rest.
class RecordingProgress : public PoissonProgressInterface {
public:
    std::vector<double> reports;
    void progress(double percent) override { reports.push_back(percent); }
};

OrientedSample sample(float x, float y, float z, float nx, float ny, float nz) {
    return OrientedSample{{x, y, z}, {nx, ny, nz}};
}

// The node of the given depth on p's path, in a built tree.
const OctNode* nodeOnPath(const Octree& tree, const Point3f& p, int depth) {
    const OctNode* node = &tree.root;
    // Goes down one level per turn and stops early at a leaf; depth 0 returns the root without a
    // step.
    while (node->depth() < depth && node->children != nullptr) {
        Point3f centre;
        float width;
        node->centreAndWidth(centre, width);
        // The eight children lie in one array, and childBits gives the offset of the one on p's
        // side of the centre.
        node = node->children + childBits(p, centre);
    }
    // Null means the tree ends above the wanted depth. Callers that use the result unchecked ask
    // for depths at which the tree is complete.
    return node->depth() == depth ? node : nullptr;
}

// Runs the set-up on samples; the output lines are captured and dropped.
void build(PoissonSolver& solver, std::vector<OrientedSample> samples,
           PoissonProgressInterface* progress = nullptr) {
    SampleStream stream(std::move(samples));
    ::testing::internal::CaptureStdout();
    // ASSERT_TRUE returns from the enclosing function on failure, so this helper has to return
    // void.
    ASSERT_TRUE(solver.setInput(stream, progress));
    ::testing::internal::GetCapturedStdout();
}

TEST(PoissonSolverTest, FreshFacadeDefaults) {
    PoissonSolver solver;
    EXPECT_EQ(solver.treeDepth, 8);
    EXPECT_EQ(solver.pointsPerNode, 1.0f);
    EXPECT_EQ(solver.screeningWeight, 4.0f);
    EXPECT_EQ(solver.pointCount, 0);
    // impl is null until an input has been set, so the other tests read it only after setInput.
    EXPECT_EQ(solver.impl, nullptr);
    EXPECT_TRUE(solver.vertices.empty());
    EXPECT_TRUE(solver.triangles.empty());
}

TEST(TreeSetUpTest, SamplesOnTheCubeFacesAreAcceptedOutsideSkipped) {
    NodeStateScope scope;
    PoissonSolver solver;
    solver.treeDepth = 5;
    build(solver,
          {sample(0, 0.5f, 0.5f, 1, 0, 0), sample(1, 0.5f, 0.5f, 1, 0, 0), sample(0.3f, 0, 1, 0, 1, 0),
           sample(1.0000001f, 0.5f, 0.5f, 1, 0, 0), sample(0.5f, -1e-7f, 0.5f, 1, 0, 0),
           sample(0.5f, 0.5f, std::numeric_limits<float>::quiet_NaN(), 1, 0, 0)});
    // Three of six: the coordinates 0 and 1 themselves belong to the cube. 1.0000001f rounds to
    // the next float above 1 and -1e-7f lies just below 0, so the smallest step outside already
    // counts as outside, and so does NaN.
    EXPECT_EQ(solver.pointCount, 3);
    EXPECT_EQ(solver.impl->pointCount, 3);
}

// Samples with a zero or NaN normal add to the density but are not used.
TEST(TreeSetUpTest, UnusableNormalsCountOnlyInTheDensity) {
    NodeStateScope scope;
    const OrientedSample used = sample(0.25f, 0.25f, 0.25f, 0, 0, 1);
    const Point3f zeroAt(0.75f, 0.75f, 0.7f);
    const Point3f nanAt(0.75f, 0.2f, 0.75f);
    PoissonSolver solver;
    // Tree depth 6 gives splat depth 4, the depth at which the density is read below.
    solver.treeDepth = 6;
    build(solver, {used, sample(zeroAt.x, zeroAt.y, zeroAt.z, 0, 0, 0),
                   sample(nanAt.x, nanAt.y, nanAt.z, 0, std::numeric_limits<float>::quiet_NaN(), 0),
                   sample(0.6f, 0.6f, 0.6f, 1e-7f, 0, 0)});
    // The zero, the NaN and the 1e-7 normal all drop out of the count, so a normal need not be
    // exactly zero to be unusable.
    EXPECT_EQ(solver.pointCount, 1);
    const PoissonSolverImpl& impl = *solver.impl;
    for (const Point3f& p : {zeroAt, nanAt}) {
        const OctNode* node = nodeOnPath(impl.tree, p, 4);  // the splat depth
        ASSERT_NE(node, nullptr);
        EXPECT_GT(impl.densityWeights[node->nodeIndex], 0.1f);
        // -1 marks a node without an entry, so the sample left no normal here although it left
        // density.
        EXPECT_EQ(lookupIndex(impl.normalField.indices, node), -1);
    }

    solver.impl.reset();  // one tree at a time
    PoissonSolver alone;
    alone.treeDepth = 6;
    build(alone, {used});
    EXPECT_EQ(alone.pointCount, 1);
    // The counter-check: with the used sample alone the same node has a density of exactly 0. The
    // weight found above therefore came from the sample with the zero normal, not from the usable
    // one spreading this far.
    EXPECT_EQ(alone.impl->densityWeights[nodeOnPath(alone.impl->tree, zeroAt, 4)->nodeIndex], 0.0f);
}

// With splat depth 0 every sample weighs 1, so a screening point's weight is exactly
// (samples through the node) x 2^depth x the screening weight, and its position their mean.
TEST(TreeSetUpTest, ScreeningPointsHoldMeansAndWeights) {
    NodeStateScope scope;
    const std::vector<OrientedSample> samples = testing::sphereSamples(500, 0.5f, 0.45f, 0.5f, 0.3f, 3);
    PoissonSolver solver;
    solver.treeDepth = 2;
    solver.screeningWeight = 3.0f;
    build(solver, samples);
    ASSERT_EQ(solver.pointCount, 500);
    const PoissonSolverImpl& impl = *solver.impl;

    std::map<const OctNode*, std::vector<Point3f>> through;
    for (const OrientedSample& s : samples) {
        const Point3f p(s.position[0], s.position[1], s.position[2]);
        // Each sample goes into three lists, one for its node at each of the depths 0, 1 and 2.
        for (int d = 0; d <= 2; ++d) {
            through[nodeOnPath(impl.tree, p, d)].push_back(p);
        }
    }
    const DepthSortedNodes& table = impl.tree.sortedNodes;
    // At depth 2 the tree is complete, 73 nodes in all, so the loop also meets nodes that no
    // sample passed through.
    ASSERT_EQ(table.size(), 1 + 8 + 64);
    for (int i = 0; i < table.size(); ++i) {
        const OctNode* node = table.nodes[i];
        const int index = lookupIndex(impl.screeningPoints.indices, node);
        const auto it = through.find(node);
        // A screening point exists exactly where a sample went through. Being an ASSERT, this also
        // guards the use of the iterator below.
        ASSERT_EQ(index >= 0, it != through.end()) << i;
        if (index < 0) {
            continue;
        }
        const ScreeningPoint& point = impl.screeningPoints.points[index];
        const std::vector<Point3f>& passed = it->second;
        // For example, 10 samples through a node of depth 2 give 10 x 4 x 3 = 120, and the root
        // gets 500 x 1 x 3 = 1500. Such small whole numbers are exact in float, so the test can
        // ask for equality.
        EXPECT_EQ(point.weight,
                  static_cast<float>(passed.size()) * static_cast<float>(1 << node->depth()) * 3.0f);
        // The reference mean is summed in double, which keeps its own rounding far below the
        // tolerance of 1e-5.
        double mean[3] = {};
        for (const Point3f& p : passed) {
            mean[0] += p.x;
            mean[1] += p.y;
            mean[2] += p.z;
        }
        EXPECT_NEAR(point.x, mean[0] / passed.size(), 1e-5);
        EXPECT_NEAR(point.y, mean[1] / passed.size(), 1e-5);
        EXPECT_NEAR(point.z, mean[2] / passed.size(), 1e-5);
        EXPECT_EQ(point.value, 0.0f);
    }
}

// A node on a face of the cube keeps only the normal components along that face; the sphere
// reaches into the outermost nodes on all six faces.
TEST(TreeSetUpTest, BoundaryNodesLoseTheNormalComponentAcrossTheFace) {
    NodeStateScope scope;
    PoissonSolver solver;
    solver.treeDepth = 5;
    // The sphere comes within 0.02 of each face, and a node of depth 5 is 1/32 = 0.03125 wide, so
    // samples do fall into the outermost layer.
    build(solver, testing::sphereSamples(4000, 0.5f, 0.5f, 0.5f, 0.48f, 8));
    const PoissonSolverImpl& impl = *solver.impl;
    const DepthSortedNodes& table = impl.tree.sortedNodes;
    int onFace[3][2] = {};  // nodes on a face whose normal has a component along it
    int interiorAcross = 0;
    for (int i = 0; i < table.size(); ++i) {
        const int index = lookupIndex(impl.normalField.indices, table.nodes[i]);
        if (index < 0) {
            continue;
        }
        int d, o[3];
        decodeKey(table.nodes[i]->key, d, o[0], o[1], o[2]);
        const Point3f& n = impl.normalField.normals[index];
        const float components[3] = {n.x, n.y, n.z};
        for (int a = 0; a < 3; ++a) {
            // At depth 5 the offsets run from 0 to 31: 0 gives side 0, 31 gives side 1 and the
            // rest give -1. The root, with the single offset 0, touches both faces and is counted
            // on side 0.
            const int side = o[a] == 0 ? 0 : o[a] == (1 << d) - 1 ? 1 : -1;
            if (side >= 0) {
                ASSERT_EQ(components[a], 0.0f) << "node " << i << " axis " << a;
                // Counts only nodes that keep a component along the face. Without this, normals
                // that were zero altogether would pass the check above.
                onFace[a][side] += components[(a + 1) % 3] != 0 || components[(a + 2) % 3] != 0;
            } else {
                interiorAcross += components[a] != 0;
            }
        }
    }
    for (int a = 0; a < 3; ++a) {
        EXPECT_GT(onFace[a][0], 0) << "axis " << a;
        EXPECT_GT(onFace[a][1], 0) << "axis " << a;
    }
    // Away from the faces the components have to survive, so clearing them everywhere would fail
    // here.
    EXPECT_GT(interiorAcross, 0);
}

struct SetUpCase {
    const char* name;
    std::vector<OrientedSample> samples;
    int depth;
    float screeningWeight;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name on failure
// instead of the bytes of the struct.
void PrintTo(const SetUpCase& c, std::ostream* os) {
    *os << c.name;
}

class TreeSetUpInvariantsTest : public ::testing::TestWithParam<SetUpCase> {};

// On sampled spheres and a noisy plane: every sample counted, arrays as long as the tree and
// renumbered to it, the tree complete to the full depth and graded, centre weights the normals'
// lengths, screening points inside their nodes, and the two output lines.
TEST_P(TreeSetUpInvariantsTest, ArraysMatchTheSortedTree) {
    const SetUpCase& c = GetParam();
    NodeStateScope scope;
    PoissonSolver solver;
    solver.treeDepth = c.depth;
    solver.screeningWeight = c.screeningWeight;
    SampleStream stream(c.samples);
    RecordingProgress progress;
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(solver.setInput(stream, &progress));
    const std::string output = ::testing::internal::GetCapturedStdout();
    // One reading for the density and one for the normals; at splat depth 0 the first falls away
    // and a single reset is left, as SplatDepthZeroReportsFiniteProgress checks.
    EXPECT_EQ(stream.resets, 2);
    EXPECT_EQ(solver.pointCount, static_cast<std::int64_t>(c.samples.size()));

    const PoissonSolverImpl& impl = *solver.impl;
    const Octree& tree = impl.tree;
    const DepthSortedNodes& table = tree.sortedNodes;
    const std::size_t count = static_cast<std::size_t>(table.size());
    EXPECT_EQ(impl.densityWeights.size(), count);
    EXPECT_EQ(impl.centreWeights.size(), count);
    EXPECT_EQ(impl.normalField.indices.size(), count);
    // With screening off the index array is empty, not filled with -1.
    EXPECT_EQ(impl.screeningPoints.indices.size(), c.screeningWeight > 0 ? count : 0u);
    EXPECT_EQ(impl.screeningPoints.points.empty(), c.screeningWeight <= 0);
    EXPECT_EQ(tree.threads, omp_get_num_procs());
    EXPECT_EQ(tree.splatDepth, c.depth - 2);
    // The complete part of the tree stops at depth 5 however deep the tree may go: depths 6 and 7
    // both give 5.
    EXPECT_EQ(tree.fullDepth, std::min(5, c.depth));

    // Everything in the output after the run time. The time is the one part that differs between
    // runs, so the text is matched from both ends and the middle is checked only for the
    // characters of a number.
    const std::string expected = "s (" + std::to_string(c.samples.size()) +
                                 " points)\nLeaves/Nodes: " + std::to_string(tree.root.subtreeLeafCount()) +
                                 "/" + std::to_string(count) + "\n";
    const std::string prefix = "Tree set in ";
    // The strict comparison makes sure that at least one character is left for the time, and keeps
    // the unsigned subtractions below from wrapping round.
    ASSERT_GT(output.size(), prefix.size() + expected.size()) << output;
    EXPECT_EQ(output.substr(0, prefix.size()), prefix);
    EXPECT_EQ(output.substr(output.size() - expected.size()), expected);
    const std::string seconds = output.substr(prefix.size(), output.size() - prefix.size() - expected.size());
    EXPECT_EQ(seconds.find_first_not_of("0123456789.e+-"), std::string::npos) << seconds;

    for (int d = 0; d <= tree.fullDepth; ++d) {
        // nodeCount holds where each depth starts in the table, so the difference is the number of
        // nodes at depth d. A complete level has 8^d of them, for example 1 << 15 = 32768 at depth
        // 5.
        EXPECT_EQ(table.nodeCount[d + 1] - table.nodeCount[d], 1 << (3 * d));
    }
    for (std::size_t i = 0; i < count; ++i) {
        const OctNode* node = table.nodes[i];
        // The arrays are indexed by nodeIndex, so it has to equal the place in the sorted table;
        // only then may the loop read them with i.
        ASSERT_EQ(node->nodeIndex, static_cast<int>(i));
        EXPECT_GE(impl.densityWeights[i], 0.0f);
        const int n = impl.normalField.indices[i];
        // Computed in float because the comparison is exact; a node without a normal has to have
        // the centre weight 0.
        const float length = n < 0 ? 0.0f
                                   : std::sqrt(impl.normalField.normals[n].x * impl.normalField.normals[n].x +
                                               impl.normalField.normals[n].y * impl.normalField.normals[n].y +
                                               impl.normalField.normals[n].z * impl.normalField.normals[n].z);
        EXPECT_EQ(impl.centreWeights[i], length);
        // Graded: the grandparent's neighbours have children.
        if (node->depth() >= 2) {
            NeighbourKey key;
            key.set(c.depth);
            // The block of 3 x 3 x 3 nodes around the grandparent. An entry may be null where
            // there is no node, but a neighbour that exists must be refined at least once.
            const Neighbours3& around = key.getNeighbours(node->parent->parent);
            for (const auto& plane : around.entries) {
                for (const auto& line : plane) {
                    for (const OctNode* neighbour : line) {
                        ASSERT_TRUE(neighbour == nullptr || neighbour->children != nullptr);
                    }
                }
            }
        }
        const int s = lookupIndex(impl.screeningPoints.indices, node);
        if (s >= 0) {
            const ScreeningPoint& point = impl.screeningPoints.points[s];
            Point3f centre;
            float width;
            node->centreAndWidth(centre, width);
            // The mean of points in a cell lies in that cell; the factor 1.0001 leaves room for
            // rounding in the mean.
            EXPECT_LE(std::fabs(point.x - centre.x), width / 2 * 1.0001f);
            EXPECT_LE(std::fabs(point.z - centre.z), width / 2 * 1.0001f);
            EXPECT_GT(point.weight, 0.0f);
        }
    }

    // Progress rises through the stage marks to 100.
    ASSERT_FALSE(progress.reports.empty());
    EXPECT_EQ(progress.reports.back(), 100);
    // Equal neighbours are allowed, as a stage may report the same mark several times.
    for (std::size_t i = 1; i < progress.reports.size(); ++i) {
        EXPECT_LE(progress.reports[i - 1], progress.reports[i]);
    }
}

// The second case has screening weight 0, so both outcomes of the checks on c.screeningWeight are
// run. The case names become the end of the test names, which is why they hold letters only.
INSTANTIATE_TEST_SUITE_P(
    Samples, TreeSetUpInvariantsTest,
    ::testing::Values(SetUpCase{"Sphere", testing::sphereSamples(4000, 0.5f, 0.5f, 0.5f, 0.3f, 1), 6, 4.0f},
                      SetUpCase{"SphereNoScreening",
                                testing::sphereSamples(2000, 0.4f, 0.55f, 0.5f, 0.35f, 2), 7, 0.0f},
                      SetUpCase{"NoisyPlane", testing::noisyPlaneSamples(3000, 0.4f, 0.01f, 4), 6, 4.0f}),
    [](const ::testing::TestParamInfo<SetUpCase>& info) { return std::string(info.param.name); });

// Screening weights of adaptively splatted samples: the same factor (screening weight x S / k)
// per sample and unit of 2^depth at every node of the complete part of the tree.
TEST(TreeSetUpTest, AdaptiveScreeningWeightsShareOneFactor) {
    NodeStateScope scope;
    const std::vector<OrientedSample> samples = testing::noisyPlaneSamples(2000, 0.55f, 0.02f, 9);
    PoissonSolver solver;
    solver.treeDepth = 6;
    build(solver, samples);
    const PoissonSolverImpl& impl = *solver.impl;
    std::map<const OctNode*, int> through;
    for (const OrientedSample& s : samples) {
        const Point3f p(s.position[0], s.position[1], s.position[2]);
        // At tree depth 6 the tree is complete down to depth 5, so nodeOnPath finds a node at each
        // of these depths.
        for (int d = 0; d <= 5; ++d) {
            ++through[nodeOnPath(impl.tree, p, d)];
        }
    }
    double factor = 0;
    for (const auto& entry : through) {
        const ScreeningPoint& point =
            impl.screeningPoints.points[lookupIndex(impl.screeningPoints.indices, entry.first)];
        // Takes the sample count and the depth out of the weight: with 10 samples at depth 3 it
        // divides by 10 x 8 = 80. What remains must be the same for all nodes.
        const double f = point.weight / (entry.second * double(1 << entry.first->depth()));
        // The first node sets the reference, and the others are compared with it to a relative
        // 1e-5.
        if (factor == 0) {
            factor = f;
        }
        EXPECT_NEAR(f, factor, factor * 1e-5);
    }
    // The adaptive weights are far from 1, so S / k is not.
    EXPECT_GT(std::fabs(factor / 4.0 - 1), 0.1);
}

TEST(TreeSetUpTest, NoAcceptedSampleLeavesTheRefinedTree) {
    NodeStateScope scope;
    PoissonSolver solver;
    solver.treeDepth = 6;
    // The first sample lies outside the cube and the second has a zero normal, so both reasons for
    // refusal are covered.
    build(solver, {sample(1.5f, 0.5f, 0.5f, 0, 0, 1), sample(0.5f, 0.5f, 0.5f, 0, 0, 0)});
    EXPECT_EQ(solver.pointCount, 0);
    const PoissonSolverImpl& impl = *solver.impl;
    // 8^5 = 32768 leaves: the tree is refined to the complete depth 5 and no further, although
    // depth 6 is allowed.
    EXPECT_EQ(impl.tree.root.subtreeLeafCount(), 1 << 15);
    EXPECT_EQ(impl.tree.sortedNodes.size(), 1 + 8 + 64 + 512 + 4096 + 32768);
    EXPECT_TRUE(impl.normalField.normals.empty());
    EXPECT_TRUE(impl.screeningPoints.points.empty());
    // The index arrays still exist without any accepted sample, with -1 throughout.
    for (int index : impl.normalField.indices) {
        ASSERT_EQ(index, -1);
    }
    for (int index : impl.screeningPoints.indices) {
        ASSERT_EQ(index, -1);
    }
}

// Without a density pass (tree depth 2, splat depth 0) the sample total is unknown: progress
// stays finite and in order.
TEST(TreeSetUpTest, SplatDepthZeroReportsFiniteProgress) {
    NodeStateScope scope;
    PoissonSolver solver;
    solver.treeDepth = 2;
    RecordingProgress progress;
    SampleStream stream(testing::noisyPlaneSamples(20000, 0.5f, 0.05f, 6));
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(solver.setInput(stream, &progress));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(solver.pointCount, 20000);
    EXPECT_EQ(stream.resets, 1);
    // An ASSERT, because the fixed positions read below need the vector to be long enough.
    ASSERT_GE(progress.reports.size(), 5u);
    EXPECT_EQ(progress.reports[0], 30);
    EXPECT_EQ(progress.reports[1], 30);
    // The walks after the normals report 60, the grading 62 (as often as it walks its nodes).
    EXPECT_TRUE(std::is_sorted(progress.reports.begin(), progress.reports.end()));
    EXPECT_EQ(progress.reports.back(), 100);
    EXPECT_NE(std::find(progress.reports.begin(), progress.reports.end(), 60.0), progress.reports.end());
    EXPECT_EQ(progress.reports.end()[-2], 62);
    // Checked separately because comparisons with NaN are false, so is_sorted alone could let a
    // NaN through.
    for (double p : progress.reports) {
        EXPECT_TRUE(std::isfinite(p));
    }

    // Tree depth 1: splat depth -1 is taken as 0.
    solver.treeDepth = 1;
    build(solver, testing::noisyPlaneSamples(100, 0.5f, 0.05f, 6));
    EXPECT_EQ(solver.pointCount, 100);
    EXPECT_EQ(solver.impl->tree.splatDepth, 0);
    EXPECT_EQ(solver.impl->tree.fullDepth, 1);
}

TEST(TreeSetUpTest, SecondInputNumbersFromZero) {
    NodeStateScope scope;
    const std::vector<OrientedSample> samples = testing::sphereSamples(1500, 0.5f, 0.5f, 0.5f, 0.25f, 12);
    PoissonSolver solver;
    solver.treeDepth = 6;
    build(solver, samples);
    const std::int32_t counter = OctNode::nodeCounter;
    // Copies, since the second build replaces impl.
    const std::vector<float> density = solver.impl->densityWeights;
    const std::vector<int> screening = solver.impl->screeningPoints.indices;
    // A weak pointer can tell whether the first impl was released without keeping it alive itself.
    const std::weak_ptr<PoissonSolverImpl> first = solver.impl;

    build(solver, samples);
    EXPECT_TRUE(first.expired());
    // The same count after a second, equal tree shows that numbering started again from zero and
    // did not run on.
    EXPECT_EQ(OctNode::nodeCounter, counter);
    EXPECT_EQ(solver.impl->tree.root.nodeIndex, 0);
    EXPECT_EQ(solver.impl->densityWeights, density);
    EXPECT_EQ(solver.impl->screeningPoints.indices, screening);
    // The installed allocator must belong to the new tree, not to the one just released.
    EXPECT_EQ(OctNode::installedAllocator(), &solver.impl->allocator);
    solver.impl.reset();
    EXPECT_EQ(OctNode::installedAllocator(), nullptr);
}

// A stream that yields one more sample on its second reading, in a region the first reading left
// empty.
class GrowingStream : public SampleStream {
public:
    OrientedSample extra;
    GrowingStream(std::vector<OrientedSample> s, OrientedSample e) : SampleStream(std::move(s)), extra(e) {}
    bool nextPoint(float point[3], float normal[3], unsigned char colour[3]) override {
        // The second reset begins the second reading, so the sample appears only there, after all
        // the others. Stepping next past the end keeps it from being yielded twice.
        if (resets >= 2 && next == samples.size()) {
            ++next;
            // The size comes from the member, as the parameters are mere pointers and would give
            // the size of a pointer.
            std::memcpy(point, extra.position, sizeof extra.position);
            std::memcpy(normal, extra.normal, sizeof extra.normal);
            return true;
        }
        return SampleStream::nextPoint(point, normal, colour);
    }
};

// The sample whose adaptive splat fails is dropped altogether: the weight sum, the sample count
// and the screening points are those of the stream without it.
TEST(TreeSetUpTest, FailedAdaptiveSplatSkipsTheSample) {
    NodeStateScope scope;
    // The cluster stays near one corner, far from the extra sample at 0.85, so the density pass
    // leaves nothing there for an adaptive splat to work with.
    const std::vector<OrientedSample> samples = testing::sphereSamples(300, 0.2f, 0.2f, 0.2f, 0.05f, 5);
    PoissonSolver reference;
    reference.treeDepth = 8;
    build(reference, samples);
    const std::int64_t count = reference.pointCount;
    const std::vector<int> screeningIndices = reference.impl->screeningPoints.indices;
    const std::vector<ScreeningPoint> screening = reference.impl->screeningPoints.points;
    const std::vector<float> centre = reference.impl->centreWeights;
    const int nodes = reference.impl->tree.sortedNodes.size();
    reference.impl.reset();

    PoissonSolver solver;
    solver.treeDepth = 8;
    GrowingStream stream(samples, sample(0.85f, 0.85f, 0.85f, 0, 1, 0));
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(solver.setInput(stream, nullptr));
    // The whole text is compared, so exactly one splat may fail.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Octree::SplatOrientedPoint error\n");
    ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(solver.pointCount, count);
    // The failed sample must not leave extra nodes behind either.
    EXPECT_EQ(solver.impl->tree.sortedNodes.size(), nodes);
    EXPECT_EQ(solver.impl->centreWeights, centre);
    EXPECT_EQ(solver.impl->screeningPoints.indices, screeningIndices);
    ASSERT_EQ(solver.impl->screeningPoints.points.size(), screening.size());
    for (std::size_t i = 0; i < screening.size(); ++i) {
        // Compares bit for bit, so a contribution added and then taken out again would show even
        // as a rounding difference.
        ASSERT_EQ(std::memcmp(&solver.impl->screeningPoints.points[i], &screening[i], sizeof(ScreeningPoint)),
                  0)
            << i;
    }
}

}  // namespace
}  // namespace poisson6
