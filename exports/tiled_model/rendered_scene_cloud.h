// The rendered plane-and-box scene with a dense cloud of its true surface for the tiled export's
// tests and benchmark, so that the export sees a cloud with a known surface without running the
// depth-map stages.
#pragma once

#include <string>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/products/dense_cloud.h"
#include "processing/dense/testing/rendered_scene.h"

namespace tiled_testing {

// The scene at a small photo size with its cloud, "dense_cloud/resolution" = resolution, and a
// region around the part the cameras see all around the box.
inline dense_testing::RenderedScene sceneWithCloud(const std::string& folder, int width, double resolution) {
    dense_testing::SceneSettings settings;
    settings.width = width;
    settings.height = width * 3 / 4;
    dense_testing::RenderedScene scene = dense_testing::renderScene(settings, folder);
    const auto cloud = dense_testing::cloudFromTrueDepths(scene, 0.01);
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
