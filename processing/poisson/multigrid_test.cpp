#include "processing/poisson/multigrid.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "processing/poisson/octree.h"
#include "processing/poisson/system_test_util.h"

namespace poisson6 {
namespace {

using testing::NodeStateScope;

class RecordingProgress : public Progress {
public:
    std::vector<double> reports;
    void report(double percent) override { reports.push_back(percent); }
};

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Every slice's matrix is built once, in the step that relaxes it first, and lives in its ring
// entry through its last sweep; every slice gets exactly `sweeps` sweeps.
TEST(SlicePipelineTest, ScheduleBuildsOnceAndSweepsEachSliceEvenly) {
    struct Case {
        int slices, sweeps, ring;
    };
    for (const Case& c : {Case{2, 8, 2}, Case{1, 8, 1}, Case{5, 3, 5}, Case{64, 8, 15}, Case{1024, 8, 15},
                          Case{16, 1, 1}, Case{3, 2, 3}}) {
        ASSERT_EQ(sliceRingSize(c.slices, c.sweeps), c.ring);
        std::vector<int> ring(static_cast<std::size_t>(c.ring), -1);
        std::vector<int> builds(static_cast<std::size_t>(c.slices), 0);
        std::vector<int> sweeps(static_cast<std::size_t>(c.slices), 0);
        int step = 0;
        int lastStep = 0;
        int totalSteps = 0;
        int builtThisStep = -1;
        runSlicePipeline(
            c.slices, c.sweeps,
            [&](int s) {
                ++builds[static_cast<std::size_t>(s)];
                ring[static_cast<std::size_t>(s % c.ring)] = s;
                builtThisStep = s;
                EXPECT_EQ(sweeps[static_cast<std::size_t>(s)], 0);
            },
            [&](int s) {
                EXPECT_EQ(ring[static_cast<std::size_t>(s % c.ring)], s) << c.slices << " slice " << s;
                if (sweeps[static_cast<std::size_t>(s)]++ == 0) {
                    EXPECT_EQ(builtThisStep, s);
                }
            },
            [&](int done, int total) {
                EXPECT_EQ(done, lastStep + 1);
                lastStep = done;
                totalSteps = total;
                ++step;
                builtThisStep = -1;
            });
        EXPECT_EQ(step, c.slices + 2 * c.sweeps - 2) << c.slices << " " << c.sweeps;
        EXPECT_EQ(totalSteps, step);
        for (int s = 0; s < c.slices; ++s) {
            EXPECT_EQ(builds[static_cast<std::size_t>(s)], 1);
            EXPECT_EQ(sweeps[static_cast<std::size_t>(s)], c.sweeps) << c.slices << " slice " << s;
        }
    }
}

// The parallel schedule on teams of several sizes: each relaxation finds the coupled slices (two
// above and two below) swept exactly as the serial schedule leaves them, a matrix entry is reused
// only after its last slice's final sweep, and each step is reported once, in order, on the
// calling thread after all its work.
TEST(SlicePipelineTest, ParallelScheduleKeepsTheSerialInputs) {
    struct Case {
        int slices, sweeps, ring, team;
    };
    for (const Case& c : {Case{64, 8, 15, 4}, Case{64, 8, sliceRingSize(64, 8, 4), 4}, Case{5, 3, 5, 3},
                          Case{2, 8, 2, 8}, Case{1, 8, 1, 4}, Case{40, 1, 1, 3}, Case{30, 2, 3, 8},
                          Case{100, 8, sliceRingSize(100, 8, 3), 3}}) {
        const int slices = c.slices;
        std::vector<std::atomic<int>> version(static_cast<std::size_t>(slices));
        std::vector<std::atomic<int>> built(static_cast<std::size_t>(slices));
        std::vector<std::atomic<int>> ring(static_cast<std::size_t>(c.ring));
        for (std::atomic<int>& r : ring) {
            r = -1;
        }
        std::atomic<int> faults{0};
        std::atomic<int> badThreads{0};
        const auto at = [](int s) { return static_cast<std::size_t>(s); };
        const auto spin = [](int s) {
            volatile double v = 0;
            for (int i = 0; i < 200 * (s % 7 + 1); ++i) {
                v = v + i;
            }
        };
        const std::thread::id caller = std::this_thread::get_id();
        int lastStep = 0;
        runSlicePipelineParallel(
            slices, c.sweeps, c.ring, c.team,
            [&](int s, int thread) {
                badThreads += thread < 0 || thread >= std::max(c.team, 1) ? 1 : 0;
                const int previous = ring[at(s % c.ring)].exchange(s);
                faults += previous >= 0 && version[at(previous)] != c.sweeps ? 1 : 0;
                faults += built[at(s)]++ != 0 ? 1 : 0;
                spin(s);
            },
            [&](int s, int thread) {
                badThreads += thread < 0 || thread >= std::max(c.team, 1) ? 1 : 0;
                const int v = version[at(s)];
                faults += built[at(s)] != 1 || ring[at(s % c.ring)] != s ? 1 : 0;
                for (int o = 1; o <= 2; ++o) {
                    faults += s + o < slices && version[at(s + o)] != v + 1 ? 1 : 0;
                    faults += s - o >= 0 && version[at(s - o)] != v ? 1 : 0;
                }
                spin(s);
                version[at(s)] = v + 1;
            },
            [&](int step, int total) {
                EXPECT_EQ(std::this_thread::get_id(), caller);
                EXPECT_EQ(step, lastStep + 1);
                EXPECT_EQ(total, slices + 2 * c.sweeps - 2);
                lastStep = step;
                // Step t builds slice slices - t and sweeps slice slices - t + 2k for the k-th time.
                for (int s = 0; s < slices; ++s) {
                    const int from = slices - s;
                    const int due = step < from ? 0 : std::min(c.sweeps, (step - from) / 2 + 1);
                    faults += version[at(s)] < due || (step >= from && built[at(s)] != 1) ? 1 : 0;
                }
            });
        EXPECT_EQ(faults.load(), 0) << slices << " slices, " << c.sweeps << " sweeps, team " << c.team;
        EXPECT_EQ(badThreads.load(), 0);
        EXPECT_EQ(lastStep, slices + 2 * c.sweeps - 2);
        for (int s = 0; s < slices; ++s) {
            EXPECT_EQ(version[at(s)], c.sweeps);
            EXPECT_EQ(built[at(s)], 1);
        }
    }
}

// A failing build or progress sink stops the team and reaches the caller as it was thrown.
TEST(SlicePipelineTest, ParallelScheduleRaisesTheFirstFailure) {
    std::atomic<int> relaxed{0};
    const auto none = [](int, int) {};
    try {
        runSlicePipelineParallel(
            64, 8, sliceRingSize(64, 8, 4), 4,
            [](int s, int) {
                if (s == 40) {
                    throw std::runtime_error("no room for slice 40");
                }
            },
            [&](int, int) { ++relaxed; }, none);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "no room for slice 40");
    }
    // Slices below 40 cannot have been swept.
    EXPECT_LT(relaxed.load(), 24 * 8);
    struct Cancelled {};
    int steps = 0;
    EXPECT_THROW(runSlicePipelineParallel(32, 8, sliceRingSize(32, 8, 3), 3, none, none,
                                          [&](int step, int) {
                                              steps = step;
                                              if (step == 5) {
                                                  throw Cancelled();
                                              }
                                          }),
                 Cancelled);
    EXPECT_EQ(steps, 5);
}

// One slow slice holds up every step: the calling thread, waiting for it, hears the caller every
// so often, and what that throws stops the team. Here the other thread's first task waits until the
// caller was heard three times, or five when the fifth throws as a cancel would (the calling
// thread's own first build waits until that task began, so the two really overlap).
TEST(SlicePipelineTest, TheCallingThreadIsHeardWhileItWaitsForASlowSlice) {
    struct Events {
        std::mutex mutex;
        std::condition_variable changed;
        int heard = 0;
        bool otherBegan = false;
        // Waits for what `ready` says, failing by name after a generous bound.
        void await(std::unique_lock<std::mutex>& lock, const char* what, const std::function<bool()>& ready) {
            if (!changed.wait_for(lock, std::chrono::seconds(60), ready)) {
                ADD_FAILURE() << "waited 60 s for " << what;
            }
        }
    };
    for (const bool cancel : {false, true}) {
        Events events;
        bool callerWaited = false, otherWaited = false;
        const auto work = [&](int, int thread) {
            std::unique_lock<std::mutex> lock(events.mutex);
            if (thread != 0 && !otherWaited) {
                otherWaited = true;
                events.otherBegan = true;
                events.changed.notify_all();
                const int times = cancel ? 5 : 3;
                events.await(lock, "the caller to be heard", [&] { return events.heard >= times; });
            } else if (thread == 0 && !callerWaited) {
                callerWaited = true;
                events.await(lock, "the other thread's first task", [&] { return events.otherBegan; });
            }
        };
        struct Cancelled {};
        int steps = 0;
        const auto run = [&] {
            runSlicePipelineParallel(
                16, 2, sliceRingSize(16, 2, 2), 2, work, work, [&](int step, int) { steps = step; },
                [&] {
                    const std::lock_guard<std::mutex> lock(events.mutex);
                    ++events.heard;
                    events.changed.notify_all();
                    if (cancel && events.heard == 5) {
                        throw Cancelled();
                    }
                });
        };
        if (cancel) {
            EXPECT_THROW(run(), Cancelled);
            EXPECT_EQ(events.heard, 5);
        } else {
            run();
            EXPECT_GE(events.heard, 3);
            EXPECT_EQ(steps, 16 + 2 * 2 - 2);
        }
    }
}

// At every depth, every slice's matrix is built once and the slice relaxed eight times from its
// matrix in the ring; a plane of samples leaves the deep slices away from it empty,
// and those build and relax nothing. The depth's set-up reports before the steps do.
TEST(RelaxDepthTest, TracedRelaxation) {
    NodeStateScope scope;
    PoissonSolver solver;
    solver.treeDepth = 7;
    testing::buildSolverTree(solver, testing::noisyPlaneSamples(3000, 0.3f, 0.002f, 5));
    PoissonSolverImpl& impl = *solver.impl;
    Octree& tree = impl.tree;
    tree.threads = 3;
    std::vector<DepthIntegralTable> tables;
    buildIntegralTables(tree.basis, tables);
    std::vector<float> constraints;
    tree.computeDivergenceConstraints(impl.normalField, constraints);
    std::vector<float> solution(constraints.size(), 0.0f);
    std::vector<float> coarse(static_cast<std::size_t>(tree.sortedNodes.nodeCount[tree.deepestDepth()]),
                              0.0f);

    ASSERT_EQ(tree.deepestDepth(), 7);
    for (int d = 1; d <= 7; ++d) {
        SliceRelaxationTrace trace;
        RecordingProgress progress;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(tree.relaxDepth(impl.screeningPoints, d, tables, solution, constraints, coarse, 8,
                                  &progress, &trace),
                  8);
        EXPECT_EQ(linesOf(::testing::internal::GetCapturedStdout()).size(), 1u);
        const int slices = 1 << d;
        EXPECT_EQ(trace.steps, slices + 14);  // 16 steps with a ring of 2 at depth 1
        // Three threads keep three matrices more than one thread, so that their tasks can drift apart.
        EXPECT_EQ(trace.ringSize, std::min(18, slices));
        EXPECT_EQ(trace.staleMatrices, 0);
        // Each step once, after the set-up's reports at 0 (a span of nodes at a time): the coarser
        // solution prolonged over depth d - 1 (from depth 2), then evaluated at depth d's
        // screening points.
        const auto steps = std::find_if(progress.reports.begin(), progress.reports.end(),
                                        [](double value) { return value > 0; });
        ASSERT_EQ(progress.reports.end() - steps, slices + 14);
        EXPECT_EQ(progress.reports.back(), 100.0);
        const std::int64_t span = PassProgress::span(tree.threads);
        const auto spans = [&](int depth) { return (tree.nodesOfDepth(depth) + span - 1) / span; };
        EXPECT_GE(steps - progress.reports.begin(), (d >= 2 ? spans(d - 1) : 0) + spans(d)) << d;
        int empty = 0;
        for (int s = 0; s < slices; ++s) {
            int first, end;
            tree.sortedNodes.sliceRange(d, s, d, first, end);
            EXPECT_EQ(trace.builds[static_cast<std::size_t>(s)], 1);
            EXPECT_EQ(trace.sweeps[static_cast<std::size_t>(s)], 8);
            EXPECT_EQ(trace.rowsBuilt[static_cast<std::size_t>(s)], end - first);
            EXPECT_EQ(trace.rowsRelaxed[static_cast<std::size_t>(s)], 8 * (end - first));
            empty += end == first ? 1 : 0;
        }
        if (d == 7) {
            EXPECT_GT(empty, 50);
        }
    }
}

// A cancel in a depth's relaxation hands its slice matrices to the tree's releaser, at one
// thread and several, so that their free does not hold the cancel; a depth that ends hands none.
TEST(RelaxDepthTest, ACancelHandsTheSliceMatricesToTheReleaser) {
    NodeStateScope scope;
    PoissonSolver solver;
    solver.treeDepth = 6;
    testing::buildSolverTree(solver, testing::centredSphere(3000, 0.3f, 3));
    PoissonSolverImpl& impl = *solver.impl;
    Octree& tree = impl.tree;
    std::vector<DepthIntegralTable> tables;
    buildIntegralTables(tree.basis, tables);
    std::vector<float> constraints;
    tree.computeDivergenceConstraints(impl.normalField, constraints);
    struct Cancelled {};
    // Throws at the first step past a third of the depth, with slices built and not yet freed.
    class CancelInTheSteps : public Progress {
    public:
        bool cancel = true;
        void report(double percent) override {
            if (cancel && percent > 30) {
                throw Cancelled();
            }
        }
    };
    const int d = tree.deepestDepth();
    for (const int threads : {1, 3}) {
        for (const bool cancel : {true, false}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, " + (cancel ? "cancelled" : "whole"));
            tree.threads = threads;
            std::vector<std::function<void()>> jobs;
            tree.asideReleaser = [&jobs](std::function<void()> job) { jobs.push_back(std::move(job)); };
            std::vector<float> solution(constraints.size(), 0.0f), lowered = constraints;
            std::vector<float> coarse(static_cast<std::size_t>(tree.sortedNodes.nodeCount[d]), 0.0f);
            CancelInTheSteps progress;
            progress.cancel = cancel;
            ::testing::internal::CaptureStdout();
            if (cancel) {
                EXPECT_THROW(
                    tree.relaxDepth(impl.screeningPoints, d, tables, solution, lowered, coarse, 8, &progress),
                    Cancelled);
            } else {
                tree.relaxDepth(impl.screeningPoints, d, tables, solution, lowered, coarse, 8, &progress);
            }
            ::testing::internal::GetCapturedStdout();
            ASSERT_EQ(jobs.size(), cancel ? 1u : 0u);
            if (cancel) {
                std::thread(jobs[0]).join();
            }
        }
    }
    tree.asideReleaser = nullptr;
}

// The cascade's lines: one "Depth[d/D]: n" per depth and one timing line per depth, whose
// evaluated time is 0 without screening.
TEST(MultigridTest, LinesPerDepthWithoutScreening) {
    NodeStateScope scope;
    PoissonSolver solver;
    solver.treeDepth = 6;
    solver.screeningWeight = 0;
    testing::buildSolverTree(solver, testing::centredSphere(2000, 0.3f, 3));
    PoissonSolverImpl& impl = *solver.impl;
    Octree& tree = impl.tree;
    ASSERT_FALSE(tree.constrainValues);
    std::vector<float> constraints, solution;
    tree.computeDivergenceConstraints(impl.normalField, constraints);
    ::testing::internal::CaptureStdout();
    tree.solveMultigrid(impl.screeningPoints, constraints, solution, 8, nullptr);
    const std::vector<std::string> lines = linesOf(::testing::internal::GetCapturedStdout());
    const int levels = tree.sortedNodes.levels;
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(2 * levels));
    for (int d = 0; d < levels; ++d) {
        const int count = tree.sortedNodes.nodeCount[d + 1] - tree.sortedNodes.nodeCount[d];
        EXPECT_EQ(
            lines[static_cast<std::size_t>(2 * d)],
            "Depth[" + std::to_string(d) + "/" + std::to_string(levels - 1) + "]: " + std::to_string(count));
        EXPECT_EQ(lines[static_cast<std::size_t>(2 * d + 1)].rfind("\tEvaluated / Got / Solved in: 0 / ", 0),
                  0u)
            << lines[static_cast<std::size_t>(2 * d + 1)];
    }
}

