// Workspaces that hold every kind of item the project files store, shared by the tests of both
// formats, and the comparison of saved projects file by file.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/stored_images.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/products/dense_cloud.h"
#include "document/products/depth_maps.h"
#include "document/products/mesh_model.h"
#include "document/products/mesh_test_util.h"
#include "document/products/texture.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/scalebar.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "document/tie_points/point_cloud_test_scene.h"
#include "document/workspace.h"
#include "numerics/rotation.h"
#include "project/encoded_images_test_util.h"

// A chunk with one frame filled with every chunk-wide kind: a sensor, grouped and ungrouped
// cameras, markers with projections in its frame, scale bars of both kinds, settings, a
// georeferenced system, region, transform and metadata.
inline void fillChunk(Chunk& chunk) {
    chunk.setLabel("Site & survey");
    chunk.setEnabled(false);
    const auto sensor = chunk.addSensor();
    sensor->setLabel("cam");
    sensor->setResolution(100, 80);
    const auto flight = chunk.addCameraGroup();
    flight->setLabel("Flight");
    const auto pano = chunk.addCameraGroup();
    pano->setType(CameraGroup::Station);
    std::vector<std::shared_ptr<CameraBase>> cameras;
    for (int i = 0; i < 4; ++i) {
        cameras.push_back(chunk.addCamera());
        cameras.back()->setLabel("IMG_" + std::to_string(i));
        cameras.back()->setSensor(sensor);
    }
    cameras[0]->setGroup(flight);
    cameras[2]->setGroup(pano);
    cameras[3]->setGroup(flight);
    const matrix4d pose{{0.6, -0.8, 0, 10, 0.8, 0.6, 0, -2.5, 0, 0, 1, 1e-3, 0, 0, 0, 1}};
    cameras[0]->setTransform(pose);
    cameras[1]->setEnabled(false);
    cameras[1]->setOrientation(8);
    cameras[1]->reference.location = {16.25, 48.5, 320.75};
    cameras[1]->reference.locationSet = true;
    cameras[3]->meta()->setValue("Exif/Make", "Maker");
    const auto m0 = chunk.addMarker();
    m0->reference.location = {1, 2, 3};
    m0->reference.locationSet = true;
    const auto m1 = chunk.addMarker();
    m1->meta()->setValue("note", "check point");
    const auto bar = chunk.addMarkerScalebar(m0, m1);
    bar->reference.distance = 2.5;
    bar->reference.distanceSet = true;
    chunk.addCameraScalebar(cameras[1], cameras[2]);
    chunk.frameAt(0)->marker(m0->key())->setProjectionByKey(cameras[0]->key(), {12.5f, 7.25f, true});
    chunk.frameAt(0)->marker(m0->key())->setProjectionByKey(cameras[2]->key(), {1.0f, 2.0f, false});
    chunk.setMasterChannel(1);
    chunk.frameBase()->accuracyCameras = 0.05;
    chunk.frameBase()->accuracyProjections = 0.5;
    chunk.frameBase()->cameraOffset().rotation = {0, 90, 0};
    chunk.frameBase()->cameraOffset().rotationSet = true;
    chunk.setCrs(CoordinateSystem::fromString("EPSG::32633"));
    ChunkTransform transform;
    transform.storedRotation = matrix3d{{0, -1, 0, 1, 0, 0, 0, 0, 1}};
    transform.storedTranslation = {4e5, 5e6, 120};
    transform.storedScale = 0.5;
    transform.rotationSet = transform.translationSet = transform.scaleSet = true;
    chunk.setTransform(transform);
    Region region{};
    region.center = {1, 2, 3};
    region.size = {10, 20, 30};
    region.rotation = matrix3d{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    chunk.setRegion(region);
    chunk.meta()->setValue("k", "v");
}

inline unsigned tagSeed(const std::string& tag) {
    return tag.empty() ? 0u : static_cast<unsigned char>(tag[0]);
}

// Every member and product kind in one frame of a chunk filled by fillChunk: a photo, a mask and
// a thumbnail, a point cloud with projections, a depth map, a dense cloud and a model with two
// texture pages. Every image is a whole file of its format, as a read of the project checks.
inline void fillFrame(Frame& frame, const std::string& tag, const std::string& photoPath) {
    using namespace point_cloud_test;
    const auto photo = std::make_shared<Photo>();
    photo->setPath(photoPath);
    frame.camera(0)->setPhoto(photo);
    const auto mask = std::make_shared<Mask>();
    mask->data = encoded_images_test::pageBytes(ImageFormat::PNG, tagSeed(tag) + 100);
    frame.camera(0)->setMask(mask);
    const auto thumbnail = std::make_shared<Thumbnail>();
    thumbnail->data = encoded_images_test::pageBytes(ImageFormat::JPEG, tagSeed(tag) + 150);
    frame.camera(2)->setThumbnail(thumbnail);
    const auto cloud = std::make_shared<PointCloud>();
    cloud->setTracks(makeTracks(2));
    cloud->setPoints(pointsOfTracks({0, 1}));
    cloud->setProjections(2, projectionsOfTracks({1}));
    frame.setPointCloud(cloud);
    const auto maps = DepthMaps::create();
    const auto depth = std::make_shared<DepthMap>();
    depth->data = encoded_images_test::depthMapBytes(tagSeed(tag));
    depth->calibration = initCalibration(Calibration::Frame, 2, 2);
    maps->setDepthMap(2, depth);
    frame.setDepthMaps(maps);
    frame.setDenseCloud(DenseCloud::create());
    const std::shared_ptr<MeshModel> model = MeshModel::create();
    model->mesh().vertices = {mesh_test::vertex(0, 0, 0), mesh_test::vertex(1, 0, 0),
                              mesh_test::vertex(0, 1, 0)};
    model->mesh().faces = {mesh_test::face(0, 1, 2)};
    model->setTexture(0, makeTexture(encoded_images_test::pageBytes(ImageFormat::PNG, tagSeed(tag))));
    model->setTexture(1, makeTexture(encoded_images_test::pageBytes(ImageFormat::PNG, tagSeed(tag) + 50)));
    frame.setModel(model);
}

// The fixed sensor's calibrations: what it uses (the initial one) and what alignment left.
inline Calibration fixedSensorInitial() {
    Calibration calibration = initCalibration(Calibration::Frame, 120, 90);
    calibration.fx = calibration.fy = 4321.1234567890124;
    return calibration;
}

inline Calibration fixedSensorAdjusted() {
    Calibration calibration = fixedSensorInitial();
    calibration.fx = 4400.0000000000009;
    calibration.k1 = -0.0123456789012345;
    return calibration;
}

// A coloured dense cloud of two nodes.
inline std::shared_ptr<DenseCloud> colouredDenseCloud() {
    const auto cloud = DenseCloud::create();
    cloud->setGrid({-5, 2, 100}, {0.25, 0.25, 0.25}, 2);
    auto point = [](uint8_t x, uint8_t red) {
        DensePoint p;
        p.x = x;
        p.y = uint8_t(x + 1);
        p.z = uint8_t(x + 2);
        p.nz = 127;
        p.red = red;
        p.green = uint8_t(red / 2);
        p.blue = 7;
        p.classByte = 2;
        return p;
    };
    cloud->points() = {point(1, 10), point(200, 250), point(30, 40)};
    cloud->insertNode("", 0, 1);
    cloud->insertNode(std::string(1, '\3'), 1, 2);
    cloud->updatePointCount();
    cloud->setHasColors(true);
    return cloud;
}

// Two chunks: chunk 0 filled by fillChunk with two frames filled by fillFrame (photos in
// photoFolder), and with a fixed sensor that keeps an adjusted calibration, a camera, a marker and
// a scale bar whose references are disabled without values, an awkward camera pose, a marker
// projection that needs nine digits and a coloured dense cloud; chunk 1 active, with metadata.
inline std::shared_ptr<Workspace> everyKindWorkspace(const std::string& photoFolder) {
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    const std::shared_ptr<Chunk> chunk = workspace->createChunk();
    workspace->setActiveChunk(workspace->createChunk());
    workspace->meta()->setValue("Info/Author", "a < b & c");
    fillChunk(*chunk);
    // The unpacked files keep cameras group by group and the archive reader sorts them by label:
    // labels in group order serve both.
    chunk->camera(3)->setLabel("IMG_1");
    chunk->camera(1)->setLabel("IMG_3");

    const auto fixed = chunk->addSensor();
    fixed->setLabel("fixed lens");
    fixed->setResolution(120, 90);
    fixed->focalLength = 8.5;
    fixed->setUserCalibration(fixedSensorInitial());
    fixed->setCalibration(fixedSensorAdjusted());
    fixed->fixed = true;
    const auto posed = chunk->addCamera();
    posed->setLabel("IMG_4");
    posed->setSensor(fixed);
    const matrix3d rotation = matrixFromYawPitchRoll(20.123456789, -31.5, 140.25);
    matrix4d pose;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            pose(i, j) = rotation(i, j);
    pose(0, 3) = 401234.56789;
    pose(1, 3) = -0.1;
    pose(2, 3) = 1.0 / 3.0;
    pose(3, 3) = 1;
    posed->setTransform(pose);
    posed->reference.enabled = false;
    const auto unplaced = chunk->addMarker();
    unplaced->setLabel("unplaced");
    unplaced->reference.enabled = false;
    const auto loose = chunk->addMarkerScalebar(chunk->markerAt(0), unplaced);
    loose->reference.enabled = false;

    const std::shared_ptr<Frame> second = chunk->addFrame();
    fillFrame(*chunk->frameAt(0), "a", photoFolder + "/a.jpg");
    fillFrame(*second, "b", photoFolder + "/b.jpg");
    chunk->frameAt(0)->setDenseCloud(colouredDenseCloud());
    const float ninthDigit = std::nextafter(1000.0f, 2000.0f);
    chunk->frameAt(0)->marker(unplaced->key())->setProjectionByKey(0, {ninthDigit, -ninthDigit, true});
    // The archive reader sorts these by label; a source in that order saves as its copy does.
    chunk->sortCamerasByLabel();
    chunk->sortMarkersByLabel();
    chunk->sortScalebarsByLabel();
    return workspace;
}

// What everyKindWorkspace holds beyond the plain records, as a reopened copy must keep it.
inline void expectEveryKindKept(const Workspace& source, const Workspace& back) {
    const std::shared_ptr<Chunk> a = source.chunkByKey(0);
    const std::shared_ptr<Chunk> b = back.chunkByKey(0);
    ASSERT_TRUE(a && b);
    std::shared_ptr<Sensor> fixed;
    for (const std::shared_ptr<Sensor>& sensor : b->sensors())
        if (sensor->label() == "fixed lens")
            fixed = sensor;
    ASSERT_TRUE(fixed);
    EXPECT_TRUE(fixed->fixed);
    EXPECT_EQ(fixed->userCalibration.fx, 4321.1234567890124);
    EXPECT_EQ(fixed->adjustedCalibration.fx, 4400.0000000000009);
    EXPECT_EQ(fixed->adjustedCalibration.k1, -0.0123456789012345);
    EXPECT_EQ(fixed->calibration().fx, 4321.1234567890124) << "a fixed sensor uses its initial calibration";
    for (const std::shared_ptr<CameraBase>& camera : a->cameras()) {
        std::shared_ptr<CameraBase> copy;
        for (const std::shared_ptr<CameraBase>& other : b->cameras())
            if (other->label() == camera->label())
                copy = other;
        ASSERT_TRUE(copy) << camera->label();
        EXPECT_EQ(copy->reference.enabled, camera->reference.enabled) << camera->label();
        EXPECT_EQ(copy->aligned(), camera->aligned()) << camera->label();
        for (int k = 0; k < 16 && camera->aligned(); ++k)
            EXPECT_EQ(copy->transform()[k], camera->transform()[k]) << camera->label() << " " << k;
    }
    ASSERT_EQ(b->markerCount(), a->markerCount());
    for (size_t i = 0; i < a->markerCount(); ++i) {
        EXPECT_EQ(b->markerAt(i)->label(), a->markerAt(i)->label());
        EXPECT_EQ(b->markerAt(i)->reference.enabled, a->markerAt(i)->reference.enabled) << i;
        EXPECT_EQ(b->markerAt(i)->reference.locationSet, a->markerAt(i)->reference.locationSet) << i;
    }
    ASSERT_EQ(b->scalebarCount(), a->scalebarCount());
    for (size_t i = 0; i < a->scalebarCount(); ++i) {
        EXPECT_EQ(b->scalebarAt(i)->reference.enabled, a->scalebarAt(i)->reference.enabled) << i;
        EXPECT_EQ(b->scalebarAt(i)->reference.distanceSet, a->scalebarAt(i)->reference.distanceSet) << i;
    }
    const std::shared_ptr<MarkerBase> unplaced = b->markerAt(b->markerCount() - 1);
    ASSERT_EQ(unplaced->label(), "unplaced");
    const MarkerProjection projection = b->frameAt(0)->marker(unplaced->key())->projectionByKey(0);
    EXPECT_EQ(projection.x, std::nextafter(1000.0f, 2000.0f));
    EXPECT_EQ(projection.y, -std::nextafter(1000.0f, 2000.0f));
    const std::shared_ptr<DenseCloud> cloud = b->frameAt(0)->denseCloud();
    ASSERT_TRUE(cloud);
    EXPECT_TRUE(cloud->hasColors());
    EXPECT_EQ(cloud->pointCount(), a->frameAt(0)->denseCloud()->pointCount());
    EXPECT_FALSE(b->frameAt(1)->denseCloud()->hasColors());
}

// Every regular file below the folder by its path relative to it, with its bytes.
inline std::map<std::string, std::string> filesBelow(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        files[std::filesystem::relative(entry.path(), folder).string()] = bytes.str();
    }
    return files;
}
