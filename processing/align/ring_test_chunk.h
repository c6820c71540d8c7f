#pragma once

// Test fixture: the generated ring of the structure-from-motion tests carried into a chunk.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "crs/reference/reference_test_chunk.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "numerics/geometry/similarity.h"
#include "processing/sfm/ring_test_scene.h"

// The ring as a chunk: unaligned cameras of one sensor, the last two in a station group, and a
// point cloud holding the tracks and every camera's projections but no points. More rings can be
// added beside it, each on tracks of its own and with a station group of its own.
struct RingChunk : ReferenceTestChunk {
    explicit RingChunk(const Ring& ring) {
        sensor = base->addSensorWithKey(0);
        const Calibration calibration = ringCalibration();
        sensor->setResolution(calibration.width, calibration.height);
        sensor->setUserCalibration(calibration);
        sensor->setCalibration(calibration);
        cloud = std::make_shared<PointCloud>();
        cloud->setTracks(std::make_shared<PointCloud::Tracks>());
        chunk->frameAt(0)->setPointCloud(cloud);
        addRing(ring);
    }

    // Appends the ring's cameras, their global track ids shifted past those of the rings before.
    // Returns the keys of its cameras.
    std::set<std::int32_t> addRing(const Ring& ring) {
        const auto station = base->addCameraGroupWithKey(groupCount++);
        station->setType(CameraGroup::Station);
        const std::size_t n = ring.block.cameras.size();
        std::vector<std::shared_ptr<CameraBase>> added;
        std::set<std::int32_t> addedKeys;
        for (std::size_t i = 0; i < n; ++i) {
            const auto camera = addCamera("/ring/" + std::to_string(cameras.size()) + ".jpg");
            camera->setSensor(sensor);
            if (i + 2 >= n)
                camera->setGroup(station);
            cameras.push_back(camera);
            added.push_back(camera);
            keys.insert(camera->key());
            addedKeys.insert(camera->key());
        }

        auto& trackRecords = cloud->tracks()->records();
        const auto firstTrack = static_cast<std::uint32_t>(trackRecords.size());
        trackRecords.resize(firstTrack +
                            *std::max_element(ring.block.tracks.begin(), ring.block.tracks.end()) + 1);
        std::map<std::int32_t, std::shared_ptr<PointCloud::Projections>> projections;
        for (const BlockObservation& o : ring.block.obs) {
            auto& list = projections[added[o.camera]->key()];
            if (!list)
                list = std::make_shared<PointCloud::Projections>();
            list->records().push_back({o.x, o.y, firstTrack + ring.block.tracks[o.track]});
        }
        for (const auto& entry : projections)
            cloud->setProjections(entry.first, entry.second);
        return addedKeys;
    }

    std::shared_ptr<Sensor> sensor;
    std::shared_ptr<PointCloud> cloud;
    std::int32_t groupCount = 0;
    std::vector<std::shared_ptr<CameraBase>> cameras;
    std::set<std::int32_t> keys;
};

// Aligns the chunk's camera i of the ring at its true pose: [Rᵀ | C] over [0 0 0 1].
inline void alignAtTruth(const Ring& ring, std::size_t i, CameraBase& camera) {
    const double* C = &ring.centres[3 * i];
    const double* R = &ring.rotations[9 * i];
    matrix4d T;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            T(r, c) = R[3 * c + r];
        T(r, 3) = C[r];
    }
    T(3, 3) = 1.0;
    camera.setTransform(T);
}

// The largest distance between the centres of the chunk cameras, carried by the best similarity
// onto the truth, and the true centres of the ring's cameras (chunk camera i is ring camera i);
// infinite when a camera is not aligned or no similarity is found.
inline double worstCentreError(const Ring& ring, const std::vector<std::shared_ptr<CameraBase>>& cameras) {
    std::vector<double> estimated;
    for (const auto& camera : cameras) {
        if (!camera->aligned())
            return std::numeric_limits<double>::infinity();
        const matrix4d& T = camera->transform();
        estimated.insert(estimated.end(), {T(0, 3) / T(3, 3), T(1, 3) / T(3, 3), T(2, 3) / T(3, 3)});
    }
    const int n = static_cast<int>(cameras.size());
    double S[16];
    if (!estimateSimilarityTransform(S, estimated.data(), ring.centres.data(), n, nullptr, true, nullptr))
        return std::numeric_limits<double>::infinity();
    double worst = 0;
    for (int i = 0; i < n; ++i) {
        const double* p = &estimated[3 * i];
        double d2 = 0;
        for (int r = 0; r < 3; ++r) {
            const double q = S[4 * r] * p[0] + S[4 * r + 1] * p[1] + S[4 * r + 2] * p[2] + S[4 * r + 3];
            d2 += (q - ring.centres[3 * i + r]) * (q - ring.centres[3 * i + r]);
        }
        worst = std::max(worst, std::sqrt(d2));
    }
    return worst;
}
