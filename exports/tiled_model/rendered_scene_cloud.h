// The rendered plane-and-box scene with a dense cloud for the tiled export's tests and benchmark:
// every pixel of every camera whose right and lower neighbours lie on the same surface becomes a
// point of the true depth, with the normal of the three turned towards the camera, so that the
// export sees a cloud with a known surface without running the depth-map stages.
#pragma once

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/products/dense_cloud.h"
#include "document/records/camera.h"
#include "processing/dense/testing/rendered_scene.h"

namespace tiled_testing {

inline std::shared_ptr<DenseCloud> cloudFromTrueDepths(const dense_testing::RenderedScene& scene) {
    std::vector<DenseInputPoint> input;
    for (const auto& camera : scene.cameras) {
        const Calibration c = camera->base()->calibration();
        const matrix4d& T = camera->base()->transform();
        const std::vector<float> depth = scene.trueDepth(c, T);
        const vector3d centre{T(0, 3), T(1, 3), T(2, 3)};
        const auto point = [&](uint64_t i, uint64_t j) {
            const vector3d r = c.unproject(j + 0.5, i + 0.5);
            const double z = depth[i * c.width + j];
            vector3d p = centre;
            for (int k = 0; k < 3; ++k)
                p[k] += z * (T(k, 0) * r.x + T(k, 1) * r.y + T(k, 2) * r.z);
            return p;
        };
        for (uint64_t i = 0; i + 1 < c.height; ++i)
            for (uint64_t j = 0; j + 1 < c.width; ++j) {
                const float d = depth[i * c.width + j], right = depth[i * c.width + j + 1],
                            down = depth[(i + 1) * c.width + j];
                if (d <= 0 || std::abs(right - d) > 0.05f * d || std::abs(down - d) > 0.05f * d)
                    continue;
                const vector3d p = point(i, j);
                vector3d n = cross(point(i, j + 1) - p, point(i + 1, j) - p);
                n = (dot(n, centre - p) < 0 ? -1.0 : 1.0) / std::sqrt(dot(n, n)) * n;
                DenseInputPoint q;
                q.x = static_cast<float>(p.x);
                q.y = static_cast<float>(p.y);
                q.z = static_cast<float>(p.z);
                q.nx = static_cast<float>(n.x);
                q.ny = static_cast<float>(n.y);
                q.nz = static_cast<float>(n.z);
                q.red = q.green = q.blue = 128;
                q.classByte = 1;
                input.push_back(q);
            }
    }
    auto cloud = DenseCloud::create();
    cloud->reset(box3d{{-3.5, -3.5, -1}, {3.5, 3.5, 2}}, 0.01);
    cloud->buildFrom(input, true);
    return cloud;
}

// The scene at a small photo size with its cloud, "dense_cloud/resolution" = resolution, and a
// region around the part the cameras see all around the box.
inline dense_testing::RenderedScene sceneWithCloud(const std::string& folder, int width, double resolution) {
    dense_testing::SceneSettings settings;
    settings.width = width;
    settings.height = width * 3 / 4;
    dense_testing::RenderedScene scene = dense_testing::renderScene(settings, folder);
    const auto cloud = cloudFromTrueDepths(scene);
    cloud->meta()->setValue("dense_cloud/resolution", std::to_string(resolution));
    scene.frame->setDenseCloud(cloud);
    Region region;
    identityMatrix3x3(region.rotation);
    region.center = {0, -0.1, 0.5};
    region.size = {2.6, 2.0, 1.4};
    scene.chunk->setRegion(region);
    return scene;
}

}  // namespace tiled_testing
