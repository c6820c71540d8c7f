#pragma once

// Test fixture: the twelve monstree photos in a chunk, each on the sensor the document model
// assigns from its Exif, with the match photos task's matcher settings; shared by the real-photo
// tests and the benchmarks. Header-only.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/photos/photo.h"
#include "document/photos/sensor_matcher.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "foundation/image.h"
#include "foundation/startup/test_paths.h"
#include "tasks/photo_matcher/photo_matcher.h"

#ifndef LUMAK_SHARED_DATA
#define LUMAK_SHARED_DATA "../shared/data"
#endif

constexpr const char* kMonstreePhotos[] = {"IMG_1025.JPG", "IMG_1027.JPG", "IMG_1028.JPG", "IMG_1029.JPG",
                                           "IMG_1036.JPG", "IMG_1037.JPG", "IMG_1038.JPG", "IMG_1040.JPG",
                                           "IMG_1041.JPG", "IMG_1042.JPG", "IMG_1044.JPG", "IMG_1046.JPG"};
constexpr std::size_t kMonstreePhotoCount = sizeof(kMonstreePhotos) / sizeof(kMonstreePhotos[0]);
// The mean of the photos' width and height (1600 x 1200), over which the align task scales its
// thresholds.
constexpr double kMonstreeMeanPhotoSize = 0.5 * (1600 + 1200);

inline std::string monstreeFolder() {
    return std::string(LUMAK_SHARED_DATA) + "/monstree/";
}

// The paths of kMonstreePhotos in name order; empty when any of them is missing.
inline std::vector<std::string> monstreePhotoPaths() {
    std::vector<std::string> files;
    for (const char* name : kMonstreePhotos) {
        files.push_back(monstreeFolder() + name);
        std::error_code error;
        if (!std::filesystem::is_regular_file(files.back(), error))
            return {};
    }
    return files;
}

// One frame whose cameras show the photos first…last of kMonstreePhotos (all by default), each
// keyed by its index and labelled with its file name, and an empty point cloud for the matches.
// Stops at the first photo whose metadata cannot be read: complete() then says false.
struct MonstreeChunk {
    explicit MonstreeChunk(std::size_t first = 0, std::size_t last = kMonstreePhotoCount - 1)
        : expected(last - first + 1) {
        const std::string folder = monstreeFolder();
        const auto frameBase = chunk->frameBase();
        const auto frame = chunk->addFrame();
        frame->setPointCloud(cloud);
        SensorMatcher sensors;
        sensors.assignSensorsFromMeta(chunk);
        for (std::size_t i = first; i <= last; ++i) {
            auto photo = std::make_shared<Photo>();
            if (!photo->loadMeta(folder + kMonstreePhotos[i], 0, ImageInfo(), FileInfo()))
                return;
            const auto base = frameBase->addCameraWithKey(static_cast<std::int32_t>(i));
            base->setLabel(kMonstreePhotos[i]);
            base->setSensor(sensors.sensorFor(*photo->meta()));
            auto camera = frame->createCamera(base);
            camera->setPhoto(photo);
            cameras.push_back(camera);
            keys.insert(base->key());
        }
    }

    bool complete() const { return keys.size() == expected; }

    std::size_t expected;
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<PointCloud> cloud = std::make_shared<PointCloud>();
    CameraList cameras;
    std::set<std::int32_t> keys;
};

// The match photos task's settings: threshold 0, limit 40,000, 8 trees, 64 checks, verification on.
inline PhotoMatcher matchTaskMatcher() {
    PhotoMatcher matcher;
    matcher.detector_threshold = 0;
    matcher.keypoint_limit = 40000;
    matcher.ntrees = 8;
    matcher.neighbour_checks = 64;
    matcher.filter_matches = true;
    return matcher;
}
