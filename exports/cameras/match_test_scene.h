// A small frame for the match-file tests: one 4000 x 3000 sensor of 0.005 mm pixels and f 35 mm,
// cameras keyed 12 and 13, three tracks of which the third has no valid point, and one marker
// seen on camera 12.
#pragma once

#include <memory>
#include <string>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/marker.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"

namespace match_test_scene {

// The members are public so that a test can change the scene after it is built, for instance take
// a sensor or the cloud's points away. A new Scene shares nothing with earlier ones.
struct Scene {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame;
    std::shared_ptr<Sensor> sensor;
    std::shared_ptr<CameraBase> first, second;
    std::shared_ptr<MarkerBase> marker;
    std::shared_ptr<PointCloud> cloud = std::make_shared<PointCloud>();

    Scene() {
        frame = chunk->addFrame();
        sensor = chunk->addSensorWithKey(4);
        sensor->setLabel("Main camera");
        // The image measures 20 x 15 mm, with its centre at pixel (2000, 1500).
        sensor->setResolution(4000, 3000);
        sensor->pixelWidth = sensor->pixelHeight = 0.005;
        sensor->focalLength = 35;
        first = chunk->addCameraWithKey(12);
        first->setLabel("IMG 0001.JPG");
        first->setSensor(sensor);
        second = chunk->addCameraWithKey(13);
        second->setLabel("IMG 0002.JPG");
        second->setSensor(sensor);
        marker = chunk->addMarkerWithKey(3);
        marker->setLabel("target 1");
        // The projection is stored under the camera's key, 12, not under its place in the list.
        frame->matchingMarker(marker)->setProjectionByKey(12, {1000.0f, 750.0f, true});

        auto tracks = std::make_shared<PointCloud::Tracks>();
        tracks->records().resize(3);
        cloud->setTracks(tracks);
        auto points = std::make_shared<PointCloud::Points>();
        // The third record has 0 where the others have Valid, which makes its track the one to
        // skip.
        points->records() = {
            {1, 2, 3, PointCloud::Valid, 0}, {4, 5, 6, PointCloud::Valid, 1}, {7, 8, 9, 0, 2}};
        cloud->setPoints(points);
        auto onFirst = std::make_shared<PointCloud::Projections>();
        // The third number is the track index. The pixels are the image corner, the centre and a
        // point of the track without a valid point.
        onFirst->records() = {{0.0f, 0.0f, 0}, {2000.0f, 1500.0f, 1}, {100.0f, 200.0f, 2}};
        cloud->setProjections(12, onFirst);
        auto onSecond = std::make_shared<PointCloud::Projections>();
        // Track 0 again, at the opposite corner, so one track is seen on both cameras.
        onSecond->records() = {{4000.0f, 3000.0f, 0}};
        cloud->setProjections(13, onSecond);
        frame->setPointCloud(cloud);
    }
};

}  // namespace match_test_scene
