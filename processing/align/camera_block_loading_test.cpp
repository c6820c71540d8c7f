/*
 * Builds small chunks in memory with SyntheticChunk, loads them into a CameraBlock and checks the
 * block field by field; the last test also changes the block and applies it back to the chunk. The
 * indices in the checks follow ascending camera key, so the tests rely on cameras added later
 * having larger keys. Most scenes pair an item that must load with one that fails a single
 * condition, which shows that the condition alone keeps it out.
 */
#include "processing/align/camera_block_loading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "processing/align/synthetic_chunk.h"

namespace {

TEST(CameraBlockLoading, CamerasStationsAndReferences) {
    SyntheticChunk scene;
    const auto station = scene.base->addCameraGroupWithKey(7);
    station->setType(CameraGroup::Station);
    const auto folder = scene.base->addCameraGroupWithKey(8);
    const auto first = scene.addAlignedCamera({1, 2, 3});
    const auto second = scene.addAlignedCamera({1, 2, 4});
    // Last of the station's three cameras in key order but without a pose, so it must share
    // station 0 and still leave the position to the second camera.
    const auto unaligned = scene.addCamera("/photos/u.jpg");
    unaligned->setSensor(scene.sensor);
    unaligned->setGroup(station);
    first->setGroup(station);
    second->setGroup(station);
    const auto own = scene.addAlignedCamera({5, 0, 0});
    own->setGroup(folder);
    scene.addCamera("/photos/no-sensor.jpg");
    first->reference.location = vector3d(7, 8, 9);
    first->reference.locationSet = true;
    // A location that is set but disabled has to be ignored, so both flags are needed for a
    // reference.
    second->reference.locationSet = true;
    second->reference.enabled = false;

    CameraBlock block;
    loadCameras(block, scene.chunk, scene.base->cameraKeys());
    ASSERT_EQ(block.sensors.size(), 1u);
    ASSERT_EQ(block.cameras.size(), 4u);  // the camera without a sensor is left out
    ASSERT_EQ(block.stations.size(), 2u);
    EXPECT_EQ(block.stations[0].groupKey, 7);
    // The later aligned camera of the station gives its position.
    EXPECT_EQ(block.stations[0].position[2], 4.0);
    EXPECT_TRUE(block.stations[0].valid);
    EXPECT_EQ(block.cameras[2].station, 0u);
    EXPECT_FALSE(block.cameras[2].valid);
    EXPECT_EQ(block.cameras[2].rotation[0], 0.0);
    EXPECT_EQ(block.stations[1].groupKey, -1);  // a folder group gives no shared station
    // The camera in the folder group sits at index 3 because the one without a sensor takes no
    // slot.
    EXPECT_EQ(block.cameras[3].key, static_cast<std::uint32_t>(own->key()));
    EXPECT_EQ(block.cameras[0].rotation[0], 1.0);
    EXPECT_TRUE(block.cameras[0].hasReference);
    EXPECT_EQ(block.cameras[0].reference[2], 9.0);
    // The weight is the tie-point accuracy divided by the camera accuracy, so 0.4 means the
    // scene's camera accuracy is 2.5 times its tie-point accuracy.
    EXPECT_EQ(block.cameras[0].referenceWeight, 0.4);
    EXPECT_FALSE(block.cameras[1].hasReference);  // disabled
}

TEST(CameraBlockLoading, MarkersScaleBarsWeightsAndTransform) {
    SyntheticChunk scene;
    const auto c0 = scene.addAlignedCamera({0, 0, 0});
    const auto c1 = scene.addAlignedCamera({2, 0, 0});
    // Aligned like the others, but its key is not passed to loadCameras below, so whatever refers
    // to it has to be dropped.
    const auto outside = scene.addAlignedCamera({4, 0, 0});
    const auto a = scene.addPlacedMarker("a", {1, 0.5, 10}, {c0, c1, outside});
    // Seen by one camera only, which is too few to triangulate; the marker is still loaded, but
    // not valid.
    const auto b = scene.addPlacedMarker("b", {1, 2.5, 10}, {c0});
    a->reference.location = vector3d(1, 2, 3);
    a->reference.locationSet = true;
    const auto bar = scene.addScalebar(a, b);
    bar->reference.distance = 2.0;
    bar->reference.distanceSet = true;
    scene.addScalebar(a, b);  // no distance: left out
    const auto cameraBar = scene.addScalebar(c0, c1);
    cameraBar->reference.distance = 3.0;
    cameraBar->reference.distanceSet = true;
    // The distance is set here, so the end that is not loaded is the only reason for this bar to
    // be left out. Of the four bars, the first and third remain, as scalebars[0] and scalebars[1].
    const auto outsideBar = scene.addScalebar(c0, outside);
    outsideBar->reference.distance = 3.0;
    outsideBar->reference.distanceSet = true;
    ChunkTransform transform;
    transform.storedScale = 2.0;
    transform.scaleSet = true;
    transform.translationSet = false;
    scene.chunk->setTransform(transform);

    CameraBlock block;
    loadCameras(block, scene.chunk, {c0->key(), c1->key()});
    ASSERT_EQ(block.markers.size(), 2u);
    const BlockMarker& ma = block.markers[0];
    ASSERT_EQ(ma.projections.size(), 2u);  // the projection on the unloaded camera is dropped
    EXPECT_EQ(ma.projections[1].camera, 1u);
    EXPECT_EQ(ma.projectionWeight, 40.0);
    EXPECT_TRUE(ma.hasReference);
    EXPECT_EQ(ma.referenceWeight, 800.0);
    EXPECT_FALSE(ma.referenceExact);
    EXPECT_TRUE(ma.valid);  // triangulated from two aligned cameras
    EXPECT_NEAR(ma.position[2], 10.0, 1e-6);
    EXPECT_FALSE(block.markers[1].valid);
    ASSERT_EQ(block.scalebars.size(), 2u);
    // A marker end is an index into block.markers, so 1 stands for marker b.
    EXPECT_EQ(block.scalebars[0].end1, 1);
    EXPECT_EQ(block.scalebars[0].end0IsCamera, 0);
    EXPECT_EQ(block.scalebars[0].weight, 4000.0);
    EXPECT_EQ(block.scalebars[1].end1IsCamera, 1);
    // A camera end holds the station index, not the camera index. Both are 1 here because each
    // camera has its own station; they would differ if cameras shared one.
    EXPECT_EQ(block.scalebars[1].end1, static_cast<std::int32_t>(block.cameras[1].station));
    EXPECT_EQ(block.scalebars[1].distance, 3.0);
    EXPECT_TRUE(block.transform.scaleSet);
    EXPECT_FALSE(block.transform.rotationSet || block.transform.translationSet);
    EXPECT_EQ(block.transform.storedScale, 2.0);

    // A zero accuracy gives the weight 0; for a marker that marks it exact.
    scene.base->accuracyMarkers = 0.0;
    scene.base->accuracyCameras = 0.0;
    // A fresh block is needed because loadCameras appends to what the block already holds.
    CameraBlock exact;
    loadCameras(exact, scene.chunk, scene.base->cameraKeys());
    EXPECT_TRUE(exact.markers[0].referenceExact);
    EXPECT_EQ(exact.markers[0].referenceWeight, 0.0);
    EXPECT_EQ(exact.cameras[0].referenceWeight, 0.0);
}

// A camera end on the same side as a marker end wins; an empty key set still loads every marker
// and the bars between markers.
TEST(CameraBlockLoading, CameraEndReplacesMarkerEnd) {
    SyntheticChunk scene;
    const auto c0 = scene.addAlignedCamera({0, 0, 0});
    const auto c1 = scene.addAlignedCamera({2, 0, 0});
    const auto a = scene.addPlacedMarker("a", {1, 0.5, 10}, {c0, c1});
    const auto b = scene.addPlacedMarker("b", {1, 2.5, 10}, {c0, c1});
    const auto bar = scene.addScalebar(a, b);
    bar->reference.distance = 2.0;
    bar->reference.distanceSet = true;
    // Only the first side gets a camera, so the bar runs from c1 to marker b and marker a no
    // longer counts.
    scene.chunk->frameAt(0)->scalebars()[0]->setCameras(scene.camera(c1), nullptr);

    CameraBlock block;
    loadCameras(block, scene.chunk, scene.base->cameraKeys());
    ASSERT_EQ(block.scalebars.size(), 1u);
    EXPECT_EQ(block.scalebars[0].end0IsCamera, 1);
    EXPECT_EQ(block.scalebars[0].end0, static_cast<std::int32_t>(block.cameras[1].station));
    EXPECT_EQ(block.scalebars[0].end1IsCamera, 0);
    EXPECT_EQ(block.scalebars[0].end1, 1);

    CameraBlock empty;
    // Without cameras the markers keep no projections, and marker a does not step back in for the
    // camera end that could not be loaded.
    loadCameras(empty, scene.chunk, {});
    EXPECT_TRUE(empty.cameras.empty() && empty.stations.empty() && empty.sensors.empty());
    ASSERT_EQ(empty.markers.size(), 2u);
    EXPECT_TRUE(empty.markers[0].projections.empty());
    EXPECT_EQ(empty.scalebars.size(), 0u);  // its camera end is not loaded
}

// Rotation about y by the angle, scaled, at the centre.
matrix4d scaledPose(double angle, double scale, const vector3d& centre) {
    // Only the nonzero entries are assigned below, so the default matrix has to start out as
    // zeros.
    matrix4d T;
    T(0, 0) = T(2, 2) = scale * std::cos(angle);
    T(0, 2) = scale * std::sin(angle);
    T(2, 0) = -T(0, 2);
    T(1, 1) = scale;
    T(0, 3) = centre.x;
    T(1, 3) = centre.y;
    T(2, 3) = centre.z;
    T(3, 3) = 1.0;
    return T;
}

TEST(CameraBlockApplying, PosesCalibrationsAndTransformGoBack) {
    SyntheticChunk scene;
    const auto scaled = scene.addAlignedCamera({0, 0, 0});
    // The scale of 3 must vanish on the way through the block: loading normalises the columns, and
    // the pose written back is compared with the same rotation at scale 1.
    scaled->setTransform(scaledPose(0.3, 3.0, {1, 2, 3}));
    const auto dropped = scene.addAlignedCamera({4, 0, 0});
    const auto unaligned = scene.addCamera("/photos/u.jpg");
    unaligned->setSensor(scene.sensor);
    const auto gone = scene.addAlignedCamera({6, 0, 0});
    ChunkTransform transform;
    transform.storedScale = 2.0;
    transform.scaleSet = true;
    transform.storedTranslation = vector3d(5, 6, 7);  // not set: must not come back
    scene.chunk->setTransform(transform);

    CameraBlock block;
    loadCameras(block, scene.chunk, scene.base->cameraKeys());
    // With only the scale set, the matrix must show neither the stored translation (5, 6, 7) nor a
    // rotation. Entries 0, 5, 10 and 15 are the diagonal of the 4x4 matrix.
    const matrix4d M = block.transform.matrix();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(M[i], (i % 5 == 0) ? (i == 15 ? 1.0 : 2.0) : 0.0) << i;  // diag(2, 2, 2, 1)

    // Indices 0 to 3 are scaled, dropped, unaligned and gone, in the order they were added.
    block.cameras[1].valid = 0;  // un-aligned by processing
    block.cameras[2].valid = 1;  // aligned by processing
    // World-to-camera, row by row. The matrix is not symmetric, so a missing transpose in
    // applyCameras would swap the signs of entries (0, 1) and (1, 0) checked below.
    const double quarterTurn[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    std::copy(quarterTurn, quarterTurn + 9, block.cameras[2].rotation);
    // Centres are stored in the station, so moving a camera means going through its station index.
    block.stations[block.cameras[2].station].position[0] = 9.0;
    block.sensors[0].calibration.fx = 1234.0;
    EXPECT_EQ(block.transform.storedTranslation.x, 0.0);  // an unset part is not copied
    // Value and flag are both changed after loading, so the chunk must end up with 8 and not with
    // its own earlier 5.
    block.transform.storedTranslation = vector3d(8, 0, 0);
    block.transform.translationSet = true;
    // The block still holds this camera when it is applied, so applyCameras has to skip a key the
    // chunk no longer knows.
    scene.base->removeCameras({gone->key()});

    applyCameras(block, scene.chunk);
    const matrix4d rigid = scaledPose(0.3, 1.0, {1, 2, 3});
    ASSERT_TRUE(scaled->aligned());
    // The tolerance allows for rounding when the scaled columns are normalised.
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(scaled->transform()[i], rigid[i], 1e-12) << i;
    EXPECT_FALSE(dropped->aligned());
    ASSERT_TRUE(unaligned->aligned());
    EXPECT_EQ(unaligned->transform()(0, 3), 9.0);
    EXPECT_EQ(unaligned->transform()(1, 0), 1.0);  // the camera-to-chunk rotation is the transpose
    EXPECT_EQ(unaligned->transform()(0, 1), -1.0);
    EXPECT_EQ(scene.sensor->calibration().fx, 1234.0);
    const ChunkTransform& applied = scene.base->transform();
    EXPECT_TRUE(applied.scaleSet && applied.translationSet);
    // The block never set a rotation, so applying must not turn the neutral one into a set part.
    EXPECT_FALSE(applied.rotationSet);
    EXPECT_EQ(applied.storedScale, 2.0);
    EXPECT_EQ(applied.storedTranslation.x, 8.0);
}

}  // namespace
