// A scene with a known truth for the blending and colour-correction tests and benchmarks: a box
// whose surface colour is a smooth function of the position, UV-mapped onto one page (each side in
// a cell of a 3 x 2 grid), and pinhole cameras around it whose photos are ray-cast from that
// function and written as PNG files. Each camera may carry a quadratic gain exponent over its image
// (the forward model v = exp(g(x, y)) X of a colour correction record).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "camera/channel_correction.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "foundation/imageio/image_io.h"
#include "numerics/matrix.h"

namespace texture_test {

// Half extents of the box, centred on the origin.
constexpr double kHalf[3] = {1.0, 0.75, 0.5};

// The true surface colour (0..1) at a world point.
inline std::array<double, 3> surfaceColour(double x, double y, double z) {
    return {0.45 + 0.25 * std::sin(1.3 * x + 0.7 * y + 0.4), 0.5 + 0.2 * std::cos(0.9 * y - 1.1 * z),
            0.4 + 0.2 * std::sin(0.8 * z + 0.6 * x + 1.0)};
}

// Side s of the box: the axis it faces (0..2), its sign, and the two in-plane axes (u, v) so that
// u x v points outward.
struct BoxSide {
    int axis, sign, u, v;
};
inline const BoxSide kSides[6] = {{0, 1, 1, 2},  {0, -1, 2, 1}, {1, 1, 2, 0},
                                  {1, -1, 0, 2}, {2, 1, 0, 1},  {2, -1, 1, 0}};

// The page rectangle of side s: cell (s % 3, s / 3) of a 3 x 2 grid with a margin, as u0, v0, u1, v1.
inline std::array<double, 4> sideCell(int s) {
    const double m = 0.02;
    const double u0 = (s % 3) / 3.0, v0 = (s / 3) / 2.0;
    return {u0 + m, v0 + m, u0 + 1.0 / 3.0 - m, v0 + 0.5 - m};
}

// The world point of page coordinate (u, v) on side s (inverse of the UV mapping).
inline std::array<double, 3> pointOnSide(int s, double u, double v) {
    const BoxSide& b = kSides[s];
    const auto cell = sideCell(s);
    const double a = (u - cell[0]) / (cell[2] - cell[0]), c = (v - cell[1]) / (cell[3] - cell[1]);
    std::array<double, 3> p{};
    p[b.axis] = b.sign * kHalf[b.axis];
    p[b.u] = (2 * a - 1) * kHalf[b.u];
    p[b.v] = (2 * c - 1) * kHalf[b.v];
    return p;
}

// The box as a model: four vertices and two faces per side (outward normals), UV faces on page
// `page`, "model/resolution" set so that the mosaic resolution is `resolution`.
inline std::shared_ptr<MeshModel> boxModel(int page = 0, double resolution = 0.01) {
    auto model = MeshModel::create();
    Mesh& mesh = model->mesh();
    TexMesh& uv = model->texMesh();
    for (int s = 0; s < 6; ++s) {
        const auto cell = sideCell(s);
        const double corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        const int32_t first = static_cast<int32_t>(mesh.vertices.size());
        for (const auto& c : corners) {
            const auto p =
                pointOnSide(s, cell[0] + c[0] * (cell[2] - cell[0]), cell[1] + c[1] * (cell[3] - cell[1]));
            MeshVertex v;
            v.x = static_cast<float>(p[0]), v.y = static_cast<float>(p[1]), v.z = static_cast<float>(p[2]);
            mesh.vertices.push_back(v);
            MeshTexVertex t;
            t.u = static_cast<float>(cell[0] + c[0] * (cell[2] - cell[0]));
            t.v = static_cast<float>(cell[1] + c[1] * (cell[3] - cell[1]));
            uv.texVertices.push_back(t);
        }
        const int32_t tris[2][3] = {{0, 1, 2}, {0, 2, 3}};
        for (const auto& t : tris) {
            MeshFace f;
            MeshTexFace tf;
            for (int k = 0; k < 3; ++k)
                f.vertices[k] = tf.texVertices[k] = first + t[k];
            tf.page = page;
            mesh.faces.push_back(f);
            uv.texFaces.push_back(tf);
        }
    }
    model->meta()->setValue("model/resolution", std::to_string(resolution));
    model->meta()->setValue("model/depth_downscale", "1");
    return model;
}

// A camera at `centre` looking at the origin, x right and y down in the image.
inline matrix4d lookAtOrigin(const vector3d& centre) {
    const vector3d zAxis = (-1.0 / std::sqrt(dot(centre, centre))) * centre;
    vector3d up(0, 0, 1);
    if (std::fabs(dot(zAxis, up)) > 0.9)
        up = vector3d(0, 1, 0);
    vector3d xAxis = cross(zAxis, up);
    xAxis = (1.0 / std::sqrt(dot(xAxis, xAxis))) * xAxis;
    const vector3d yAxis = cross(zAxis, xAxis);
    matrix4d T;
    for (int r = 0; r < 3; ++r) {
        T(r, 0) = xAxis[r];
        T(r, 1) = yAxis[r];
        T(r, 2) = zAxis[r];
        T(r, 3) = centre[r];
    }
    T(3, 3) = 1.0;
    return T;
}

// Distance along the ray o + t d to the box's first hit, or -1.
inline double hitBox(const vector3d& o, const vector3d& d) {
    double t0 = -1e300, t1 = 1e300;
    for (int a = 0; a < 3; ++a) {
        if (d[a] == 0) {
            if (std::fabs(o[a]) > kHalf[a])
                return -1;
            continue;
        }
        double ta = (-kHalf[a] - o[a]) / d[a], tb = (kHalf[a] - o[a]) / d[a];
        if (ta > tb)
            std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
    }
    return t0 <= t1 && t0 > 0 ? t0 : -1;
}

// The photo of a camera: every pixel centre's ray hits the box (surface colour) or the background
// grey, times the camera's gain over the whole image.
inline std::unique_ptr<image<unsigned char>> renderPhoto(const matrix4d& T, const Calibration& K,
                                                         const ChannelCorrection& gain,
                                                         double background = 0.45) {
    auto img = std::make_unique<image<unsigned char>>(K.width, K.height, 3);
    img->setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    const vector3d o(T(0, 3), T(1, 3), T(2, 3));
    const double W = static_cast<double>(K.width), H = static_cast<double>(K.height);
    for (uint64_t i = 0; i < K.height; ++i)
        for (uint64_t j = 0; j < K.width; ++j) {
            const vector3d c = K.unproject(j + 0.5, i + 0.5);
            const vector3d d(T(0, 0) * c.x + T(0, 1) * c.y + T(0, 2) * c.z,
                             T(1, 0) * c.x + T(1, 1) * c.y + T(1, 2) * c.z,
                             T(2, 0) * c.x + T(2, 1) * c.y + T(2, 2) * c.z);
            const double t = hitBox(o, d);
            std::array<double, 3> colour{background, background, background};
            if (t > 0)
                colour = surfaceColour(o.x + t * d.x, o.y + t * d.y, o.z + t * d.z);
            const double x = (j + 0.5 - W / 2) / (W / 2), y = (i + 0.5 - H / 2) / (H / 2);
            const double g = std::exp(gain.gainExponent(x, y));
            for (int k = 0; k < 3; ++k)
                img->row(i)[j * 3 + k] =
                    static_cast<unsigned char>(std::lround(std::clamp(colour[k] * g, 0.0, 1.0) * 255.0));
        }
    return img;
}

inline bool writePng(const image<unsigned char>& img, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    return saveImage(out, ImageFormat::PNG, img);
}

// The scene: a chunk with one frame holding the box model and the cameras, photos in `folder`.
struct TexturedBoxScene {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame;
    std::shared_ptr<MeshModel> model;
    std::vector<std::shared_ptr<Camera>> cameras;
    std::vector<ChannelCorrection> gains;  // per camera, the truth

