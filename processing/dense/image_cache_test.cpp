/*
 * Checks loading and caching against real files: a small scene is rendered into the test's
 * temporary folder, and its cameras are loaded at several factors. One test follows an 8-bit and a
 * 16-bit photo through the cache, from adding to clearing. The other goes through the failures,
 * telling those that print the photo's path from those that stay silent.
 */
#include "processing/dense/image_cache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "document/temp_folder_test_util.h"
#include "processing/dense/testing/rendered_scene.h"

namespace {

using dense_testing::renderScene;
using dense_testing::SceneSettings;
using testing::HasSubstr;

class StereoImageTest : public TempFolderTest {
protected:
    // Two 64x48 photos, of which only camera 1's is 16-bit, so a single scene exercises both
    // sample forms.
    dense_testing::RenderedScene scene() {
        SceneSettings s;
        s.width = 64;
        s.height = 48;
        s.frameCameras = 2;
        s.tiePointCandidates = 0;
        s.sixteenBitCameras = {1};
        return renderScene(s, dir_.string());
    }
};

TEST_F(StereoImageTest, SixteenBitPhotosAreHeldAsFloatAndTheirPartnerIsWidenedOnRequestOnly) {
    const auto s = scene();
    LoadedStereoImage eight, wide;
    ASSERT_TRUE(loadStereoImage(s.cameras[0].get(), 2, eight));
    ASSERT_TRUE(loadStereoImage(s.cameras[1].get(), 2, wide));
    ASSERT_TRUE(eight.image8);
    EXPECT_FALSE(eight.imageFloat);
    ASSERT_TRUE(wide.imageFloat);
    EXPECT_FALSE(wide.image8);
    // Factor 2 halves each side: 64x48 becomes 32x24.
    EXPECT_EQ(eight.image8->width, 32u);
    EXPECT_EQ(wide.imageFloat->height, 24u);
    EXPECT_EQ(eight.image8->channels, 3);

    ImageCache cache;
    ASSERT_TRUE(cache.add(0, eight));
    ASSERT_TRUE(cache.add(1, wide));
    EXPECT_EQ(cache.sampleKind(0), ImageCache::Held8);
    EXPECT_EQ(cache.sampleKind(1), ImageCache::HeldFloat);
    EXPECT_EQ(cache.sampleKind(2), ImageCache::Absent);
    // The 8-bit photo widened for the pair; the cache keeps holding it as 8-bit.
    const auto widened = cache.imageFloat(0);
    ASSERT_TRUE(widened);
    EXPECT_EQ(widened->width, 32u);
    EXPECT_EQ(widened->channels, 3);
    EXPECT_EQ(cache.sampleKind(0), ImageCache::Held8);
    // Compares pointers, not pixels: the held form comes back as the very same image, without a
    // copy.
    EXPECT_EQ(cache.image8(0), eight.image8);
    EXPECT_EQ(cache.imageFloat(1), wide.imageFloat);
    EXPECT_FALSE(cache.imageFloat(2));

    // An image handed out outlives its removal.
    const auto held = cache.image8(0);
    EXPECT_TRUE(cache.remove(0));
    // The first removal erased the key, so the second finds it in neither map.
    EXPECT_FALSE(cache.remove(0));
    EXPECT_EQ(held->width, 32u);
    EXPECT_FALSE(cache.add(5, LoadedStereoImage()));
    EXPECT_EQ(cache.sampleKind(5), ImageCache::Absent);
    cache.clear();
    EXPECT_EQ(cache.sampleKind(1), ImageCache::Absent);
}

TEST_F(StereoImageTest, UnusablePhotosFailWithTheirPathOrSilently) {
    const auto s = scene();
    LoadedStereoImage out;
    // A sensor that no longer matches the photo.
    s.cameras[0]->base()->sensor()->setResolution(65, 48);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(loadStereoImage(s.cameras[0].get(), 1, out));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "can't load image: " + s.photoPaths[0] + "\n");
    EXPECT_FALSE(out.image8);
    // Without this reset camera 1 would fail the size check too, and the silent failure and the
    // unreduced load below could not be tested.
    s.cameras[0]->base()->sensor()->setResolution(64, 48);  // the frame cameras share it

    // A factor beyond the photo's size, a missing camera, and no reduction at all.
    testing::internal::CaptureStdout();
    // 49 is above the height of 48 but below the width of 64, so exceeding the shorter side is
    // enough to fail.
    EXPECT_FALSE(loadStereoImage(s.cameras[1].get(), 49, out));
    EXPECT_FALSE(loadStereoImage(nullptr, 1, out));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Factor 0 skips the reduction, so the width stays 64; the photo is 16-bit and therefore
    // arrives as float.
    ASSERT_TRUE(loadStereoImage(s.cameras[1].get(), 0, out));
    EXPECT_EQ(out.imageFloat->width, 64u);
}

}  // namespace
