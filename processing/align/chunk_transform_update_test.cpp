/*
 * Checks the chunk transform that updateTransform fits to reference data. Each test places cameras
 * or markers at known internal positions, derives their references from a chosen transform or
 * distance, runs the update and compares the stored parts with that choice. Where references are
 * switched off again, the same chunk is updated a second time, so a transform left over from the
 * first run would be noticed.
 */
#include "processing/align/chunk_transform_update.h"

#include <gtest/gtest.h>

#include <cmath>

#include "crs/coordinate_system.h"
#include "numerics/rotation.h"
#include "processing/align/synthetic_chunk.h"

namespace {

// The camera row's centres (stations) and marker positions.
const synthetic::Scene kRow = synthetic::cameraRow();

// A complete transform turned about a fixed axis.
ChunkTransform makeSimilarity(double s, const vector3d& t) {
    // A rotation vector: its direction is the axis and its length the angle, here about 0.68 rad.
    const double axis[3] = {0.21, -0.14, 0.63};
    ChunkTransform T;
    angleAxisToRotation(axis, T.storedRotation, nullptr);
    T.storedScale = s;
    T.storedTranslation = t;
    T.translationSet = T.rotationSet = T.scaleSet = true;
    return T;
}

vector3d apply(const ChunkTransform& T, const vector3d& p) {
    return transformPointProjective(T.matrix(), p);
}

double distance(const vector3d& a, const vector3d& b) {
    const vector3d d = a - b;
    return std::sqrt(dot(d, d));
}

void reference(const std::shared_ptr<CameraBase>& camera, const vector3d& location) {
    camera->reference.location = location;
    camera->reference.locationSet = true;
}

// Only the flags are looked at; the stored numbers of an unset part do not matter.
bool cleared(const ChunkTransform& t) {
    return !t.translationSet && !t.rotationSet && !t.scaleSet;
}

TEST(ChunkTransformUpdate, ThreeReferencedCamerasGiveTheSimilarity) {
    SyntheticChunk scene;
    const ChunkTransform T = makeSimilarity(2.5, {100, -50, 20});
    std::shared_ptr<CameraBase> cameras[3];
    for (int i = 0; i < 3; ++i) {
        cameras[i] = scene.addAlignedCamera(kRow.stations[i]);
        // The reference is the image of the internal centre under T, so an exact fit has to give
        // back T itself.
        reference(cameras[i], apply(T, kRow.stations[i]));
    }
    updateTransform(scene.chunk);
    const ChunkTransform& t = scene.base->transform();
    ASSERT_TRUE(t.translationSet && t.rotationSet && t.scaleSet);
    EXPECT_NEAR(t.storedScale, T.storedScale, 1e-9);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(t.storedRotation[i], T.storedRotation[i], 1e-9);
    EXPECT_LT(distance(t.storedTranslation, T.storedTranslation), 1e-9);

    // Two pairs are too few: the transform is cleared, not kept.
    cameras[2]->reference.enabled = false;
    updateTransform(scene.chunk);
    EXPECT_TRUE(cleared(scene.base->transform()));

    // A marker seen on one photo only gives no pair either.
    const auto marker = scene.addPlacedMarker("m", {1, 0.5, 10}, {cameras[0]});
    // The third camera's reference is still disabled, so a position for this marker would make a
    // third pair and the transform would be set again.
    marker->reference.location = apply(T, vector3d(1, 0.5, 10));
    marker->reference.locationSet = true;
    updateTransform(scene.chunk);
    EXPECT_TRUE(cleared(scene.base->transform()));

    updateTransform(nullptr);  // nothing to do
}

TEST(ChunkTransformUpdate, ScaleBarAloneSetsOnlyTheScale) {
    SyntheticChunk scene;
    std::shared_ptr<CameraBase> c[4];
    for (int i = 0; i < 4; ++i)
        c[i] = scene.addAlignedCamera(kRow.stations[i]);
    const auto a = scene.addPlacedMarker("a", {1, 0.5, 10}, {c[0], c[1]});
    // The offset from a is (3, 4, 0), hence the length 5. The bar is given as 10, so the scale
    // must come out as 10 / 5 = 2.
    const auto b = scene.addPlacedMarker("b", {4, 4.5, 10}, {c[2], c[3]});  // 5 from a
    const auto bar = scene.addScalebar(a, b);
    bar->reference.distance = 10.0;
    bar->reference.distanceSet = true;
    updateTransform(scene.chunk);
    const ChunkTransform& t = scene.base->transform();
    EXPECT_FALSE(t.translationSet);
    EXPECT_FALSE(t.rotationSet);
    ASSERT_TRUE(t.scaleSet);
    EXPECT_NEAR(t.storedScale, 2.0, 1e-6);

    // The bar was the only reference, so disabling it leaves nothing to fit and the scale must go
    // too.
    bar->reference.enabled = false;
    updateTransform(scene.chunk);
    EXPECT_TRUE(cleared(scene.base->transform()));
}

// Cameras and markers carry references that contradict each other by 3 units along x, so the
// fitted translation shows which group decided. An accuracy of 0 makes the markers count as exact,
// while 1e6 makes their weight negligible beside the cameras.
TEST(ChunkTransformUpdate, ExactMarkersOutweighCameras) {
    struct Case {
        double markerAccuracy;
        bool markersWin;
    };
    for (const Case& c : {Case{0.0, true}, Case{1e6, false}}) {
        SCOPED_TRACE(c.markerAccuracy);
        SyntheticChunk scene;
        const ChunkTransform truth = makeSimilarity(1.5, {10, 20, 30});
        ChunkTransform wrong = truth;
        wrong.storedTranslation = wrong.storedTranslation + vector3d(3, 0, 0);
        std::shared_ptr<CameraBase> cameras[4];
        for (int i = 0; i < 4; ++i) {
            cameras[i] = scene.addAlignedCamera(kRow.stations[i]);
            reference(cameras[i], apply(wrong, kRow.stations[i]));
        }
        for (const vector3d& p : kRow.markers) {
            const auto m = scene.addPlacedMarker("m", p, {cameras[0], cameras[1], cameras[2], cameras[3]});
            m->reference.location = apply(truth, p);
            m->reference.locationSet = true;
        }
        scene.base->accuracyMarkers = c.markerAccuracy;
        updateTransform(scene.chunk);
        const ChunkTransform& t = scene.base->transform();
        ASSERT_TRUE(t.translationSet);
        const ChunkTransform& expected = c.markersWin ? truth : wrong;
        // A compromise between the groups would fail in both cases: halfway, for instance, is 1.5
        // units from either translation.
        EXPECT_LT(distance(t.storedTranslation, expected.storedTranslation), 1e-3);
    }
}

TEST(ChunkTransformUpdate, GeographicReferencesGiveAGeocentricTransform) {
    SyntheticChunk scene;
    const CoordinateSystem wgs84 = CoordinateSystem::fromString("EPSG::4326");
    scene.chunk->setCrs(wgs84);
    // Internal coordinates placed near 10 E, 50 N, turned and scaled.
    const ChunkTransform T = makeSimilarity(1.25, wgs84.unproject(vector3d(10, 50, 200)));
    // T maps into geocentric coordinates, and project turns these into the longitude, latitude and
    // height that a reference in this system holds. The update has to undo that step before
    // fitting.
    for (const vector3d& centre : kRow.stations)
        reference(scene.addAlignedCamera(centre), wgs84.project(apply(T, centre)));
    updateTransform(scene.chunk);
    const ChunkTransform& t = scene.base->transform();
    ASSERT_TRUE(t.translationSet && t.rotationSet && t.scaleSet);
    EXPECT_NEAR(t.storedScale, T.storedScale, 1e-9);
    // Mapped centres are compared because they are what the transform is for. At geocentric
    // magnitudes doubles are spaced about 1e-9 apart, which leaves room for this tolerance.
    for (const vector3d& centre : kRow.stations)
        EXPECT_LT(distance(transformPointProjective(t.matrix(), centre), apply(T, centre)), 1e-6);
    // The translation is as long as the distance of the internal origin from the earth's centre,
    // about 6.37e6 m. Had the fit used the raw values (10, 50, 200), the length would be near 206.
    EXPECT_GT(std::sqrt(dot(t.storedTranslation, t.storedTranslation)), 6.3e6);  // the earth's centre
}

}  // namespace
