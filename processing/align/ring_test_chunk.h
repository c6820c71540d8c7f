#pragma once

// Test fixture: the generated ring of the structure-from-motion tests carried into a chunk.

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "crs/reference/reference_test_chunk.h"
#include "document/point_cloud.h"
#include "document/sensor.h"
#include "processing/sfm/ring_test_scene.h"

// The ring as a chunk: unaligned cameras of one sensor, the last two in a station group, and a
// point cloud holding the tracks and every camera's projections but no points.
struct RingChunk : ReferenceTestChunk {
    explicit RingChunk(const Ring& ring) {
        const auto sensor = base->addSensorWithKey(0);
        const Calibration calibration = ringCalibration();
        sensor->setResolution(calibration.width, calibration.height);
        sensor->setUserCalibration(calibration);
        sensor->setCalibration(calibration);
        const auto station = base->addCameraGroupWithKey(0);
        station->setType(CameraGroup::Station);
        const std::size_t n = ring.block.cameras.size();
        for (std::size_t i = 0; i < n; ++i) {
            const auto camera = addCamera("/ring/" + std::to_string(i) + ".jpg");
            camera->setSensor(sensor);
            if (i + 2 >= n)
                camera->setGroup(station);
            cameras.push_back(camera);
            keys.insert(camera->key());
        }

        auto cloud = std::make_shared<PointCloud>();
        auto tracks = std::make_shared<PointCloud::Tracks>();
        tracks->records().resize(*std::max_element(ring.block.tracks.begin(), ring.block.tracks.end()) + 1);
        cloud->setTracks(tracks);
        std::map<std::int32_t, std::shared_ptr<PointCloud::Projections>> projections;
        for (const BlockObservation& o : ring.block.obs) {
            auto& list = projections[cameras[o.camera]->key()];
            if (!list)
                list = std::make_shared<PointCloud::Projections>();
            list->records().push_back({o.x, o.y, ring.block.tracks[o.track]});
        }
        for (const auto& entry : projections)
            cloud->setProjections(entry.first, entry.second);
        chunk->frameAt(0)->setPointCloud(cloud);
    }

    std::vector<std::shared_ptr<CameraBase>> cameras;
    std::set<std::int32_t> keys;
};

// Aligns the chunk's camera i of the ring at its true pose: [Rᵀ | C] over [0 0 0 1].
inline void alignAtTruth(const Ring& ring, std::size_t i, CameraBase& camera) {
    const std::size_t n = ring.block.cameras.size();
    const double* C = &ring.centres[3 * i];
    double R[9];
    lookAtOrigin(C, i + 1 == n ? 0.2 : 0.0, R);
    matrix4d T;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            T(r, c) = R[3 * c + r];
        T(r, 3) = C[r];
    }
    T(3, 3) = 1.0;
    camera.setTransform(T);
}
