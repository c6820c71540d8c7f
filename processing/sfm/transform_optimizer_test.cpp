#include "processing/sfm/transform_optimizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "numerics/rotation.h"
#include "processing/sfm/synthetic_block.h"

namespace SFM {
namespace {

// The world frame of the test blocks: world = s·R·X + t.
struct Truth {
    double w[3] = {0.3, -0.2, 0.1};
    double s = 2.0;
    double t[3] = {10.0, 20.0, 5.0};

    void toWorld(const double* X, double* out) const {
        matrix3d R;
        angleAxisToRotation(w, R, nullptr);
        for (int i = 0; i < 3; ++i)
            out[i] = s * (R(i, 0) * X[0] + R(i, 1) * X[1] + R(i, 2) * X[2]) + t[i];
    }
};

// The exact arc's four cameras and three markers with references in the world of Truth, a bar between markers
// 0 and 1; the markers moved off their views.
CameraBlock referencedBlock(const Truth& truth) {
    synthetic::SceneOptions o = synthetic::exactArc();
    o.cameras = 4;
    o.points = 0;
    o.sharedStation = false;
    CameraBlock block = synthetic::makeBlock(synthetic::makeScene(o), synthetic::Poses::Truth);
    for (BlockCamera& c : block.cameras) {
        c.hasReference = 1;
        c.referenceWeight = 1.0;
        truth.toWorld(block.stations[c.station].position, c.reference);
    }
    for (BlockMarker& m : block.markers) {
        m.hasReference = 1;
        m.referenceWeight = 1.0;
        truth.toWorld(m.position, m.reference);
    }
    BlockScalebar bar;
    bar.end0 = 0;
    bar.end1 = 1;
    double a[3], b[3];
    truth.toWorld(block.markers[0].position, a);
    truth.toWorld(block.markers[1].position, b);
    bar.distance = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                             (a[2] - b[2]) * (a[2] - b[2]));
    bar.weight = 1.0;
    block.scalebars.push_back(bar);
    for (std::size_t k = 0; k < block.markers.size(); ++k)
        for (int i = 0; i < 3; ++i)
            block.markers[k].position[i] += 0.03 * (i + 1) * (k % 2 ? 1 : -1);
    return block;
}

// Sets the three parts of the transform a little off the truth.
void setNearTruth(ChunkTransform& transform, const Truth& truth) {
    const double w[3] = {truth.w[0] + 0.05, truth.w[1] - 0.03, truth.w[2] + 0.02};
    angleAxisToRotation(w, transform.storedRotation, nullptr);
    transform.storedScale = truth.s * 1.05;
    transform.storedTranslation = vector3d(truth.t[0] + 0.5, truth.t[1] - 0.3, truth.t[2] + 0.2);
    transform.rotationSet = transform.scaleSet = transform.translationSet = true;
}

TEST(TransformOptimizer, FitsTheTransformToReferences) {
    const Truth truth;
    CameraBlock block = referencedBlock(truth);
    setNearTruth(block.transform, truth);
    TransformOptimizer optimizer(block);
    TransformOptimizerOptions options;
    options.iterations = 20;
    ASSERT_TRUE(optimizer.run(options));

    const ChunkTransform& t = block.transform;
    matrix3d R;
    angleAxisToRotation(truth.w, R, nullptr);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(t.storedRotation[i], R[i], 1e-9) << i;
    EXPECT_NEAR(t.storedScale, truth.s, 1e-9);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(t.storedTranslation[i], truth.t[i], 1e-8) << i;
    EXPECT_LT(synthetic::reprojectionRms(block), 1e-6);
}

// An exact reference weighs 1e10: its marker lands on it although the views and the other
// references disagree by a centimetre.
TEST(TransformOptimizer, HoldsAnExactMarkerReference) {
    const Truth truth;
    CameraBlock block = referencedBlock(truth);
    setNearTruth(block.transform, truth);
    BlockMarker& exact = block.markers[2];
    exact.referenceExact = 1;
    exact.referenceWeight = 0.0;
    exact.reference[0] += 0.01;
    TransformOptimizer optimizer(block);
    TransformOptimizerOptions options;
    // The damped steps are short against a weight of 1e10: the marker lands within 23 of them, the
    // last bit of a sine deciding between 20 and 23, so the run may take 30.
    options.iterations = 30;
    ASSERT_TRUE(optimizer.run(options));
    const vector3d mapped = transformPointProjective(
        block.transform.matrix(), vector3d(exact.position[0], exact.position[1], exact.position[2]));
    EXPECT_NEAR(mapped.x, exact.reference[0], 1e-7);
    EXPECT_NEAR(mapped.y, exact.reference[1], 1e-7);
    EXPECT_NEAR(mapped.z, exact.reference[2], 1e-7);
}

// Only the parts that are set are fitted and written; references need all three parts and bars
// a scale, so without all three only the markers' views and the bars remain. A set part that no
// term reaches is written back as it was.
TEST(TransformOptimizer, WritesOnlyTheSetParts) {
    const Truth truth;
    struct PartsCase {
        std::string name;
        bool rotation, translation, scale;
    };
    const PartsCase cases[] = {{"rotation and translation", true, true, false},
                               {"translation", false, true, false},
                               {"rotation and scale", true, false, true}};
    for (const PartsCase& c : cases) {
        SCOPED_TRACE(c.name);
        CameraBlock block = referencedBlock(truth);
        setNearTruth(block.transform, truth);
        ChunkTransform& t = block.transform;
        t.rotationSet = c.rotation;
        t.translationSet = c.translation;
        t.scaleSet = c.scale;
        if (!c.rotation)
            t.storedRotation = matrix3d();  // not a rotation: must survive untouched
        const ChunkTransform before = t;

        TransformOptimizer optimizer(block);
        ASSERT_TRUE(optimizer.run(TransformOptimizerOptions()));
        std::vector<std::uint64_t> ids;
        optimizer.listConstraints(ids);
        EXPECT_EQ(ids.size(), 3u * 4u + (c.scale ? 1u : 0u));  // every marker in every camera, the bar
        EXPECT_EQ(t.rotationSet, c.rotation);
        EXPECT_EQ(t.translationSet, c.translation);
        EXPECT_EQ(t.scaleSet, c.scale);
        EXPECT_EQ(t.storedTranslation, before.storedTranslation);
        if (c.scale) {
            const double* a = block.markers[0].position;
            const double* b = block.markers[1].position;
            const double length = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                                            (a[2] - b[2]) * (a[2] - b[2]));
            EXPECT_NEAR(t.storedScale * length, block.scalebars[0].distance, 1e-9);
        } else {
            EXPECT_EQ(t.storedScale, before.storedScale);
        }
        for (int i = 0; i < 9; ++i) {
            if (c.rotation)
                EXPECT_NEAR(t.storedRotation[i], before.storedRotation[i], 1e-15);
            else
                EXPECT_EQ(t.storedRotation[i], before.storedRotation[i]);
        }
        EXPECT_LT(synthetic::reprojectionRms(block), 1e-6);
    }
}

