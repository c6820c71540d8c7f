#pragma once

// A synthetic chunk for the orthomosaic tests: one frame whose model is a grid over [-1, 1]² at
// the heights a function gives, and nadir pinhole cameras whose photos show a ground texture on
// the plane z = 0, rendered by casting each photo pixel's centre ray onto that plane.

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "camera/calibration.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/photo.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "foundation/image.h"

namespace mosaic_test {

using Texture = std::function<void(double x, double y, unsigned char rgb[3])>;

// Two colours in squares of side 0.5.
inline void checkerboard(double x, double y, unsigned char rgb[3]) {
    const bool odd = (static_cast<long>(std::floor(x / 0.5)) + static_cast<long>(std::floor(y / 0.5))) & 1;
    rgb[0] = odd ? 200 : 40;
    rgb[1] = odd ? 120 : 80;
    rgb[2] = odd ? 40 : 160;
}

// Camera to model: x right, y down the image (model −y), looking down from (x, y, height).
inline matrix4d nadirPose(double x, double y, double height) {
    matrix4d T;
    T(0, 0) = 1, T(1, 1) = -1, T(2, 2) = -1;
    T(0, 3) = x, T(1, 3) = y, T(2, 3) = height, T(3, 3) = 1;
    return T;
}

inline Calibration pinhole(uint64_t size, double f) {
    Calibration c;
    c.type = Calibration::Pinhole;
    c.width = c.height = size;
    c.fx = c.fy = f;
    c.cx = c.cy = 0.5 * static_cast<double>(size);
    return c;
}

struct Scene {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();

    // An n x n grid of quads over [-1, 1]², two triangles each, at height(x, y).
    void setModel(int n, const std::function<double(double, double)>& height) {
        auto model = MeshModel::create();
        Mesh& mesh = model->mesh();
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) {
                MeshVertex v;
                v.x = static_cast<float>(-1.0 + 2.0 * i / n);
                v.y = static_cast<float>(-1.0 + 2.0 * j / n);
                v.z = static_cast<float>(height(v.x, v.y));
                mesh.vertices.push_back(v);
            }
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const int a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
                MeshFace f0, f1;
                f0.vertices[0] = a, f0.vertices[1] = b, f0.vertices[2] = d;
                f1.vertices[0] = a, f1.vertices[1] = d, f1.vertices[2] = c;
                mesh.faces.push_back(f0);
                mesh.faces.push_back(f1);
            }
        frame->setModel(model);
    }

    // A camera of its own sensor; photoSize other than the calibration's gives a mismatched photo,
    // 0 no photo at all.
    std::shared_ptr<Camera> addCamera(const matrix4d& pose, const Calibration& cal, const Texture& texture,
                                      uint64_t photoSize) {
        auto sensor = chunk->addSensor();
        sensor->setResolution(static_cast<int64_t>(cal.width), static_cast<int64_t>(cal.height));
        sensor->setType(cal.type);
        sensor->setUserCalibration(cal);
        auto base = chunk->addCamera();
        base->setSensor(sensor);
        base->setTransform(pose);
        auto camera = frame->matchingCamera(base);
        if (photoSize) {
            image<unsigned char> img(photoSize, photoSize, 3);
            img.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
            for (uint64_t r = 0; r < photoSize; ++r)
                for (uint64_t c = 0; c < photoSize; ++c) {
                    // The ray through the pixel centre, met with z = 0.
                    const double dx = (c + 0.5 - cal.cx) / cal.fx, dy = (r + 0.5 - cal.cy) / cal.fy;
                    const double wx = pose(0, 0) * dx + pose(0, 1) * dy + pose(0, 2);
                    const double wy = pose(1, 0) * dx + pose(1, 1) * dy + pose(1, 2);
                    const double wz = pose(2, 0) * dx + pose(2, 1) * dy + pose(2, 2);
                    const double t = -pose(2, 3) / wz;
                    texture(pose(0, 3) + t * wx, pose(1, 3) + t * wy, img.row(r) + 3 * c);
                }
            auto photo = std::make_shared<Photo>();
            photo->setImageData(&img);
            camera->setPhoto(photo);
        }
        return camera;
    }
};

}  // namespace mosaic_test
