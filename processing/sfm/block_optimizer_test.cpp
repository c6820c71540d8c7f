#include "processing/sfm/block_optimizer.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "numerics/levenberg_marquardt.h"
#include "processing/sfm/synthetic_block.h"

namespace SFM {
namespace {

using synthetic::exactArc;
using synthetic::reprojectionRms;
using synthetic::SceneOptions;

// The exact arc of the given size at the truth (without directions when no station is shared),
// moved a few pixels off it by the seed.
CameraBlock arcBlock(int cameras, int points, int markers, bool sharedStation, std::uint64_t seed,
                     void (*setUp)(CameraBlock&) = nullptr) {
    SceneOptions o = exactArc();
    o.cameras = cameras;
    o.points = points;
    o.markers = markers;
    o.sharedStation = sharedStation;
    CameraBlock block = synthetic::makeBlock(synthetic::makeScene(o), synthetic::Poses::Truth);
    if (setUp)
        setUp(block);
    synthetic::perturb(block, synthetic::fewPixelsOff(), seed);
    return block;
}

double distance(const double* a, const double* b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

bool sameBits(const double* a, const double* b, int n) {
    return std::memcmp(a, b, n * sizeof(double)) == 0;
}

BlockOptimizerOptions quiet(int iterations) {
    BlockOptimizerOptions options;
    options.verbosity = 0;
    options.iterations = iterations;
    options.tolerance = 0.0;
    return options;
}

// The sizes of the reduced blocks, in block order.
std::vector<std::uint64_t> reducedSizes(BlockOptimizer& optimizer) {
    std::vector<std::uint64_t> sizes;
    for (std::uint64_t b = 0; b < optimizer.reducedBlockCount(); ++b)
        sizes.push_back(optimizer.blockSize(b));
    return sizes;
}

struct LastProgress final : Progress {
    void progress(double percent) override {
        last = percent;
        ++calls;
    }
    void status(const char*) override {}
    double last = -1.0;
    int calls = 0;
};

TEST(BlockOptimizer, RecoversAPerturbedBlock) {
    synthetic::Scene scene = synthetic::makeScene(exactArc());
    // Camera 0 sees the first direction too, from another station: no view of the line.
    scene.observations.push_back({0, static_cast<std::uint32_t>(exactArc().points), 3.0, -3.0});
    CameraBlock block = synthetic::makeBlock(scene, synthetic::Poses::Truth);
    // Block units are half the world's: the bar's world length halves, its weight doubles.
    block.transform.scaleSet = true;
    block.transform.storedScale = 2.0;
    const double trueLength = distance(block.markers[0].position, block.markers[1].position);
    BlockScalebar bar;
    bar.end0 = 0;
    bar.end1 = 1;
    bar.distance = 2.0 * trueLength;
    bar.weight = 1.0;
    block.scalebars.push_back(bar);

    synthetic::perturb(block, synthetic::fewPixelsOff(), 3);
    block.points[0].flags |= kBlockFixed;
    block.points[1].flags = 0;
    const BlockPoint fixedPoint = block.points[0], invalidPoint = block.points[1];
    ASSERT_GT(reprojectionRms(block), 0.01);

    BlockOptimizer optimizer(block);
    LastProgress progress;
    // Two threads run the parallel loops without crowding a machine that runs tests side by side.
    const int threads = omp_get_max_threads();
    omp_set_num_threads(2);
    const bool solved = optimizer.run(quiet(30), &progress);
    omp_set_num_threads(threads);
    ASSERT_TRUE(solved);
    EXPECT_LT(reprojectionRms(block), 1e-6);
    EXPECT_NEAR(distance(block.markers[0].position, block.markers[1].position), trueLength, 1e-7);
    EXPECT_EQ(progress.last, 100.0);

    // 498 tie points and 20 lines; the sensor, 8 of 9 stations, 9 of 10 cameras, 3 markers.
    EXPECT_EQ(optimizer.pointBlockCount(), 518u);
    EXPECT_EQ(optimizer.reducedBlockCount(), 21u);
    EXPECT_TRUE(sameBits(block.points[0].position, fixedPoint.position, 3));
    EXPECT_TRUE(sameBits(block.points[1].position, invalidPoint.position, 3));
    for (const BlockCamera& c : block.cameras) {
        const double* R = c.rotation;
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                EXPECT_NEAR(R[3 * a] * R[3 * b] + R[3 * a + 1] * R[3 * b + 1] + R[3 * a + 2] * R[3 * b + 2],
                            a == b ? 1.0 : 0.0, 1e-13);
    }
    const double origin[3] = {0, 0, 0};
    for (const BlockLine& l : block.lines)
        EXPECT_NEAR(distance(l.direction, origin), 1.0, 1e-15);
}

// An arc of eight cameras, each with its own strongly distorted lens started with a focal length
// 30 % too short and k1 far off, points near the arc's centre moved a unit off and twenty far
// points seen by every camera: the first Gauss-Newton step throws the far points out to the
// bound of their coordinates (a plain run of line searches stalls there, far above the
// minimum).
CameraBlock stallingBlock() {
    SceneOptions o;
    o.layout = synthetic::Layout::Arc;
    o.cameras = 8;
    o.points = 60;
    o.radius = 10;
    o.arcFrom = -0.3;
    o.arcTo = 0.3;
    o.sharedStation = false;
    o.wrongShare = 0.0;
    o.noise = 0.3;
    o.minViews = 2;
    o.lens = synthetic::frameLens(640, 480, 500.0, -0.4, 0.0);
    o.seed = 5;
    synthetic::Scene scene = synthetic::makeScene(o);
    const int far = 20;
    const std::uint32_t first =
        synthetic::addRandomPoints(scene, far, vector3d(-20, -15, 100), vector3d(20, 15, 300), 9);
    std::vector<std::uint32_t> all;
    for (std::uint32_t c = 0; c < scene.cameras.size(); ++c)
        all.push_back(c);
    for (int i = 0; i < far; ++i)
        scene.observe(first + static_cast<std::uint32_t>(i), all);
    CameraBlock block = synthetic::makeBlock(scene, synthetic::Poses::Truth);
    synthetic::StartError e;
    e.focal = -0.3;
    e.k1 = 0.3;
    e.position = 0.05;
    e.rotation = 0.01;
    e.point = 1.0;
    synthetic::perturb(block, e, 7);
    block.sensors.resize(block.cameras.size(), block.sensors[0]);
    for (std::size_t c = 0; c < block.cameras.size(); ++c) {
        block.cameras[c].sensor = static_cast<std::uint32_t>(c);
        block.sensors[c].key = static_cast<std::uint32_t>(c);
        Calibration& k = block.sensors[c].calibration;
        k.fx *= 1.0 + 0.05 * (static_cast<int>(c % 3) - 1);
        k.fy = k.fx;
    }
    return block;
}

// The block optimiser's own terms minimised by the dense Levenberg-Marquardt of numerics: the
// parameters are the increments from the start, applied in one step to a fresh copy of it.
// Residuals and Jacobians come from the problem at start + x (the Jacobian in the increments
// there, which differ from the ones from the start only in how rotations compose: the same
// stationary points).
struct DenseReference {
    CameraBlock start;

    template <class Visit>
    void evaluate(const double* x, Visit visit) const {
        CameraBlock block = start;
        BlockOptimizer problem(block);
        BlockOptimizerOptions none;
        none.verbosity = 0;
        none.iterations = 0;
        problem.run(none, nullptr);
        if (x != nullptr)
            problem.applyStep(x);
        std::vector<std::uint64_t> ids, blocks;
        std::vector<std::uint64_t> offsets(1, 0);
        for (std::uint64_t b = 0; b < problem.reducedBlockCount() + problem.pointBlockCount(); ++b)
            offsets.push_back(offsets.back() + problem.blockSize(b));
        double r[8], J[8 * 32];
        std::uint64_t row = 0;
        const auto term = [&](std::uint64_t m) {
            std::vector<std::pair<std::uint64_t, std::uint64_t>> columns;  // (parameter, count)
            for (std::uint64_t b : blocks)
                columns.emplace_back(offsets[b], offsets[b + 1] - offsets[b]);
            visit(row, m, r, J, columns);
            row += m;
        };
        problem.listConstraints(ids);
        for (std::uint64_t id : std::vector<std::uint64_t>(ids)) {
            problem.constraintBlocks(id, blocks);
            problem.evaluateConstraint(id, nullptr, r, J);
            term(problem.constraintSize(id));
        }
        for (std::uint64_t p = 0; p < problem.pointBlockCount(); ++p) {
            problem.listObservations(p, ids);
            for (std::uint64_t id : ids) {
                problem.observationBlocks(p, id, blocks);
                problem.evaluateObservation(p, id, nullptr, r, J);
                term(problem.observationSize(p, id));
            }
        }
    }

    static int residuals(const LmProblem* lp, const double* x, double* out) {
        // The problem hands out −r: the model values whose targets are 0.
        static_cast<const DenseReference*>(lp->userData)
            ->evaluate(x, [&](std::uint64_t row, std::uint64_t m, const double* r, const double*,
                              const auto&) { std::copy(r, r + m, out + row); });
        return 0;
    }

    static int jacobian(const LmProblem* lp, const double* x, double* out) {
        const std::uint64_t n = lp->parameterCount;
        std::fill(out, out + lp->residualCount * n, 0.0);
        static_cast<const DenseReference*>(lp->userData)
            ->evaluate(x, [&](std::uint64_t row, std::uint64_t m, const double*, const double* J,
                              const auto& columns) {
                std::uint64_t column = 0;
                for (const auto& [first, count] : columns)
                    for (std::uint64_t k = 0; k < count; ++k, ++column)
                        for (std::uint64_t i = 0; i < m; ++i)
                            out[(row + i) * n + first + k] = -J[column * m + i];
            });
        return 0;
    }

    // The least error ½·Σr² the dense optimiser reaches from the start.
    double minimum() {
        std::uint64_t parameters = 0, rows = 0;
        evaluate(nullptr,
                 [&](std::uint64_t, std::uint64_t m, const double*, const double*, const auto& columns) {
                     rows += m;
                     for (const auto& [first, count] : columns)
                         parameters = std::max(parameters, first + count);
                 });
        std::vector<double> x(parameters, 0.0);
        LmProblem lp{};
        lp.parameterCount = parameters;
        lp.residualCount = rows;
        lp.residualMajorJacobian = 1;
        lp.parameters = x.data();
        lp.residualFunction = residuals;
        lp.jacobianFunction = jacobian;
        lp.userData = this;
        lp.tolerance = 1e-10;
        lp.maxIterations = 400;
        EXPECT_EQ(levenbergMarquardt(&lp), 0);
        double sum = 0.0;
        evaluate(x.data(), [&](std::uint64_t, std::uint64_t m, const double* r, const double*, const auto&) {
            for (std::uint64_t i = 0; i < m; ++i)
                sum += r[i] * r[i];
        });
        return 0.5 * sum;
    }
};

TEST(BlockOptimizer, ConvergesWhereTheLineSearchStalls) {
    CameraBlock block = stallingBlock();
    DenseReference reference{block};
    const double least = reference.minimum();

    BlockOptimizer optimizer(block);
    BlockOptimizerOptions options = quiet(100);
    options.verbosity = 2;
    options.tolerance = 1e-12;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(optimizer.run(options, nullptr));
    const std::string log = testing::internal::GetCapturedStdout();
    // The run left the line search on the way.
    EXPECT_NE(log.find("LM refused"), std::string::npos);
    EXPECT_NEAR(optimizer.totalError(nullptr), least, 1e-6 * least);
}

// The solver's sums are formed in an order of their own: one thread and eight give the same bits
// on a block large enough that the loops over point errors split (some thousand points), started
// far enough off that the damping comes into play.
TEST(BlockOptimizer, SameBitsAtAnyThreadCount) {
    SceneOptions o;
    o.layout = synthetic::Layout::Grid;
    o.cameras = 30;
    o.points = 3000;
    o.noise = 0.5;
    o.wrongShare = 0.0;
    o.lens = synthetic::frameLens(1000, 750, 800.0, -0.05, 0.01);
    o.sharedStation = false;
    o.spacing = 1.0;
    o.height = 2.0;
    o.minViews = 2;
    o.seed = 21;
    const CameraBlock start = [&] {
        CameraBlock block = synthetic::makeBlock(synthetic::makeScene(o), synthetic::Poses::Truth);
        synthetic::StartError e;
        e.focal = -0.1;
        e.k1 = 0.05;
        e.position = 0.05;
        e.rotation = 0.01;
        e.point = 0.1;
        synthetic::perturb(block, e, 21);
        return block;
    }();
    const int threads = omp_get_max_threads();
    std::vector<CameraBlock> results;
    std::vector<double> errors;
    for (int n : {1, 8}) {
        omp_set_num_threads(n);
        results.push_back(start);
        BlockOptimizer optimizer(results.back());
        EXPECT_TRUE(optimizer.run(quiet(12), nullptr));
        errors.push_back(optimizer.totalError(nullptr));
    }
    omp_set_num_threads(threads);
    EXPECT_TRUE(sameBits(&errors[0], &errors[1], 1)) << errors[0] - errors[1];
    const CameraBlock &a = results[0], &b = results[1];
    ASSERT_GT(synthetic::reprojectionRms(start), 2.0 * synthetic::reprojectionRms(a));
    for (std::size_t i = 0; i < a.points.size(); ++i)
        ASSERT_TRUE(sameBits(a.points[i].position, b.points[i].position, 3)) << "point " << i;
    for (std::size_t i = 0; i < a.cameras.size(); ++i) {
        EXPECT_TRUE(sameBits(a.cameras[i].rotation, b.cameras[i].rotation, 9)) << "camera " << i;
        EXPECT_TRUE(
            sameBits(a.stations[a.cameras[i].station].position, b.stations[b.cameras[i].station].position, 3))
            << "camera " << i;
    }
    const Calibration &ka = a.sensors[0].calibration, &kb = b.sensors[0].calibration;
    const double va[] = {ka.fx, ka.fy, ka.k1, ka.k2}, vb[] = {kb.fx, kb.fy, kb.k1, kb.k2};
    EXPECT_TRUE(sameBits(va, vb, 4));
}

// How the gauge is held, seen in the reduced blocks (sensor first, then each station followed
// by its cameras) and after a run.
TEST(BlockOptimizer, GaugeWithoutReferences) {
    struct GaugeCase {
        std::string name;
        void (*setUp)(CameraBlock&);
        std::vector<std::uint64_t> sizes;
        bool firstHeld;  // the first station and its first camera stay where they were in a run
        bool sphere;     // the last station keeps its distance to the first
    };
    const GaugeCase cases[] = {
        {"nothing fixed, no scale", [](CameraBlock&) {}, {3, 3, 3, 2, 3}, true, true},
        {"scale set", [](CameraBlock& b) { b.transform.scaleSet = true; }, {3, 3, 3, 3, 3}, true, false},
        {"a fixed camera", [](CameraBlock& b) { b.cameras[1].fixed = 1; }, {3, 3, 3, 3, 3, 3}, false, false},
        {"one station",
         [](CameraBlock& b) {
             for (BlockCamera& c : b.cameras)
                 c.station = 0;
             b.stations.resize(1);
         },
         {3, 3, 3},
         true,
         false},
        {"references",
         [](CameraBlock& b) {
             b.transform.scaleSet = b.transform.rotationSet = b.transform.translationSet = true;
             for (BlockCamera& c : b.cameras) {
                 c.hasReference = 1;
                 c.referenceWeight = 1.0;
                 std::copy(b.stations[c.station].position, b.stations[c.station].position + 3, c.reference);
             }
         },
         {3, 3, 3, 3, 3, 3, 3},
         false,
         false},
    };
    for (const GaugeCase& c : cases) {
        SCOPED_TRACE(c.name);
        CameraBlock block = arcBlock(3, 30, 0, false, 11, c.setUp);
        const CameraBlock before = block;
        {
            BlockOptimizer optimizer(block);
            ASSERT_TRUE(optimizer.run(quiet(0), nullptr));
            EXPECT_EQ(reducedSizes(optimizer), c.sizes);
        }
        // Seen from one station alone the points have no depth: nothing more to run.
        if (block.stations.size() < 2)
            continue;
        BlockOptimizer optimizer(block);
        ASSERT_TRUE(optimizer.run(quiet(5), nullptr));
        EXPECT_EQ(sameBits(block.stations[0].position, before.stations[0].position, 3) &&
                      sameBits(block.cameras[0].rotation, before.cameras[0].rotation, 9),
                  c.firstHeld);
        const std::size_t last = block.stations.size() - 1;
        if (c.sphere) {
            EXPECT_NEAR(distance(block.stations[0].position, block.stations[last].position),
                        distance(before.stations[0].position, before.stations[last].position), 1e-12);
        } else {
            EXPECT_GT(std::fabs(distance(block.stations[0].position, block.stations[last].position) -
                                distance(before.stations[0].position, before.stations[last].position)),
                      1e-9);
        }
    }
}

TEST(BlockOptimizer, NoValidCameraLeavesTheBlock) {
    CameraBlock block = arcBlock(3, 20, 3, true, 2);
    for (BlockCamera& c : block.cameras)
        c.valid = 0;
    const CameraBlock before = block;
    BlockOptimizer optimizer(block);
    LastProgress progress;
    EXPECT_FALSE(optimizer.run(quiet(10), &progress));
    EXPECT_EQ(progress.calls, 0);
    EXPECT_EQ(block.sensors[0].calibration.fx, before.sensors[0].calibration.fx);
    for (std::size_t i = 0; i < block.points.size(); ++i)
        EXPECT_TRUE(sameBits(block.points[i].position, before.points[i].position, 3));
    for (std::size_t i = 0; i < block.markers.size(); ++i)
        EXPECT_TRUE(sameBits(block.markers[i].position, before.markers[i].position, 3));
    for (std::size_t i = 0; i < block.stations.size(); ++i)
        EXPECT_TRUE(sameBits(block.stations[i].position, before.stations[i].position, 3));
}

// A step that would carry the focal length to zero or below (where every point lies behind its
// camera and the projections are the same) counts as one past a bound, which the solver shortens.
TEST(BlockOptimizer, AStepThroughZeroFocalLengthHitsABound) {
    CameraBlock block = arcBlock(3, 30, 0, false, 11);
    BlockOptimizer optimizer(block);
    BlockOptimizerOptions options = quiet(0);
    options.fitFlags = kFitF;
    ASSERT_TRUE(optimizer.run(options, nullptr));
    ASSERT_EQ(optimizer.blockSize(0), 1u);  // the sensor's focal length, first
    const double f = block.sensors[0].calibration.fx;
    ASSERT_GT(f, 0.0);
    std::vector<double> step(100000, 0.0);  // room for every block and point of the block
    const struct {
        double delta;
        bool hits;
    } cases[] = {{0.0, false}, {-0.5 * f, false}, {3.0 * f, false}, {-f, true}, {-2.0 * f, true}};
    for (const auto& c : cases) {
        step[0] = c.delta;
        EXPECT_EQ(optimizer.stepHitsBound(step.data()), c.hits) << c.delta / f;
    }
}

// The error at a step found point by point, as the adjuster finds it with the step's points,
// is totalError(step) bit for bit: on tie points alone, with markers, and with a shared station's
// lines.
TEST(BlockOptimizer, TrialErrorPointByPointIsTheTotalError) {
    const struct {
        int points;
        int markers;
        bool sharedStation;
    } cases[] = {{40, 0, false}, {40, 2, false}, {40, 2, true}};
    for (const auto& c : cases) {
        CameraBlock block = arcBlock(4, c.points, c.markers, c.sharedStation, 5);
        BlockOptimizer optimizer(block);
        ASSERT_TRUE(optimizer.run(quiet(0), nullptr));
        std::uint64_t count = 0;
        const std::uint64_t blocks = optimizer.reducedBlockCount() + optimizer.pointBlockCount();
        for (std::uint64_t b = 0; b < blocks; ++b)
            count += optimizer.blockSize(b);
        std::vector<double> step(count);
        for (std::uint64_t i = 0; i < count; ++i)
            step[i] = 1e-3 * std::sin(0.7 * static_cast<double>(i) + 0.3);
        ASSERT_TRUE(optimizer.beginTrial(step.data()));
        std::vector<double> errors(optimizer.pointBlockCount());
        for (std::uint64_t p = 0; p < errors.size(); ++p)
            errors[p] = optimizer.trialPointError(p, step.data());
        const double pointByPoint = optimizer.trialError(errors.data());
        const double total = optimizer.totalError(step.data());
        EXPECT_TRUE(sameBits(&pointByPoint, &total, 1)) << c.markers << " " << c.sharedStation;
        EXPECT_NE(total, optimizer.totalError(nullptr));
    }
}

// A marker whose only views are in a camera that is not aligned: no term reaches it, and a
// free block for it would leave the reduced system singular at every damping.
// A tie point of rays that do not meet (cameras turning about one centre) has no finite position:
// it is left out, unchanged, and the error printed and adjusted stays finite.
TEST(BlockOptimizer, APointWithoutAFiniteErrorIsLeftOut) {
    const double inf = std::numeric_limits<double>::infinity(),
                 nan = std::numeric_limits<double>::quiet_NaN();
    for (const std::array<double, 3> position :
         {std::array<double, 3>{inf, 0, inf}, std::array<double, 3>{nan, 0, 1}}) {
        CameraBlock block = arcBlock(3, 20, 0, false, 5);
        std::copy(position.begin(), position.end(), block.points[0].position);
        const BlockPoint left = block.points[0];
        BlockOptimizer optimizer(block);
        BlockOptimizerOptions options = quiet(10);
        options.verbosity = 1;
        testing::internal::CaptureStdout();
        const bool ran = optimizer.run(options, nullptr);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ran) << log;
        EXPECT_EQ(log.find("nan"), std::string::npos) << log;
        EXPECT_TRUE(std::isfinite(optimizer.totalError(nullptr)));
        EXPECT_TRUE(sameBits(block.points[0].position, left.position, 3));
        block.points[0].flags &= ~std::uint32_t(kBlockValid);
        EXPECT_LT(reprojectionRms(block), 1e-3) << log;
    }
}

TEST(BlockOptimizer, HoldsWhatNoTermReaches) {
    CameraBlock block = arcBlock(4, 30, 2, false, 4, [](CameraBlock& b) {
        b.cameras[3].valid = 0;
        b.markers[1].projections.erase(b.markers[1].projections.begin(),
                                       b.markers[1].projections.begin() + 3);
    });
    const BlockMarker unreached = block.markers[1];
    BlockOptimizer optimizer(block);
    ASSERT_TRUE(optimizer.run(quiet(20), nullptr));
    // The sensor, two free stations (the last on the sphere) and cameras, one marker; station 3
    // is not taken.
    EXPECT_EQ(reducedSizes(optimizer), (std::vector<std::uint64_t>{3, 3, 3, 2, 3, 3}));
    EXPECT_TRUE(sameBits(block.markers[1].position, unreached.position, 3));
    block.markers[1].valid = 0;
    EXPECT_LT(reprojectionRms(block), 1e-3);
}

}  // namespace
}  // namespace SFM