TEST(TransformOptimizer, NothingToFit) {
    CameraBlock block = referencedBlock(Truth());
    for (BlockMarker& m : block.markers)
        m.projections.resize(1);
    const CameraBlock before = block;
    TransformOptimizer optimizer(block);
    EXPECT_FALSE(optimizer.run(TransformOptimizerOptions()));
    EXPECT_EQ(optimizer.reducedBlockCount(), 0u);
    for (std::size_t k = 0; k < block.markers.size(); ++k)
        EXPECT_EQ(std::memcmp(block.markers[k].position, before.markers[k].position, sizeof(double) * 3), 0);
}

// Every term against central differences of its residual, through the problem's own steps.
TEST(TransformOptimizer, JacobiansMatchCentralDifferences) {
    const Truth truth;
    CameraBlock block = referencedBlock(truth);
    setNearTruth(block.transform, truth);
    // Station-station and marker-station bars beside the marker bar.
    block.scalebars.push_back({0, 2, 1, 1, 7.0, 0.5});
    block.scalebars.push_back({2, 1, 0, 1, 7.0, 0.5});
    TransformOptimizer problem(block);
    TransformOptimizerOptions options;
    options.iterations = 0;
    ASSERT_TRUE(problem.run(options));

    std::vector<std::uint64_t> offsets;
    std::uint64_t total = 0;
    for (std::uint64_t b = 0; b < problem.reducedBlockCount(); ++b) {
        offsets.push_back(total);
        total += problem.blockSize(b);
    }
    ASSERT_EQ(problem.blockSize(0), 7u);
    std::vector<std::uint64_t> ids, blocks;
    problem.listConstraints(ids);
    ASSERT_EQ(ids.size(), 4u + 3u + 12u + 3u);
    const double h = 1e-6;
    for (std::uint64_t id : ids) {
        SCOPED_TRACE("constraint " + std::to_string(id));
        const std::uint64_t m = problem.constraintSize(id);
        problem.constraintBlocks(id, blocks);
        std::uint64_t n = 0;
        for (std::uint64_t b : blocks)
            n += problem.blockSize(b);
        std::vector<double> J(m * n), r(m), plus(m), minus(m), step(total, 0.0);
        problem.evaluateConstraint(id, nullptr, r.data(), J.data());
        std::uint64_t column = 0;
        for (std::uint64_t b : blocks) {
            for (std::uint64_t j = 0; j < problem.blockSize(b); ++j, ++column) {
                step[offsets[b] + j] = h;
                problem.applyStep(step.data());
                problem.evaluateConstraint(id, nullptr, plus.data(), nullptr);
                step[offsets[b] + j] = -2 * h;
                problem.applyStep(step.data());
                problem.evaluateConstraint(id, nullptr, minus.data(), nullptr);
                step[offsets[b] + j] = h;
                problem.applyStep(step.data());
                step[offsets[b] + j] = 0.0;
                for (std::uint64_t i = 0; i < m; ++i) {
                    // Handed-out residuals are −r.
                    const double numeric = -(plus[i] - minus[i]) / (2 * h);
                    EXPECT_NEAR(J[column * m + i], numeric, 1e-6 * (1.0 + std::fabs(numeric)))
                        << "column " << column << " row " << i;
                }
            }
        }
    }
}

}  // namespace
}  // namespace SFM
