/*
 * Builds small synthetic blocks with known geometry and checks the similarity estimated between
 * two blocks and the copying of one block's cameras into another. The transform tests fill two
 * blocks point by point, with global ids telling which points are shared, and the first places the
 * source points by the inverse of a known similarity, so the estimate has an exact answer. They
 * also capture standard output and compare the printed lines. The append test projects one scene
 * through original and copied cameras and expects the same image points.
 */
#include "processing/sfm/block_merging.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "numerics/matrix.h"
#include "numerics/random.h"
#include "numerics/rotation.h"
#include "processing/sfm/synthetic_block.h"

namespace {

// The similarity 1.7 · R(0.3, −0.2, 0.5) · X + (3, −2, 5), row-major 4 × 4.
matrix4d knownSimilarity() {
    const double w[3] = {0.3, -0.2, 0.5};
    matrix3d R;
    angleAxisToRotation(w, R, nullptr);
    matrix4d T;
    const double t[3] = {3, -2, 5};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            T(r, c) = 1.7 * R(r, c);
        T(r, 3) = t[r];
    }
    T(3, 3) = 1;
    return T;
}

// Applies the top three rows of T without dividing by the last one, which suits a similarity. out
// must not overlap X: out[0] is written before the second row reads X[0].
void apply(const matrix4d& T, const double* X, double* out) {
    for (int r = 0; r < 3; ++r)
        out[r] = T(r, 0) * X[0] + T(r, 1) * X[1] + T(r, 2) * X[2] + T(r, 3);
}

// The track index is the size of block.tracks before the push, so the point refers to the global
// id appended just after it. Pushing the id first would make the index one too high.
void addPoint(CameraBlock& block, std::uint32_t globalId, const double* X, bool valid) {
    BlockPoint p;
    std::copy(X, X + 3, p.position);
    p.scale = 1.0;
    p.track = static_cast<std::uint32_t>(block.tracks.size());
    p.flags = valid ? std::uint32_t(kBlockValid) : 0u;
    block.tracks.push_back(globalId);
    block.points.push_back(p);
}

int countLines(const std::string& text, const std::string& prefix) {
    std::istringstream in(text);
    int n = 0;
    for (std::string line; std::getline(in, line);)
        n += line.compare(0, prefix.size(), prefix) == 0;
    return n;
}

AlignSettings mergeSettings() {
    AlignSettings s;
    s.modelThreshold = 0.01;
    s.confidence = 0.99;
    return s;
}

TEST(BlockTransform, RecoversSimilarityDespiteCorruptedPoints) {
    const matrix4d S = knownSimilarity();
    const matrix4d inverse = invertMatrix4x4(S);
    CameraBlock target, source;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-3.0, 3.0);
    // Global ids 0, 2, 4, ...: 50 shared valid points, every fifth corrupted in the source; id 1
    // only in the target, id 3 invalid in the source, id 5 invalid in the target.
    std::uint32_t id = 0;
    // The odd ids shift the local indices apart: after the first round the target holds ids 0 and
    // 1 but the source just 0, so id 2 gets track 2 in one and track 1 in the other. Pairing by
    // position instead of by id would join wrong points.
    for (int k = 0; k < 50; ++k, id += 2) {
        const double X[3] = {u(rng), u(rng), u(rng)};
        double Y[3];
        apply(inverse, X, Y);
        // Rounds 0, 5, ..., 45 are corrupted, 10 of 50, which leaves the 40 inliers expected
        // below. The shift of 0.5 in the source becomes 0.5 · 1.7 = 0.85 once mapped to the
        // target.
        if (k % 5 == 0)
            Y[1] += 0.5;
        addPoint(target, id, X, true);
        addPoint(source, id, Y, true);
        if (k == 0)
            addPoint(target, 1, X, true);
        if (k == 1) {
            addPoint(target, 3, X, true);
            addPoint(source, 3, Y, false);
        }
        if (k == 2) {
            addPoint(target, 5, X, false);
            addPoint(source, 5, Y, true);
        }
    }
    seedRandom15(6);
    double T[16];
    testing::internal::CaptureStdout();
    EXPECT_EQ(target.estimateTransformTo(source, T, mergeSettings()), 40u);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.rfind("Aligning groups by 50 points\n", 0), 0u) << log;
    EXPECT_EQ(countLines(log, "iteration "), 5) << log;
    // Passes are numbered from 0, so iteration 4 is the fifth and last.
    EXPECT_NE(log.find("iteration 4: 40 points, "), std::string::npos) << log;
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(T[i], S.m[i], 1e-9) << i;
}

