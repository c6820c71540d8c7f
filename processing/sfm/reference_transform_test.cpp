/*
 * Checks the closed-form fit, its refinement and the marker triangulation against a known
 * transform. The cameras stand at their true poses and the references are true positions carried
 * through that transform, so a correct fit has to give it back. Tests add the references, markers
 * and bars they need to a Scene, run the whole fit, its two stages one by one or the triangulation
 * alone, and then read the result from the block.
 */
#include "processing/sfm/reference_transform.h"

#include <gtest/gtest.h>

#include <cmath>

#include "numerics/matrix.h"
#include "numerics/rotation.h"
#include "processing/sfm/synthetic_block.h"

namespace {

// Scale 2.5, a turn of 0.7 about (0.3, -0.2, 0.9), translation (100, -50, 20).
ChunkTransform truth() {
    const double axis[3] = {0.3 * 0.7, -0.2 * 0.7, 0.9 * 0.7};
    ChunkTransform T;
    angleAxisToRotation(axis, T.storedRotation, nullptr);
    T.storedScale = 2.5;
    T.storedTranslation = vector3d(100, -50, 20);
    T.translationSet = T.rotationSet = T.scaleSet = true;
    return T;
}

// Serves both to make references from block points and to check fitted positions against them.
vector3d apply(const ChunkTransform& T, const vector3d& p) {
    return transformPointProjective(T.matrix(), p);
}

void store(const vector3d& v, double* p) {
    p[0] = v.x;
    p[1] = v.y;
    p[2] = v.z;
}

vector3d toVector(const double* p) {
    return {p[0], p[1], p[2]};
}

double distance(const vector3d& a, const vector3d& b) {
    const vector3d d = a - b;
    return std::sqrt(dot(d, d));
}

// The cameras of the camera row (or of another scene) at the truth, with the references, markers
// and bars of each test.
struct Scene {
    explicit Scene(synthetic::Scene truth = synthetic::cameraRow()) {
        // Removed before the block is built, so that it holds only the markers a test adds itself.
        truth.markers.clear();
        block = synthetic::makeBlock(truth, synthetic::Poses::Truth);
    }

    void referenceCamera(std::size_t index, const ChunkTransform& T, double weight = 0.4) {
        BlockCamera& camera = block.cameras[index];
        // The reference is the station's position under T, so passing a different T makes the
        // cameras disagree with the markers.
        store(apply(T, toVector(block.stations[camera.station].position)), camera.reference);
        camera.referenceWeight = weight;
        camera.hasReference = 1;
    }

    // A marker at X seen by the cameras, its projections moved by the noise in
    // pixels.
    std::size_t addMarker(const vector3d& X, std::initializer_list<std::size_t> cameras, double noise = 0.0) {
        BlockMarker marker;
        marker.projectionWeight = 40.0;
        for (const std::size_t c : cameras) {
            const ImagePoint pixel = synthetic::project(block, c, X);
            // The shift is the same in every camera: a noise of 0.5 moves each projection by
            // (+0.5, -0.5) pixels.
            marker.projections.push_back({c, pixel.u + noise, pixel.v - noise});
        }
        block.markers.push_back(marker);
        // An index rather than a reference, which the next push_back could leave dangling;
        // referenceMarker and addBar take it.
        return block.markers.size() - 1;
    }

    void referenceMarker(std::size_t index, const vector3d& world, bool exact) {
        BlockMarker& marker = block.markers[index];
        store(world, marker.reference);
        marker.hasReference = 1;
        marker.referenceExact = exact ? 1 : 0;
        // The weight of 0 shows that the flag alone makes a marker count: a fit that read this
        // weight would ignore it.
        marker.referenceWeight = exact ? 0.0 : 800.0;
    }

    // With cameraEnds the ends are station indices, otherwise indices returned by addMarker. Both
    // ends are of the same kind.
    void addBar(std::int32_t end0, std::int32_t end1, bool cameraEnds, double distance, double weight) {
        BlockScalebar bar;
        bar.end0 = end0;
        bar.end1 = end1;
        bar.end0IsCamera = bar.end1IsCamera = cameraEnds ? 1 : 0;
        bar.distance = distance;
        bar.weight = weight;
        block.scalebars.push_back(bar);
    }

