#include "project/savable_values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/stored_images.h"
#include "document/products/depth_maps.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "document/records/camera.h"
#include "document/temp_folder_test_util.h"
#include "document/workspace.h"

namespace {

// A depth map of another size than the calibration it is written with would be refused by the
// next open: the save refuses it, naming the camera, whether the map was set since the open, read
// and unchanged (a calibration set on it alone), or not read at all (its file's header gives the
// size). A calibration of no size states none.
class SavableValues : public TempFolderTest {};

TEST_F(SavableValues, ADepthMapOfAnotherSizeThanItsCalibrationIsNamed) {
    enum Held { SetSinceOpen, ReadUnchanged, NotRead };
    const struct {
        uint64_t width, height;
        Held held;
        const char* reason;
    } cases[] = {
        {4, 3, SetSinceOpen, ""},
        {0, 0, SetSinceOpen, ""},
        {8, 6, SetSinceOpen,
         "the depth map of camera 'IMG_7' of chunk 'Site' does not match its calibration: the image is 4 x 3 "
         "pixels, not the 8 x 6 its calibration gives"},
        {3, 4, SetSinceOpen,
         "the depth map of camera 'IMG_7' of chunk 'Site' does not match its calibration: the image is 4 x 3 "
         "pixels, not the 3 x 4 its calibration gives"},
        {4, 3, ReadUnchanged, ""},
        {16, 12, ReadUnchanged,
         "the depth map of camera 'IMG_7' of chunk 'Site' does not match its calibration: the image is 4 x 3 "
         "pixels, not the 16 x 12 its calibration gives"},
        {4, 3, NotRead, ""},
        {0, 0, NotRead, ""},
        {1600, 1200, NotRead,
         "the depth map of camera 'IMG_7' of chunk 'Site' does not match its calibration: the image is 4 x 3 "
         "pixels, not the 1600 x 1200 its calibration gives"},
    };
    for (const auto& c : cases) {
        const auto workspace = Workspace::create();
        const auto chunk = workspace->createChunk();
        chunk->setLabel("Site");
        const auto camera = chunk->addCamera();
        camera->setLabel("IMG_7");
        const auto maps = DepthMaps::create();
        auto map = std::make_shared<DepthMap>();
        image<float> depths(4, 3, 1);
        std::fill(depths.data, depths.data + 12, 2.5f);
        map->setImage(&depths);
        if (c.held == ReadUnchanged) {
            map->modified = false;
        } else if (c.held == NotRead) {
            map->path = path("depth.exr");
            std::ofstream(map->path, std::ios::binary) << map->data;
            map->data.clear();
            map->loaded.store(false);
            map->modified = false;
        }
        map->calibration = initCalibration(Calibration::Frame, c.width, c.height);
        maps->setDepthMap(camera->key(), map);
        chunk->frameAt(0)->setDepthMaps(maps);
        EXPECT_EQ(unsavableValue(*workspace), c.reason) << c.width << " x " << c.height << " held " << c.held;
    }
}

// A stated atlas size its pages do not have would be refused by the next open: the save refuses
// it, naming the page and both sizes, for a page held in memory or one not read (its file's
// header gives the size). A meta stating no atlas size states none.
TEST_F(SavableValues, AnAtlasSizeItsPagesDoNotHaveIsNamed) {
    const struct {
        const char *width, *height;
        bool read;
        const char* reason;
    } cases[] = {
        {"4", "3", true, ""},
        {"4", "3", false, ""},
        {nullptr, nullptr, true, ""},
        {"1024", "3", true,
         "texture page 0 of the model of chunk 'Site' does not match the atlas size its meta states: the "
         "image "
         "is 4 x 3 pixels, not the 1024 x 3 the model's atlas gives"},
        {"4", "4", false,
         "texture page 0 of the model of chunk 'Site' does not match the atlas size its meta states: the "
         "image "
         "is 4 x 3 pixels, not the 4 x 4 the model's atlas gives"},
    };
    for (const auto& c : cases) {
        const auto workspace = Workspace::create();
        const auto chunk = workspace->createChunk();
        chunk->setLabel("Site");
        const auto model = MeshModel::create();
        const auto page = std::make_shared<Texture>();
        image<unsigned char> colours(4, 3, 3);
        std::fill(colours.data, colours.data + 36, 200);
        ASSERT_TRUE(page->setImage(&colours, 3));
        if (!c.read) {
            page->path = path("page.png");
            std::ofstream(page->path, std::ios::binary) << page->bytes;
            page->bytes.clear();
            page->loaded.store(false);
            page->modified = false;
        }
        model->setTexture(0, page);
        if (c.width) {
            model->meta()->setValue("atlas/atlas_width", c.width);
            model->meta()->setValue("atlas/atlas_height", c.height);
        }
        chunk->frameAt(0)->setModel(model);
        EXPECT_EQ(unsavableValue(*workspace), c.reason)
            << (c.width ? c.width : "none") << " x " << (c.height ? c.height : "none") << " read " << c.read;
    }
}

}  // namespace
