// Shared fixtures of the sparse-cloud tests: a chunk with one frame that owns a cloud, cameras
// with a known calibration, and parts made from plain record lists.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"

namespace point_cloud_test {

inline PointCloud::Point point(float x, float y, float z, uint32_t track,
                               uint32_t flags = PointCloud::Valid) {
    PointCloud::Point p;
    p.x = x;
    p.y = y;
    p.z = z;
    p.flags = flags;
    p.track = track;
    return p;
}

inline std::shared_ptr<PointCloud::Points> makePoints(const std::vector<PointCloud::Point>& records) {
    auto part = std::make_shared<PointCloud::Points>();
    part->records() = records;
    return part;
}

// Points (0, 0, 0) with the given track indices and flags (all valid when flags is empty).
inline std::shared_ptr<PointCloud::Points> pointsOfTracks(const std::vector<uint32_t>& tracks,
                                                          const std::vector<uint32_t>& flags = {}) {
    auto part = std::make_shared<PointCloud::Points>();
    for (size_t i = 0; i < tracks.size(); ++i)
        part->records().push_back(point(0, 0, 0, tracks[i], flags.empty() ? PointCloud::Valid : flags[i]));
    return part;
}

inline std::shared_ptr<PointCloud::Projections> projectionsOfTracks(const std::vector<uint32_t>& tracks) {
    auto part = std::make_shared<PointCloud::Projections>();
    for (uint32_t t : tracks)
        part->records().push_back({0, 0, t});
    return part;
}

inline std::shared_ptr<PointCloud::Tracks> makeTracks(size_t count) {
    auto part = std::make_shared<PointCloud::Tracks>();
    for (size_t i = 0; i < count; ++i)
        part->records().push_back(
            {static_cast<uint8_t>(i), static_cast<uint8_t>(2 * i), static_cast<uint8_t>(3 * i)});
    return part;
}

template <class Part>
std::vector<uint32_t> tracksOf(const Part& part) {
    std::vector<uint32_t> tracks;
    for (const auto& record : part.records())
        tracks.push_back(record.track);
    return tracks;
}

inline std::vector<uint32_t> flagsOf(const PointCloud::Points& part) {
    std::vector<uint32_t> flags;
    for (const auto& record : part.records())
        flags.push_back(record.flags);
    return flags;
}

// Counts the emissions of the two class-wide signals for one cloud while it lives.
class SignalCounter {
public:
    explicit SignalCounter(const PointCloud* cloud) {
        modified_ = PointCloud::modified.connect([this, cloud](PointCloud* c) { modified += c == cloud; });
        selChanged_ =
            PointCloud::selChanged.connect([this, cloud](PointCloud* c) { selChanged += c == cloud; });
    }
    ~SignalCounter() {
        modified_.disconnect();
        selChanged_.disconnect();
    }
    SignalCounter(const SignalCounter&) = delete;
    SignalCounter& operator=(const SignalCounter&) = delete;

    int modified = 0;
    int selChanged = 0;

private:
    sigslot::connection modified_;
    sigslot::connection selChanged_;
};

// Captures standard output for the scope of one call.
template <class Call>
std::string printedBy(Call call) {
    testing::internal::CaptureStdout();
    call();
    return testing::internal::GetCapturedStdout();
}

// A chunk with one frame that owns `cloud`. Cameras look along +z with the identity rotation;
// their sensor has 1000 x 800 pixels, f = 1000 and the principal point in the centre.
class CloudScene {
public:
    CloudScene() {
        sensor->setResolution(1000, 800);
        Calibration c = initCalibration(Calibration::Frame, 1000, 800);
        c.fx = c.fy = 1000;
        c.cx = 500;
        c.cy = 400;
        sensor->setUserCalibration(c);
        frame->setPointCloud(cloud);
    }

    // A camera with the key centred at centre; unaligned cameras keep the transform unset.
    std::shared_ptr<Camera> addCamera(int32_t key, const vector3d& centre, bool aligned = true,
                                      bool withSensor = true) {
        const auto base = frameBase->addCameraWithKey(key);
        if (withSensor)
            base->setSensor(sensor);
        if (aligned) {
            matrix4d T;
            T(0, 0) = T(1, 1) = T(2, 2) = T(3, 3) = 1;
            T(0, 3) = centre.x;
            T(1, 3) = centre.y;
            T(2, 3) = centre.z;
            base->setTransform(T);
        }
        return frame->createCamera(base);
    }

    // The pixel of a point in the camera with the key (through the sensor's calibration).
    ImagePoint pixelOf(int32_t key, const vector3d& p) const {
        ImagePoint pixel;
        frameBase->camera(key)->project({p.x, p.y, p.z, 1.0}, pixel);
        return pixel;
    }

    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<FrameBase> frameBase = chunk->frameBase();
    std::shared_ptr<Frame> frame = Frame::create(frameBase, 0);
    std::shared_ptr<Sensor> sensor = frameBase->addSensorWithKey(0);
    std::shared_ptr<PointCloud> cloud = std::make_shared<PointCloud>();
};

}  // namespace point_cloud_test
