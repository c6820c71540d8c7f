// Shared fixtures of the photo matching tests: a textured plane, photos of it through a
// homography, and a chunk with one frame, one frame-type sensor and cameras holding the photos.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "foundation/image.h"
#include "foundation/imageio/image_format.h"
#include "foundation/imageio/image_io.h"
#include "tasks/photo_matcher/photo_matcher.h"

namespace photo_matching_test {

// A textured plane: smooth value noise of two lattice spacings (7 and 3 pixels), so that every
// neighbourhood looks different.
class Texture {
public:
    // The seed is fixed, so each run sees the same plane. side must be at least 1, since lattice
    // takes remainders by it.
    explicit Texture(int side) : side_(side), values_(static_cast<std::size_t>(side * side)) {
        unsigned state = 2024;
        for (double& v : values_) {
            // Unsigned arithmetic wraps modulo 2^32, as this kind of generator needs. Its lowest
            // bits repeat quickly, so the value is taken from bits 8 to 23, giving a range from 0
            // up to but not including 1.
            state = state * 1103515245u + 12345u;
            v = static_cast<double>((state >> 8) & 0xffff) / 65536.0;
        }
    }
    double at(double x, double y) const {
        // Noise lies between 0 and 1, so the sum stays between 128 - 45 - 30 = 53 and 128 + 45 +
        // 30 = 203, and the clamp matters only if the amplitudes grow. The offset of 50 makes the
        // fine layer read other lattice values than the coarse one near the origin.
        const double v = 128 + 90 * (noise(x / 7, y / 7) - 0.5) + 60 * (noise(x / 3 + 50, y / 3 + 50) - 0.5);
        return std::min(std::max(v, 0.0), 255.0);
    }

private:
    double lattice(int i, int j) const {
        const int m = side_;
        // Wraps both indices into the table, negative ones too: with m = 256, -1 % 256 is -1, and
        // adding 256 before the second remainder gives 255.
        return values_[static_cast<std::size_t>(((i % m + m) % m) * m + (j % m + m) % m)];
    }
    // Bilinear in smooth-stepped fractions: continuous with a continuous gradient.
    double noise(double x, double y) const {
        // floor, not a plain cast, keeps the fractions between 0 and 1 for negative coordinates:
        // -0.3 gives cell -1 and fraction 0.7. Such coordinates do occur, as the corner of a
        // warped photo can look past the edge of the plane.
        const double fx = std::floor(x), fy = std::floor(y);
        const int i = static_cast<int>(fx), j = static_cast<int>(fy);
        const auto smooth = [](double t) { return t * t * (3 - 2 * t); };
        const double u = smooth(x - fx), v = smooth(y - fy);
        return (1 - u) * (1 - v) * lattice(j, i) + u * (1 - v) * lattice(j, i + 1) +
               (1 - u) * v * lattice(j + 1, i) + u * v * lattice(j + 1, i + 1);
    }
    int side_;
    std::vector<double> values_;
};

// (x, y) mapped by the row-major homography H.
inline std::array<double, 2> mapByHomography(const double* H, double x, double y) {
    // w must not be zero, which is not checked. Scaling all nine entries of H by one factor leaves
    // the result unchanged.
    const double w = H[6] * x + H[7] * y + H[8];
    return {(H[0] * x + H[1] * y + H[2]) / w, (H[3] * x + H[4] * y + H[5]) / w};
}

// The texture seen through H: photo pixel p shows the plane at inverse(p).
inline std::string renderPng(const Texture& texture, int w, int h, const double* inverse) {
    image<unsigned char> img(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), 3);
    img.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            // Samples at the pixel centre, so positions in the photo follow the convention of
            // centres at +0.5; leaving it out would shift the warped view against the homography.
            const auto q = inverse ? mapByHomography(inverse, c + 0.5, r + 0.5)
                                   : std::array<double, 2>{c + 0.5, r + 0.5};
            const auto v = static_cast<unsigned char>(texture.at(q[0], q[1]));
            unsigned char* p = img.row(static_cast<std::uint64_t>(r)) + 3 * c;
            p[0] = v;
            p[1] = static_cast<unsigned char>(255 - v);
            p[2] = 60;
        }
    std::ostringstream stream;
    EXPECT_TRUE(saveImage(stream, ImageFormat::PNG, img));
    return stream.str();
}

// One chunk, frame and frame-type sensor.
struct MatchScene {
    MatchScene(std::int64_t w, std::int64_t h, double focal) {
        sensor->setResolution(w, h);
        Calibration c;
        c.type = Calibration::Frame;
        c.width = static_cast<std::uint64_t>(w);
        c.height = static_cast<std::uint64_t>(h);
        // The focal length is in pixels and the principal point is the middle of the photo.
        c.fx = c.fy = focal;
        c.cx = static_cast<double>(w) / 2;
        c.cy = static_cast<double>(h) / 2;
        sensor->setUserCalibration(c);
        frame->setPointCloud(cloud);
    }
    std::shared_ptr<Camera> addCamera(const std::string& path, const std::string& bytes) {
        // The key is the number of cameras so far, so a camera's key equals its index in cameras
        // as long as they are all added here.
        const auto base = frameBase->addCameraWithKey(static_cast<std::int32_t>(cameras.size()));
        base->setSensor(sensor);
        auto camera = frame->createCamera(base);
        auto photo = std::make_shared<Photo>();
        photo->setPath(path);
        // With empty bytes the photo has just its path; the tests pair that with a path that does
        // not exist to get an unreadable photo.
        if (!bytes.empty())
            photo->setData(bytes);
        camera->setPhoto(photo);
        cameras.push_back(camera);
        return camera;
    }

    // The initialisers run in declaration order and build on each other: the frame and the sensor
    // need frameBase, which needs chunk. Keep this order; the constructor body then finds them all
    // ready.
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<FrameBase> frameBase = chunk->frameBase();
    std::shared_ptr<Frame> frame = Frame::create(frameBase, 0);
    std::shared_ptr<Sensor> sensor = frameBase->addSensorWithKey(0);
    std::shared_ptr<PointCloud> cloud = std::make_shared<PointCloud>();
    CameraList cameras;
};

}  // namespace photo_matching_test