    // Three cameras (or the listed centres) of width x height pixels and focal length f.
    TexturedBoxScene(const std::string& folder, std::vector<ChannelCorrection> cameraGains = {},
                     uint64_t width = 320, uint64_t height = 240, double f = 300,
                     std::vector<vector3d> centres = {{4.0, -3.0, 2.5}, {-3.5, -3.5, 2.0}, {0.5, 4.5, 3.0}}) {
        frame = chunk->addFrame();
        model = boxModel();
        frame->setModel(model);
        gains = cameraGains;
        gains.resize(centres.size());
        for (std::size_t i = 0; i < centres.size(); ++i) {
            Calibration K = initCalibration(Calibration::Frame, width, height);
            K.fx = K.fy = f;
            const auto sensor = chunk->addSensorWithKey(static_cast<int32_t>(i));
            sensor->setType(K.type);
            sensor->setResolution(static_cast<int64_t>(width), static_cast<int64_t>(height));
            sensor->setUserCalibration(K);
            sensor->setCalibration(K);
            const auto base = chunk->addCameraWithKey(static_cast<int32_t>(i));
            base->setSensor(sensor);
            base->setTransform(lookAtOrigin(centres[i]));
            const auto camera = frame->matchingCamera(base);
            const std::string path = folder + "/photo" + std::to_string(i) + ".png";
            writePng(*renderPhoto(base->transform(), base->calibration(), gains[i]), path);
            auto photo = std::make_shared<Photo>();
            photo->setPath(path);
            camera->setPhoto(photo);
            cameras.push_back(camera);
        }
    }
};

}  // namespace texture_test