TEST(BlockTransform, TooFewPairs) {
    CameraBlock a, b;
    const double X[3] = {1, 2, 3}, Y[3] = {0, 1, 0};
    addPoint(a, 0, X, true);
    addPoint(b, 0, X, true);
    addPoint(a, 1, Y, true);
    addPoint(b, 1, Y, true);
    addPoint(a, 2, X, true);
    addPoint(b, 2, Y, false);  // valid in one block only: no pair
    double T[16];
    testing::internal::CaptureStdout();
    EXPECT_EQ(a.estimateTransformTo(b, T, mergeSettings()), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Not enough points to align\n");
}

TEST(AppendBlock, CopiesCamerasThatSeeTheMovedScene) {
    synthetic::SceneOptions small = synthetic::exactArc();
    small.cameras = 3;
    small.points = 5;
    small.markers = 0;
    small.directions = 0;
    small.sharedStation = false;
    synthetic::SceneOptions options = synthetic::exactArc();
    options.cameras = 5;
    options.points = 20;
    options.markers = 1;
    options.directions = 2;
    // The identity run allows an exact comparison of the copied rotations; the general similarity
    // turns those of valid cameras, so there the projections below are the check.
    for (const bool identity : {true, false}) {
        CameraBlock block = synthetic::makeBlock(synthetic::makeScene(small), synthetic::Poses::Truth);
        const CameraBlock other = [&] {
            CameraBlock b = synthetic::makeBlock(synthetic::makeScene(options), synthetic::Poses::Truth);
            b.cameras[1].valid = 0;
            b.stations[2].valid = 0;
            return b;
        }();
        // The sizes before the append are the offsets by which copied sensor and station indices
        // must be raised: a camera of other on station 2 must point at t0 + 2.
        const std::size_t s0 = block.sensors.size(), c0 = block.cameras.size(), t0 = block.stations.size();
        const CameraBlock before = block;
        matrix4d T;
        if (identity)
            T = matrix3x3ToMatrix4x4(matrix3d{{1, 0, 0, 0, 1, 0, 0, 0, 1}});
        else
            T = knownSimilarity();
        block.appendBlock(other, T.m);

        ASSERT_EQ(block.sensors.size(), s0 + other.sensors.size());
        ASSERT_EQ(block.cameras.size(), c0 + other.cameras.size());
        ASSERT_EQ(block.stations.size(), t0 + other.stations.size());
        EXPECT_EQ(block.points.size(), before.points.size());
        EXPECT_EQ(block.obs.size(), before.obs.size());
        EXPECT_EQ(block.markers.size(), before.markers.size());
        for (std::size_t c = 0; c < c0; ++c)
            EXPECT_EQ(block.cameras[c].station, before.cameras[c].station);
        for (std::size_t c = 0; c < other.cameras.size(); ++c) {
            const BlockCamera& copy = block.cameras[c0 + c];
            const BlockCamera& original = other.cameras[c];
            EXPECT_EQ(copy.sensor, original.sensor + s0);
            EXPECT_EQ(copy.station, original.station + t0);
            EXPECT_EQ(copy.valid, original.valid);
            if (identity || !original.valid) {
                for (int i = 0; i < 9; ++i)
                    EXPECT_EQ(copy.rotation[i], original.rotation[i]) << c;
            }
        }
        for (std::size_t s = 0; s < other.stations.size(); ++s) {
            double expected[3];
            if (other.stations[s].valid)
                apply(T, other.stations[s].position, expected);
            else
                std::copy(other.stations[s].position, other.stations[s].position + 3, expected);
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(block.stations[t0 + s].position[i], expected[i], 1e-12) << s;
        }
        // Every valid copied camera on a valid station sees every moved point where the original
        // saw the original point.
        for (std::size_t c = 0; c < other.cameras.size(); ++c) {
            if (!other.cameras[c].valid || !other.stations[other.cameras[c].station].valid)
                continue;
            for (const BlockPoint& p : other.points) {
                double X[3];
                apply(T, p.position, X);
                // Moving scene and station together by T multiplies the offset between them by 1.7
                // and turns it, so the pixel stays the same once the copied rotation makes up for
                // the turn.
                const ImagePoint a = synthetic::project(other, c, p.position);
                const ImagePoint b = synthetic::project(block, c0 + c, X);
                EXPECT_NEAR(a.u, b.u, 1e-9) << c;
                EXPECT_NEAR(a.v, b.v, 1e-9) << c;
            }
        }
    }
}

}  // namespace