// The whole solve on sampled spheres: the same bits at 1, 3 and 8 threads and with or without a
// progress sink, progress that never goes back, and an implicit function below its iso-value at
// points two finest cells inside the sphere and above it two cells outside.
class SphereSolveTest : public ::testing::TestWithParam<int> {};

TEST_P(SphereSolveTest, ReproducibleSolveSeparatesInsideFromOutside) {
    const int depth = GetParam();
    NodeStateScope scope;
    PoissonSolver solver;
    solver.treeDepth = depth;
    const float radius = 0.3f;
    const Point3f centre(0.503f, 0.497f, 0.5011f);
    testing::buildSolverTree(solver, testing::centredSphere(depth == 6 ? 6000 : 12000, radius, 99));
    PoissonSolverImpl& impl = *solver.impl;
    Octree& tree = impl.tree;

    std::vector<float> constraints, constraintsOne;
    tree.threads = 8;
    tree.computeDivergenceConstraints(impl.normalField, constraints);
    tree.threads = 1;
    tree.computeDivergenceConstraints(impl.normalField, constraintsOne);
    ASSERT_TRUE(testing::sameBits(constraints, constraintsOne));

    // Eight threads with progress in 10..75; one thread without a sink.
    const ScreeningPoints screening = impl.screeningPoints;
    const std::vector<float> constraintsBefore = constraints;
    std::vector<float> solution, solutionOne;
    RecordingProgress progress;
    ProgressAdaptor range(&progress, 10, 75);
    tree.threads = 8;
    ::testing::internal::CaptureStdout();
    tree.solveMultigrid(impl.screeningPoints, constraints, solution, 8, &range);
    const std::vector<std::string> lines = linesOf(::testing::internal::GetCapturedStdout());
    tree.threads = 1;
    impl.screeningPoints = screening;
    ::testing::internal::CaptureStdout();
    tree.solveMultigrid(impl.screeningPoints, constraintsOne, solutionOne, 8, nullptr);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(testing::sameBits(solution, solutionOne));
    ASSERT_TRUE(testing::sameBits(constraints, constraintsOne));
    // Three threads split the slices' tasks otherwise again.
    std::vector<float> constraintsThree = constraintsBefore, solutionThree;
    tree.threads = 3;
    impl.screeningPoints = screening;
    ::testing::internal::CaptureStdout();
    tree.solveMultigrid(impl.screeningPoints, constraintsThree, solutionThree, 8, nullptr);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(testing::sameBits(solution, solutionThree));
    ASSERT_TRUE(testing::sameBits(constraints, constraintsThree));
    // The solution's bits as recorded before the solver's loops were merged into larger regions (the
    // sphere's points made with the program's own sine and cosine since).
    EXPECT_EQ(testing::bitsDigest(solution), depth == 6 ? 10227459049079919207ull : 17902538087578877099ull);

    int depthLines = 0;
    for (const std::string& line : lines) {
        depthLines += line.rfind("Depth[", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(depthLines, tree.sortedNodes.levels);
    ASSERT_FALSE(progress.reports.empty());
    for (std::size_t i = 0; i < progress.reports.size(); ++i) {
        EXPECT_GE(progress.reports[i], 10.0);
        EXPECT_LE(progress.reports[i], 75.0);
        if (i > 0) {
            EXPECT_GE(progress.reports[i], progress.reports[i - 1]) << i;
        }
    }
    EXPECT_NEAR(progress.reports.back(), 75.0, 1e-9);

    const float iso = tree.averageIsoValue(solution, impl.centreWeights);
    tree.threads = 8;
    EXPECT_EQ(tree.averageIsoValue(solution, impl.centreWeights), iso);

    const testing::NodeLookup lookup(tree);
    std::mt19937 random(7);
    std::normal_distribution<double> gaussian(0, 1);
    const double cell = 1.0 / (1 << tree.deepestDepth());
    int right = 0;
    const int probes = 400;
    for (int i = 0; i < probes; ++i) {
        double direction[3] = {gaussian(random), gaussian(random), gaussian(random)};
        const double length = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] +
                                        direction[2] * direction[2]);
        const double c[3] = {centre.x, centre.y, centre.z};
        double inside[3], outside[3];
        for (int a = 0; a < 3; ++a) {
            inside[a] = c[a] + (radius - 2 * cell) * direction[a] / length;
            outside[a] = c[a] + (radius + 2 * cell) * direction[a] / length;
        }
        const double in =
            testing::bruteForceValue(tree, lookup, solution.data(), inside, tree.deepestDepth());
        const double out =
            testing::bruteForceValue(tree, lookup, solution.data(), outside, tree.deepestDepth());
        // The normals point outwards; the function lies below the iso-value inside.
        right += (in < iso ? 1 : 0) + (out > iso ? 1 : 0);
    }
    EXPECT_GE(right, 0.99 * 2 * probes) << "iso-value " << iso;
}

INSTANTIATE_TEST_SUITE_P(Depths, SphereSolveTest, ::testing::Values(6, 7));

}  // namespace
}  // namespace poisson6
