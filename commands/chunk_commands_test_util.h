// Small aligned chunks for the optimize, align chunks and merge chunks command tests: aligned
// cameras with a chosen number of valid tie-point projections each.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "numerics/matrix.h"

namespace chunk_commands_test {

inline matrix4d cameraAt(double x) {
    matrix4d M;
    for (int i = 0; i < 4; ++i)
        M(i, i) = 1;
    M(0, 3) = x;
    return M;
}

// In every frame a cloud of `tracks` points (every other one invalid when halfInvalid) and, for
// camera i, projections on the tracks of validSeen[i] valid points (plus every invalid one).
// Cameras are aligned, at (i, 0, 0); a negative count leaves the camera unaligned and unseen.
inline void addCamerasWithTiePoints(const std::shared_ptr<Chunk>& chunk, const std::vector<int>& validSeen,
                                    bool halfInvalid = true) {
    const std::shared_ptr<Sensor> sensor = chunk->addSensor();
    sensor->setResolution(100, 80);
    std::vector<std::shared_ptr<CameraBase>> cameras;
    for (std::size_t i = 0; i < validSeen.size(); ++i) {
        std::shared_ptr<CameraBase> camera = chunk->addCamera();
        camera->setSensor(sensor);
        if (validSeen[i] >= 0)
            camera->setTransform(cameraAt(double(i)));
        cameras.push_back(camera);
    }
    int most = 0;
    for (int seen : validSeen)
        most = std::max(most, seen);
    const int step = halfInvalid ? 2 : 1;
    const std::uint32_t tracks = std::uint32_t(most * step);
    for (const std::shared_ptr<Frame>& frame : chunk->frames()) {
        auto cloud = std::make_shared<PointCloud>();
        auto trackPart = std::make_shared<PointCloudTracks>();
        auto points = std::make_shared<PointCloudPoints>();
        trackPart->records().resize(tracks);
        for (std::uint32_t t = 0; t < tracks; ++t)
            points->records().push_back({float(t), 1, 0, t % step == 0 ? PointCloud::Valid : 0u, t});
        cloud->setTracks(trackPart);
        cloud->setPoints(points);
        for (std::size_t i = 0; i < validSeen.size(); ++i) {
            if (validSeen[i] <= 0)
                continue;
            auto projections = std::make_shared<PointCloudProjections>();
            for (std::uint32_t t = 0; t < std::uint32_t(validSeen[i] * step); ++t)
                projections->records().push_back({10.0f + float(t), 20.0f, t});
            cloud->setProjections(cameras[i]->key(), projections);
        }
        frame->setPointCloud(cloud);
    }
}

}  // namespace chunk_commands_test
