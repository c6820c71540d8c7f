/*
 * Wraps image bytes in cameras without touching the disk and checks the intensity image loaded
 * from them. The same image then goes through the coded target detector, so a wrong channel order
 * or scale would show up either in one pixel or in the target's number. The inputs that must give
 * null run last, with standard output captured to prove that they are silent.
 */
#include "processing/markers/target_photo.h"

#include <gtest/gtest.h>

#include <sstream>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/photo.h"
#include "document/records/frame_base.h"
#include "foundation/imageio/image_format.h"
#include "foundation/imageio/image_io.h"
#include "processing/markers/coded_targets.h"
#include "processing/markers/target_test_photos.h"

namespace {

std::shared_ptr<Camera> cameraWithPhoto(const std::shared_ptr<FrameBase>& frameBase,
                                        const std::string& bytes) {
    // The counter outlives each call, so several cameras added to one frame base get different
    // keys.
    static std::int32_t nextKey = 0;
    const std::shared_ptr<Frame> frame = Frame::create(frameBase, 0);
    const auto camera = frame->createCamera(frameBase->addCameraWithKey(nextKey++));
    // Empty bytes leave the camera with no photo at all, which differs from a photo that fails to
    // decode.
    if (!bytes.empty()) {
        auto photo = std::make_shared<Photo>();
        photo->setPath("memory.png");
        photo->setData(bytes);
        camera->setPhoto(photo);
    }
    return camera;
}

TEST(LoadTargetPhoto, IntensityOfTheCameraPhoto) {
    // A coded target in colour: each channel a different multiple of the darkness.
    const image<unsigned char> grey =
        target_test::renderPhoto(90, 90, target_test::codedTarget(45.2, 44.6, 7, 12, 71));
    image<unsigned char> rgb(90, 90, 3);
    rgb.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    // The factors do not exceed 1, so the casts cannot overflow: a light 220 becomes 220, 198 and
    // 110.
    for (std::size_t i = 0; i < 90 * 90; ++i) {
        rgb.data[3 * i] = grey.data[i];
        rgb.data[3 * i + 1] = static_cast<unsigned char>(grey.data[i] * 0.9);
        rgb.data[3 * i + 2] = static_cast<unsigned char>(grey.data[i] * 0.5);
    }
    std::ostringstream png;
    ASSERT_TRUE(saveImage(png, ImageFormat::PNG, rgb));

    const std::shared_ptr<Chunk> chunk = Chunk::create();
    const std::shared_ptr<Camera> camera = cameraWithPhoto(chunk->frameBase(), png.str());
    const std::unique_ptr<image<unsigned char>> photo = loadTargetPhoto(*camera);
    ASSERT_TRUE(photo);
    ASSERT_EQ(photo->channels, 1);
    ASSERT_EQ(photo->width, 90u);
    // Three bytes per pixel and 90 pixels per row put pixel (10, 10) at byte 2730. It lies outside
    // the target, so its weighted sum is about 196.3, far enough from each single channel to tell
    // them apart.
    const unsigned char* p = rgb.data + 3 * (10 * 90 + 10);
    EXPECT_NEAR(photo->row(10)[10], 0.212671 * p[0] + 0.71516 * p[1] + 0.072169 * p[2], 1.0);
    // The whole path from the camera to the target's number.
    const std::map<int, TargetPoint> found =
        detectCodedTargets(*photo, buildCodeTable(3, false, false), 12, 50, false);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.begin()->first, 1);

    // No photo, a photo that does not decode, no chunk: nothing, and nothing printed.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(loadTargetPhoto(*cameraWithPhoto(chunk->frameBase(), "")));
    EXPECT_FALSE(loadTargetPhoto(*cameraWithPhoto(chunk->frameBase(), "not an image")));
    // The PNG here is the valid one, so only the lack of a chunk can make the result null.
    EXPECT_FALSE(loadTargetPhoto(*cameraWithPhoto(FrameBase::create(nullptr), png.str())));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