    CameraBlock block;
};

void expectTransform(const ChunkTransform& got, const ChunkTransform& T, double tolerance) {
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(got.translationSet && got.rotationSet && got.scaleSet);
    EXPECT_NEAR(got.storedScale, T.storedScale, tolerance);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(got.storedRotation[i], T.storedRotation[i], tolerance) << i;
    // The translation is about 114 long while the other values are near 1, hence the wider bound:
    // 1e-9 becomes 1e-7.
    EXPECT_NEAR(distance(got.storedTranslation, T.storedTranslation), 0.0, tolerance * 100);
}

TEST(ReferenceTransform, SimilarityFromReferencedCameras) {
    Scene scene;
    const ChunkTransform T = truth();
    // Three pairs are enough for the similarity; the second half of the test shows that two are
    // not.
    for (std::size_t i = 0; i < 3; ++i)
        scene.referenceCamera(i, T);
    scene.block.transform.translationSet = true;  // cleared before the fit
    scene.block.fitTransform();
    expectTransform(scene.block.transform, T, 1e-9);

    // An unaligned camera contributes nothing, whatever its reference.
    scene.block.cameras[2].valid = 0;
    // Two pairs remain and there are no scale bars, so nothing can be fitted, and the flags set by
    // the first fit must be gone.
    scene.block.fitTransform();
    const ChunkTransform& two = scene.block.transform;
    EXPECT_FALSE(two.translationSet || two.rotationSet || two.scaleSet);
}

TEST(ReferenceTransform, ScaleAloneFromScalebars) {
    struct Case {
        const char* name;
        double weight0, weight1;
        bool coincident;  // the second bar joins a station with itself
        bool scaleSet;
        double closedScale;   // the weighted mean of the closed form
        double refinedScale;  // after the refinement
    };
    const double d = std::sqrt(5.0);  // stations 0 and 1 are sqrt(5) apart
    const Case cases[] = {
        {"one bar", 1.0, 0.0, false, true, 10.0 / d, 10.0 / d},
        // The closed form weighs the ratios, (1·10 + 3·20) / 4; the refinement weighs residuals,
        // so squared weights: (1·10 + 9·20) / 10.
        {"two bars", 1.0, 3.0, false, true, 17.5 / d, 19.0 / d},
        {"weights 0", 0.0, 0.0, false, false, 0.0, 0.0},
        {"coinciding ends ignored", 1.0, 5.0, true, true, 10.0 / d, 10.0 / d},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        const ChunkTransform T = truth();
        scene.referenceCamera(0, T);
        scene.referenceCamera(1, T);  // two pairs: no similarity
        scene.addBar(0, 1, true, 10.0, c.weight0);
        // In the coincident case this bar runs from station 1 to itself. Its length is 0, so its
        // weight of 5 must not enter the mean.
        scene.addBar(c.coincident ? 1 : 0, 1, true, 20.0, c.weight1);
        // A reference to the live transform: the checks after optimizeTransform see the refined
        // values through it.
        const ChunkTransform& t = scene.block.transform;
        // The stages run separately because their scales differ: with two bars the estimate is
        // 17.5 / d and the refinement moves it to 19 / d.
        scene.block.estimateReferenceTransform();
        EXPECT_FALSE(t.translationSet);
        EXPECT_FALSE(t.rotationSet);
        ASSERT_EQ(t.scaleSet, c.scaleSet);
        if (c.scaleSet) {
            EXPECT_NEAR(t.storedScale, c.closedScale, 1e-9);
        }
        scene.block.optimizeTransform();
        // The refinement adjusts only what the estimate has set; it must not bring in a
        // translation or rotation.
        EXPECT_FALSE(t.translationSet || t.rotationSet);
        ASSERT_EQ(t.scaleSet, c.scaleSet);
        if (c.scaleSet) {
            EXPECT_NEAR(t.storedScale, c.refinedScale, 1e-9);
        }
    }
}

TEST(ReferenceTransform, ScaleBarBetweenMarkers) {
    Scene scene;
    const std::size_t m0 = scene.addMarker({1, 0.5, 10}, {0, 1});
    const std::size_t m1 = scene.addMarker({4, 0.5, 10}, {2, 3});  // 3 apart
    // The reference length of 6 over the measured 3 gives the scale of 2. With a single bar the
    // weight cancels out.
    scene.addBar(std::int32_t(m0), std::int32_t(m1), false, 6.0, 4000.0);
    scene.block.fitTransform();
    ASSERT_TRUE(scene.block.transform.scaleSet);
    // No camera or marker has a reference, so the fit falls back to the scale bar.
    EXPECT_FALSE(scene.block.transform.rotationSet);
    EXPECT_NEAR(scene.block.transform.storedScale, 2.0, 1e-9);
}

TEST(ReferenceTransform, ExactMarkersDominate) {
    Scene scene;
    const ChunkTransform T = truth();
    ChunkTransform wrong = T;
    // The cameras now ask for a transform 5 units off along x, while the exact markers below ask
    // for T.
    wrong.storedTranslation = wrong.storedTranslation + vector3d(5, 0, 0);
    for (std::size_t i = 0; i < 4; ++i)
        scene.referenceCamera(i, wrong);
    for (const vector3d& X : synthetic::cameraRow().markers)
        scene.referenceMarker(scene.addMarker(X, {0, 1, 2, 3}), apply(T, X), true);
    // At a weight of 0.4 against 1e10 the cameras' shift all but vanishes from the closed form,
    // and the result has to stay within 1e-6 of T.
    scene.block.fitTransform();
    expectTransform(scene.block.transform, T, 1e-6);
}

TEST(ReferenceTransform, RefinementMovesNoisyMarkersOntoExactReferences) {
    Scene scene;
    const ChunkTransform T = truth();
    for (std::size_t i = 0; i < 4; ++i)
        scene.referenceCamera(i, T);
    const std::vector<vector3d> points = synthetic::cameraRow().markers;
    std::size_t noisy = 0;
    for (int k = 0; k < 3; ++k) {
        // Only the first marker is disturbed; the other two triangulate to their true points.
        const std::size_t m = scene.addMarker(points[k], {0, 1, 2}, k == 0 ? 0.5 : 0.0);
        scene.referenceMarker(m, apply(T, points[k]), true);
        if (k == 0)
            noisy = m;
    }
    // The copy keeps the positions as triangulated, since fitTransform triangulates the scene's
    // own markers and then moves them.
    CameraBlock triangulated = scene.block;
    triangulateMarkers(triangulated);
    scene.block.fitTransform();
    const ChunkTransform& t = scene.block.transform;
    for (const BlockMarker& marker : scene.block.markers)
        EXPECT_LT(distance(apply(t, toVector(marker.position)), toVector(marker.reference)), 1e-6);
    // Triangulation gives both blocks the same position, so a difference can only come from the
    // refinement moving the marker.
    EXPECT_GT(distance(toVector(scene.block.markers[noisy].position),
                       toVector(triangulated.markers[noisy].position)),
              1e-4);
}

TEST(ReferenceTransform, TriangulatedMarkers) {
    // A fifth camera on station 0, turned a little: one station, two cameras.
    synthetic::Scene row = synthetic::cameraRow();
    const double w[3] = {0.0, 0.05, 0.0};
    matrix3d R;
    angleAxisToRotation(w, R, nullptr);
    // Added to the row before the Scene is made, because the block is built from it there.
    const std::size_t turned = row.addCameraOnStationOf(0, &R);
    Scene scene(row);

    const vector3d X(1, 0.5, 10);
    const std::size_t both = scene.addMarker(X, {0, 2});
    const std::size_t single = scene.addMarker(X, {1});
    // Built by hand from the two cameras on station 0, whose rays share a centre and give a
    // direction only.
    BlockMarker direction;
    for (const std::size_t c : {std::size_t(0), turned}) {
        const ImagePoint p = synthetic::project(scene.block, c, X);
        direction.projections.push_back({c, p.u, p.v});
    }
    scene.block.markers.push_back(direction);
    const std::size_t oneStation = scene.block.markers.size() - 1;
    const std::size_t unaligned = scene.addMarker(X, {0, 3});
    // Set after the marker was projected: it keeps two projections, of which only the one in
    // camera 0 still counts.
    scene.block.cameras[3].valid = 0;
    scene.block.markers[single].valid = 1;  // cleared again

    triangulateMarkers(scene.block);
    const auto& markers = scene.block.markers;
    EXPECT_TRUE(markers[both].valid);
    EXPECT_FALSE(markers[both].singleStation);
    EXPECT_LT(distance(toVector(markers[both].position), X), 1e-9);
    EXPECT_FALSE(markers[single].valid);
    EXPECT_FALSE(markers[unaligned].valid);
    const BlockMarker& dir = markers[oneStation];
    EXPECT_TRUE(dir.valid);
    EXPECT_TRUE(dir.singleStation);
    // The depth is lost, so the expected position is X scaled to length 1: n is sqrt(101.25),
    // about 10.06, which gives roughly (0.099, 0.050, 0.994).
    const double n = std::sqrt(dot(X, X));
    EXPECT_LT(distance(toVector(dir.position), (1.0 / n) * X), 1e-9);
}

}  // namespace
