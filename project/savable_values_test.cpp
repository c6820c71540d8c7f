#include "project/savable_values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/stored_images.h"
#include "document/products/depth_maps.h"
#include "document/records/camera.h"
#include "document/workspace.h"

namespace {

// A depth map set since the open of another size than its calibration would be refused by the
// next open: the save refuses it, naming the camera. A calibration of no size states none.
TEST(SavableValues, ADepthMapOfAnotherSizeThanItsCalibrationIsNamed) {
    const struct {
        uint64_t width, height;
        const char* reason;
    } cases[] = {
        {4, 3, ""},
        {0, 0, ""},
        {8, 6,
         "the depth map of camera 'IMG_7' of chunk 'Site' does not match its calibration: the image is 4 x 3 "
         "pixels, not the 8 x 6 its calibration gives"},
        {3, 4,
         "the depth map of camera 'IMG_7' of chunk 'Site' does not match its calibration: the image is 4 x 3 "
         "pixels, not the 3 x 4 its calibration gives"},
    };
    for (const auto& c : cases) {
        const auto workspace = Workspace::create();
        const auto chunk = workspace->createChunk();
        chunk->setLabel("Site");
        const auto camera = chunk->addCamera();
        camera->setLabel("IMG_7");
        const auto maps = DepthMaps::create();
        const auto map = std::make_shared<DepthMap>();
        image<float> depths(4, 3, 1);
        std::fill(depths.data, depths.data + 12, 2.5f);
        map->setImage(&depths);
        map->calibration = initCalibration(Calibration::Frame, c.width, c.height);
        maps->setDepthMap(camera->key(), map);
        chunk->frameAt(0)->setDepthMaps(maps);
        EXPECT_EQ(unsavableValue(*workspace), c.reason) << c.width << " x " << c.height;
    }
}

}  // namespace
