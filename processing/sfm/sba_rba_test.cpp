/*
 * Checks the colour adjustment problem by calling its slots directly with hand-computed figures,
 * and then by a whole optimize run on synthetic data. The slot tests fill the vectors and call
 * updateCounts before anything else, because block and observation numbers come from it. Several
 * Jacobian buffers start out filled with -7, a value no expected entry has, so a write beyond the
 * expected rows shows up.
 */
#include "processing/sfm/sba_rba.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace SBA {
namespace {

// The model vector stays empty, which evaluates as all zero, until a test calls setModel.
RBA::CameraModel camera(std::int32_t order, bool gain, bool offset, bool fixed = false) {
    RBA::CameraModel c;
    c.order = order;
    c.gain = gain;
    c.offset = offset;
    c.fixed = fixed;
    return c;
}

TEST(RBA, NewRecordsStartAsDocumented) {
    const RBA::CameraModel c;
    EXPECT_FALSE(c.fixed);
    EXPECT_TRUE(c.gain);
    EXPECT_FALSE(c.offset);
    EXPECT_EQ(c.order, 0);
    EXPECT_TRUE(c.model().empty());
    const RBA::PointValue p;
    EXPECT_EQ(p.value, 0.0f);
    // With weight 0, the colour observations of a point that was never set contribute no cost.
    EXPECT_EQ(p.weight, 0.0);
    EXPECT_FALSE(p.fixed);
}

TEST(RBA, BlockSizesFollowOrderAndFreeSets) {
    struct Case {
        std::int32_t order;
        bool gain, offset, fixed;
        std::uint64_t size;
    };
    // Orders -1 and 5 show the clamping at both ends, to 1 and 10 terms. Order 2 with both sets
    // free gives 2 * 6 = 12. The last two rows reach size 0 in different ways: by the fixed flag,
    // and by having neither set free.
    const Case cases[] = {
        {-1, true, false, false, 1}, {0, true, false, false, 1}, {1, true, false, false, 3},
        {2, true, false, false, 6},  {2, true, true, false, 12}, {3, false, true, false, 10},
        {5, true, true, false, 20},  {2, true, true, true, 0},   {2, false, false, false, 0},
    };
    RBA rba(RBA::Settings{});
    for (const Case& c : cases)
        rba.cameras.push_back(camera(c.order, c.gain, c.offset, c.fixed));
    rba.points.resize(2);
    // The nine cameras take blocks 0 to 8, so the free point is block 9, this fixed one block 10,
    // and block 11 is past the end.
    rba.points[1].fixed = true;
    rba.updateCounts();
    ASSERT_EQ(rba.blockCount(), std::size(cases) + 2);
    ASSERT_EQ(rba.aBlockCount(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(rba.blockSize(i), cases[i].size) << "camera " << i;
    EXPECT_EQ(rba.blockSize(std::size(cases)), 1u);
    EXPECT_EQ(rba.blockSize(std::size(cases) + 1), 0u) << "fixed point";
    EXPECT_EQ(rba.blockSize(std::size(cases) + 2), 0u) << "past the points";
}

// One colour observation at (0.5, -0.5) of a point of value 0.5 that recorded 0.4, seen by an
// order-1 camera. The second case has a gain exponent of ln 2 + 5·x·y² (a cubic term counts
// although the camera is of order 1), an offset of 0.1, the offset free and a point weight of
// 2, so each factor of the derivatives shows.
TEST(RBA, ColourObservationResidualCostAndDerivatives) {
    // The cubic term adds 5 * 0.5 * 0.25 = 0.625 to the exponent, so the factor is 2 * exp(0.625),
    // about 3.74.
    const double E2 = 2.0 * std::exp(5.0 * 0.5 * 0.25);
    struct Case {
        float gain0, cubic, offset0;
        bool offsetFree;
        double weight;
        double t;
        std::vector<double> jacobian;  // camera rows, then the point
    };
    // In the first case the factor is 1 and the terms are 1, 0.5 and -0.5; times the value 0.5
    // they give the camera rows, and the point row is 1. In the second, value times weight is 0.5
    // * 2 = 1, which leaves the gain rows as the factor times the terms, while the offset rows are
    // the weight times the terms.
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f, false, 1.0, 0.5 - 0.4f, {0.5, 0.25, -0.25, 1.0}},
        {static_cast<float>(std::log(2.0)),
         5.0f,
         0.1f,
         true,
         2.0,
         (0.5 * E2 + 0.1f - 0.4f) * 2.0,
         {E2, 0.5 * E2, -0.5 * E2, 2.0, 1.0, -1.0, 2.0 * E2}},
    };
    for (const Case& c : cases) {
        RBA rba(RBA::Settings{});
        rba.cameras.push_back(camera(1, true, c.offsetFree));
        ChannelCorrection model;
        model.e[0] = c.gain0;
        // Index 9 is the x·y² term, beyond the three terms that order 1 adjusts.
        model.e[9] = c.cubic;
        model.o[0] = c.offset0;
        rba.cameras[0].setModel({model});
        rba.points.resize(1);
        rba.points[0].set(0.5f, c.weight);
        rba.observations.push_back({0, 0, 0.5, -0.5, 0.4f});
        rba.updateCounts();
        ASSERT_EQ(rba.residualSize(0), 1u);
        ASSERT_EQ(rba.observationBlockCount(0), 2u);
        EXPECT_EQ(rba.observationBlock(0, 0), 0u);
        EXPECT_EQ(rba.observationBlock(0, 1), 1u);
        // A colour observation has only two blocks, so asking for a third gives 0.
        EXPECT_EQ(rba.observationBlock(0, 2), 0u);

        double cost = 0.0, residual = 0.0;
        // One element more than the expected rows, to catch an overrun.
        std::vector<double> J(c.jacobian.size() + 1, -7.0);
        rba.evaluate(0, &cost, &residual, J.data());
        EXPECT_NEAR(residual, -c.t, 1e-6);
        EXPECT_NEAR(cost, 0.5 * c.t * c.t, 1e-6);
        for (std::size_t k = 0; k < c.jacobian.size(); ++k)
            EXPECT_NEAR(J[k], c.jacobian[k], 1e-6) << "row " << k;
        EXPECT_EQ(J.back(), -7.0) << "wrote past its rows";
    }
    // The plain figures of the first case.
    EXPECT_NEAR(cases[0].t, 0.1, 1e-7);
    EXPECT_NEAR(0.5 * cases[0].t * cases[0].t, 0.005, 1e-8);
}

// Fixed blocks take no rows: a fixed camera leaves only the point's derivative, a fixed point
// only the camera's.
TEST(RBA, FixedBlocksTakeNoJacobianRows) {
    RBA rba(RBA::Settings{});
    rba.cameras.push_back(camera(1, true, false, true));
    rba.points.resize(1);
    rba.points[0].set(0.5f, 1.0);
    rba.observations.push_back({0, 0, 0.5, -0.5, 0.4f});
    rba.updateCounts();
    double J[4] = {-7.0, -7.0, -7.0, -7.0};
    // Null cost and residuals must be skipped. The camera has no model, so the factor is exp(0) =
    // 1 and the point's derivative is 1 * 1.
    rba.evaluate(0, nullptr, nullptr, J);
    EXPECT_DOUBLE_EQ(J[0], 1.0);
    EXPECT_EQ(J[1], -7.0);

    // Changing the flags needs no new updateCounts, as the counts depend only on vector sizes and
    // the flags are read at each call.
    rba.cameras[0].fixed = false;
    rba.points[0].fixed = true;
    // Refilling removes the result of the first call, so that entry 3 proves no point row was
    // written.
    std::fill(J, J + 4, -7.0);
    rba.evaluate(0, nullptr, nullptr, J);
    EXPECT_DOUBLE_EQ(J[0], 0.5);
    EXPECT_DOUBLE_EQ(J[2], -0.25);
    EXPECT_EQ(J[3], -7.0);
}

TEST(RBA, PriorsPullTowardsTheirReferences) {
    RBA rba(RBA::Settings{});
    rba.cameras.push_back(camera(1, true, true));
    rba.cameras.push_back(camera(2, false, true));
    ChannelCorrection model;
    model.e[0] = 0.2f;
    model.o[0] = -0.1f;
    model.e[1] = 9.0f;  // only the constant terms are pulled
    rba.cameras[0].setModel({model});
    rba.cameras[1].setModel({model});
    rba.points.resize(1);
    rba.points[0].set(0.75f, 1.0);
    rba.pointPriors.push_back({0, 0.5f, 2.0});
    rba.cameraPriors.push_back({0, 3.0});
    rba.cameraPriors.push_back({1, 3.0});
    rba.updateCounts();
    // Without colour observations, the point prior is observation 0 and the camera priors are 1
    // and 2.
    ASSERT_EQ(rba.observationCount(), 3u);

    // Point prior: t = (0.75 - 0.5) * 2.
    EXPECT_EQ(rba.observationBlockCount(0), 1u);
    // Points are numbered after the two cameras, so point 0 is block 2.
    EXPECT_EQ(rba.observationBlock(0, 0), 2u);
    double cost = 0.0, residual = 0.0, J = 0.0;
    rba.evaluate(0, &cost, &residual, &J);
    EXPECT_DOUBLE_EQ(residual, -0.5);
    EXPECT_DOUBLE_EQ(cost, 0.125);
    EXPECT_DOUBLE_EQ(J, 2.0);

    // Camera prior with gain and offset free: two residuals, six rows of two.
    EXPECT_EQ(rba.residualSize(1), 2u);
    EXPECT_EQ(rba.observationBlock(1, 0), 0u);
    double r2[2] = {};
    std::vector<double> J6(13, -7.0);
    rba.evaluate(1, &cost, r2, J6.data());
    // The residuals are the negated products: -(0.2 * 3) for the gain and -(-0.1 * 3) for the
    // offset.
    EXPECT_NEAR(r2[0], -0.6, 1e-7);
    EXPECT_NEAR(r2[1], 0.3, 1e-7);
    EXPECT_NEAR(cost, 0.5 * (0.36 + 0.09), 1e-7);
    // Each pair is one parameter's row, with the gain residual first. The weight stands in row 0,
    // column 0 for the constant gain and in row 3, column 1 for the constant offset, which is
    // entry 7.
    const double rows[12] = {3, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0};
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ(J6[k], rows[k]) << "entry " << k;
    EXPECT_EQ(J6[12], -7.0);

    // Offset alone, order 2: one residual, six rows of one.
    EXPECT_EQ(rba.residualSize(2), 1u);
    EXPECT_EQ(rba.observationBlock(2, 0), 1u);
    std::vector<double> J1(7, -7.0);
    rba.evaluate(2, nullptr, r2, J1.data());
    // With the gain not free, the offset residual moves up to entry 0.
    EXPECT_NEAR(r2[0], 0.3, 1e-7);
    EXPECT_EQ(J1[0], 3.0);
    for (int k = 1; k < 6; ++k)
        EXPECT_EQ(J1[k], 0.0);
    EXPECT_EQ(J1[6], -7.0);

    // Past the last observation: nothing.
    EXPECT_EQ(rba.residualSize(3), 0u);
    EXPECT_EQ(rba.observationBlockCount(3), 0u);
    EXPECT_EQ(rba.observationBlock(3, 0), 0u);
    // The preset -1 shows that evaluate leaves the output alone for an index past the end.
    cost = -1.0;
    rba.evaluate(3, &cost, nullptr, nullptr);
    EXPECT_EQ(cost, -1.0);
}

TEST(RBA, UpdateThenRevertRestoresExactlyAlsoForFixedBlocks) {
    RBA rba(RBA::Settings{});
    rba.cameras.push_back(camera(1, true, true));
    rba.cameras.push_back(camera(1, true, true, true));
    ChannelCorrection model;
    // All ten coefficients are nonzero and differ, so that a change to an unused term or a mix-up
    // of terms would show.
    for (int k = 0; k < 10; ++k) {
        model.e[k] = 0.1f * static_cast<float>(k + 1);
        model.o[k] = -0.3f * static_cast<float>(k + 1);
    }
    rba.cameras[0].setModel({model});
    rba.cameras[1].setModel({model});
    rba.points.resize(2);
    rba.points[0].set(0.3f, 1.0);
    rba.points[1].set(0.7f, 1.0);
    rba.points[1].fixed = true;
    rba.updateCounts();

    // The first three entries go to the gain terms and the last three to the offset terms, so o[0]
    // receives 0.04.
    const double cameraStep[6] = {0.01, 0.02, 0.03, 0.04, 0.05, 0.06};
    const double pointStep = 0.125;
    // Blocks 0 and 1 are the cameras, 2 and 3 the points. The fixed ones get a real step too,
    // which they must ignore.
    for (std::uint64_t b = 0; b < 4; ++b)
        rba.applyUpdate(b, b < 2 ? cameraStep : &pointStep);
    const ChannelCorrection& moved = rba.cameras[0].model()[0];
    // The expected value repeats the arithmetic of applyUpdate, a sum in double rounded once to
    // float; a sum in float could differ in the last bit.
    EXPECT_EQ(moved.e[0], static_cast<float>(static_cast<double>(model.e[0]) + 0.01));
    EXPECT_EQ(moved.e[2], static_cast<float>(static_cast<double>(model.e[2]) + 0.03));
    EXPECT_EQ(moved.e[3], model.e[3]) << "not in use at order 1";
    EXPECT_EQ(moved.o[0], static_cast<float>(static_cast<double>(model.o[0]) + 0.04));
    EXPECT_EQ(moved.o[2], static_cast<float>(static_cast<double>(model.o[2]) + 0.06));
    EXPECT_EQ(rba.points[0].value, 0.425f);
    EXPECT_EQ(std::memcmp(&rba.cameras[1].model()[0], &model, sizeof model), 0) << "fixed camera moved";
    EXPECT_EQ(rba.points[1].value, 0.7f) << "fixed point moved";
    EXPECT_FALSE(rba.unchangedByUpdate(0));
    // A fixed block saves its value without moving, so the saved and current values agree.
    EXPECT_TRUE(rba.unchangedByUpdate(1));
    EXPECT_FALSE(rba.unchangedByUpdate(2));
    EXPECT_TRUE(rba.unchangedByUpdate(3));

    for (std::uint64_t b = 0; b < 4; ++b)
        rba.revertUpdate(b);
    for (int c = 0; c < 2; ++c) {
        ASSERT_EQ(rba.cameras[c].model().size(), 1u);
        // Comparing bytes demands an exact restore of the unused terms as well, which subtracting
        // the step again could not promise.
        EXPECT_EQ(std::memcmp(&rba.cameras[c].model()[0], &model, sizeof model), 0) << "camera " << c;
    }
    EXPECT_EQ(rba.points[0].value, 0.3f);
    EXPECT_EQ(rba.points[1].value, 0.7f);

    // A step below the resolution of a float changes nothing, and says so.
    const double tiny = 1e-12;
    // Floats near 0.3 lie about 3e-8 apart, so adding 1e-12 rounds back to the same number.
    rba.applyUpdate(2, &tiny);
    EXPECT_TRUE(rba.unchangedByUpdate(2));
    // Out-of-range blocks are ignored.
    rba.applyUpdate(4, &tiny);
    rba.revertUpdate(4);
}

TEST(RBA, ACameraWithoutAModelStartsFromZero) {
    RBA rba(RBA::Settings{});
    rba.cameras.push_back(camera(0, true, false));
    rba.points.resize(1);
    rba.points[0].set(0.5f, 1.0);
    rba.observations.push_back({0, 0, 0.0, 0.0, 0.5f});
    rba.updateCounts();
    double cost = -1.0;
    rba.evaluate(0, &cost, nullptr, nullptr);
    // The prediction is 0.5 * exp(0) + 0, equal to the recorded 0.5, so the cost is exactly 0.
    EXPECT_EQ(cost, 0.0);
    const double step = 0.5;
    rba.applyUpdate(0, &step);
    // The update has to create the element it writes to.
    ASSERT_EQ(rba.cameras[0].model().size(), 1u);
    EXPECT_EQ(rba.cameras[0].model()[0].e[0], 0.5f);
    EXPECT_FALSE(rba.unchangedByUpdate(0));
    rba.revertUpdate(0);
    // The revert must bring back the empty vector itself, not a model of zeros.
    EXPECT_TRUE(rba.cameras[0].model().empty());
}

TEST(RBA, ObservationsOfMissingCamerasOrPointsAreRefused) {
    RBA rba(RBA::Settings{});
    rba.cameras.resize(2);
    rba.points.resize(3);
    rba.observations.push_back({1, 2, 0.0, 0.0, 0.5f});
    // The highest valid indices, camera 1 of 2 and point 2 of 3, are accepted.
    rba.updateCounts();
    ASSERT_EQ(rba.observationCount(), 1u);

    // The problem is taken by value, so each check works on a copy whose counts are still 0.
    // Finding 0 after the exception shows that nothing was assigned before the throw; no exception
    // at all counts as a failure.
    const auto refused = [](RBA r) {
        try {
            r.updateCounts();
        } catch (const std::out_of_range&) {
            return r.observationCount() == 0;  // counts untouched
        }
        return false;
    };
    RBA badCamera = RBA(RBA::Settings{});
    badCamera.cameras.resize(2);
    badCamera.points.resize(3);
    // Camera 2 is one past the end of two cameras; the cases below also try negative indices and
    // point 3 of three.
    badCamera.observations.push_back({2, 0, 0.0, 0.0, 0.5f});
    EXPECT_TRUE(refused(badCamera));
    RBA badPoint = badCamera;
    badPoint.observations = {{0, -1, 0.0, 0.0, 0.5f}};
    EXPECT_TRUE(refused(badPoint));
    RBA badPrior = badCamera;
    // The inherited bad observation has to go, or it would raise the exception before the prior is
    // looked at.
    badPrior.observations.clear();
    badPrior.pointPriors = {{3, 0.5f, 1.0}};
    EXPECT_TRUE(refused(badPrior));
    RBA badCameraPrior = badCamera;
    badCameraPrior.observations.clear();
    badCameraPrior.cameraPriors = {{-1, 1.0}};
    EXPECT_TRUE(refused(badCameraPrior));
}

// Cameras with known order-2 gain polynomials record control points at spread positions; the
// point priors sit at the true values, which fixes the gauge (a common factor on the values
// against a constant on the gains), so the truth is the one minimum. One camera is fixed at
// its true model. Starting from zero gains and the mean recorded values, the run gives back
// both, in few iterations.
TEST(RBA, RecoversGainPolynomialsAndPointValues) {
    constexpr int kCameras = 5;
    constexpr int kPoints = 300;  // more than one chunk of B blocks: the threaded path
    // The constant seed repeats the same random sequence on each run, which keeps the bounds on
    // updates and errors meaningful.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> coefficient(-0.15, 0.15), position(-1.0, 1.0), value(0.2, 0.8);

    std::vector<ChannelCorrection> truth(kCameras);
    for (ChannelCorrection& t : truth)
        for (int k = 0; k < 6; ++k)
            t.e[k] = static_cast<float>(coefficient(rng));
    std::vector<float> trueValues(kPoints);
    for (float& v : trueValues)
        v = static_cast<float>(value(rng));

    RBA rba(RBA::Settings{0, 1e-6, 50});
    for (int c = 0; c < kCameras; ++c) {
        rba.cameras.push_back(camera(2, true, false, c == 0));
        rba.cameras.back().setModel({c == 0 ? truth[0] : ChannelCorrection{}});
    }
    rba.points.resize(kPoints);
    for (int p = 0; p < kPoints; ++p) {
        double sum = 0.0;
        for (int k = 0; k < 3; ++k) {
            // Even points step through the cameras by 1 and odd points by 2, so with five cameras
            // the three are distinct. Point 3 is seen by cameras 3, 0 and 2, and point 4 by 4, 0
            // and 1.
            const int c = (p + k * (1 + p % 2)) % kCameras;
            const double x = position(rng), y = position(rng);
            const float recorded = static_cast<float>(trueValues[p] * std::exp(truth[c].gainExponent(x, y)));
            rba.observations.push_back({c, p, x, y, recorded});
            sum += recorded;
        }
        rba.points[p].set(static_cast<float>(sum / 3.0), 1.0);
        rba.pointPriors.push_back({p, trueValues[p], 1.0});
    }

    // The problem was built silent; the progress text is needed here because the checks below read
    // it, and optimize hands this value to the adjuster.
    rba.verbosity = 1;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(rba.optimize());
    const std::string out = testing::internal::GetCapturedStdout();
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    ASSERT_EQ(out.rfind("bundle_adjust: ", 0), 0u) << out;
    // Each 'x' in the output is taken as one update. The prefix contains no such letter and does
    // not disturb the count.
    const std::size_t updates = std::count(out.begin(), out.end(), 'x');
    EXPECT_GE(updates, 2u) << out;
    EXPECT_LE(updates, 5u) << out;

    for (int c = 0; c < kCameras; ++c)
        for (int k = 0; k < 10; ++k)
            EXPECT_NEAR(rba.cameras[c].model()[0].e[k], truth[c].e[k], 2e-5)
                << "camera " << c << " term " << k;
    for (int p = 0; p < kPoints; ++p)
        EXPECT_NEAR(rba.points[p].value, trueValues[p], 2e-5) << "point " << p;
}

}  // namespace
}  // namespace SBA
