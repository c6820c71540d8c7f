/*
 * Checks the depth map set through its public calls: entries by plain key, the camera calls that
 * lead to the same entries, the link between a set and its frame, and loading from a file on
 * demand. The last test writes a real file to the temporary directory and removes it at its end.
 */
#include "document/products/depth_maps.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/stored_images.h"
#include "document/photos/metadata.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"

namespace {

// The path is left unset; the tests expect these bytes back from depthMap and copy without any
// file existing.
std::shared_ptr<DepthMap> mapWith(const std::string& bytes) {
    auto map = std::make_shared<DepthMap>();
    map->data = bytes;
    return map;
}

TEST(DepthMaps, EntriesByKeyIncludingEmptyOnes) {
    const auto maps = DepthMaps::create();
    EXPECT_EQ(maps->find(3), nullptr);
    EXPECT_EQ(maps->depthMap(3), nullptr);
    EXPECT_FALSE(maps->containsKey(3));  // looking up adds nothing
    EXPECT_TRUE(maps->cameraKeys().empty());

    // An empty pointer makes a real entry: containsKey is true for 3 although find still gives
    // null, the same answer as for an absent key.
    maps->setDepthMap(3, nullptr);
    maps->setDepthMap(1, mapWith("a"));
    maps->setDepthMap(1, mapWith("b"));
    EXPECT_TRUE(maps->containsKey(3));
    EXPECT_EQ(maps->find(3), nullptr);
    EXPECT_EQ(maps->find(1)->data, "b");
    EXPECT_EQ(maps->cameraKeys(), (std::set<int32_t>{1, 3}));

    maps->meta()->setValue("depth/x", "1");
    const auto copy = maps->copy();
    EXPECT_EQ(copy->cameraKeys(), (std::set<int32_t>{1}));  // the empty entry is not copied
    // Different pointers with equal bytes show that the map was cloned and is not shared between
    // the two sets.
    EXPECT_NE(copy->find(1), maps->find(1));
    EXPECT_EQ(copy->find(1)->data, "b");
    EXPECT_EQ(copy->meta()->value("depth/x", ""), "1");
    EXPECT_NE(copy->meta(), maps->meta());

    // Key 7 has no entry and must be passed over without disturbing key 1.
    maps->removeKeys({3, 7});
    EXPECT_EQ(maps->cameraKeys(), (std::set<int32_t>{1}));
    maps->removeKey(1);
    EXPECT_TRUE(maps->cameraKeys().empty());
}

TEST(DepthMaps, CamerasAreFoundByTheirChunkWideKey) {
    const auto chunk = Chunk::create();
    const auto frame = Frame::create(chunk->frameBase(), 0);
    // The key 42 belongs to the record in the frame base; the frame's camera reaches it through
    // base(), which is the path the camera calls of the set rely on.
    const auto camera = frame->createCamera(chunk->frameBase()->addCameraWithKey(42));
    const auto maps = DepthMaps::create();
    EXPECT_FALSE(maps->contains(camera));
    maps->setCameraDepthMap(camera, mapWith("d"));
    EXPECT_TRUE(maps->containsKey(42));
    EXPECT_TRUE(maps->contains(camera));
    EXPECT_EQ(maps->depthMapOf(camera)->data, "d");
    EXPECT_FALSE(maps->contains(nullptr));
    maps->removeCamera(camera);
    EXPECT_FALSE(maps->containsKey(42));

    EXPECT_EQ(maps->frame(), nullptr);
    maps->setFrame(frame);
    EXPECT_EQ(maps->frame(), frame);
    // Setting the same frame again takes the early return and must leave the link as it was.
    maps->setFrame(frame);
    EXPECT_EQ(maps->frame(), frame);
    maps->setFrame(nullptr);
    EXPECT_EQ(maps->frame(), nullptr);

    // The frame holds one set; a set owned by a frame is refused elsewhere.
    std::vector<int> flags;
    // The signal belongs to the class and not to one frame, so this slot would also hear a change
    // of the second frame created below.
    sigslot::connection c = Frame::modified.connect([&](Frame*, int f) { flags.push_back(f); });
    frame->setDepthMaps(maps);
    EXPECT_EQ(maps->frame(), frame);
    EXPECT_EQ(frame->depthMaps(), maps);
    const auto other = Frame::create(chunk->frameBase(), 1);
    other->setDepthMaps(maps);
    EXPECT_EQ(other->depthMaps(), nullptr);
    frame->setDepthMaps(nullptr);
    EXPECT_EQ(maps->frame(), nullptr);
    // One flag comes from installing the set and one from clearing it; the refused install in the
    // other frame adds none.
    EXPECT_EQ(flags, (std::vector<int>{Frame::DepthMapsChanged, Frame::DepthMapsChanged}));
    // The slot holds a reference to the local flags, so it must be gone before they are destroyed.
    c.disconnect();
}

// A copy of a map whose file is missing names that file, unread: held as an empty map, a save of
// the copy would write it as the map.
TEST(DepthMaps, MapsLoadOnAccessAndCopiesOfMissingFilesNameThemUnread) {
    // The process id in the name keeps test runs in parallel processes from sharing the file.
    const std::string file =
        (std::filesystem::temp_directory_path() / ("lumak_depth_maps_" + std::to_string(::getpid()) + ".exr"))
            .string();
    auto stored = std::make_shared<DepthMap>();
    stored->path = file;
    stored->loaded = false;
    stored->modified = false;
    const auto maps = DepthMaps::create();
    maps->setDepthMap(5, stored);
    EXPECT_FALSE(maps->find(5)->loaded);  // find never loads

    ::testing::internal::CaptureStdout();
    // copy goes through depthMap, so it tries the file, which does not exist yet, and prints one
    // line for the single entry.
    const auto copy = maps->copy();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "can't load depth map: " + file + "\n");
    ASSERT_NE(copy->find(5), nullptr);
    EXPECT_TRUE(copy->find(5)->data.empty());
    EXPECT_EQ(copy->find(5)->path, file);
    EXPECT_FALSE(copy->find(5)->loaded || copy->find(5)->modified);

    // A whole OpenEXR file: a map's load checks that its file reads as the image it names.
    image<float> depths(2, 1, 1);
    depths.data[0] = 1.5f, depths.data[1] = 4.0f;
    DepthMap encoded;
    encoded.setImage(&depths);
    { std::ofstream(file, std::ios::binary) << encoded.data; }
    // The failed attempt left loaded false, so this access tries again and now finds the file.
    EXPECT_EQ(maps->depthMap(5)->data, encoded.data);
    EXPECT_TRUE(stored->loaded);
    std::filesystem::remove(file);
}

}  // namespace
