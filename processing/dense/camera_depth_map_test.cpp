/*
 * Builds depth maps of a small rendered scene and checks both the pixels and the text printed on
 * the way, which shows the path taken, such as a fall back from the device to the processors. The
 * fixture renders the scene and selects the pairs of camera 1; the tests then run the whole camera
 * through buildDepthMap or one pair through computePairDepth. The second does not load photos, so
 * those tests put both into the context's own cache first. Cancelling is tested by throwing from a
 * progress report. A last test runs the bilateral filter on made-up disparities without a scene.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/image_operations/depth_image.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/temp_folder_test_util.h"
#include "processing/dense/depth_device_context.h"
#include "processing/dense/depth_maps_builder.h"
#include "processing/dense/invalid_disparity.h"
#include "processing/dense/stereo/stereo_ocl.h"
#include "processing/dense/testing/rendered_scene.h"

namespace {

using dense_testing::RenderedScene;
using dense_testing::renderScene;
using dense_testing::SceneSettings;
using testing::HasSubstr;
using testing::Not;

int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    // The search resumes one character after the last match, so overlapping matches count too:
    // "aa" occurs twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// SetUp runs before each test, so a test may change its scene, for instance a photo's path,
// without affecting the others.
class CameraDepthTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        SceneSettings s;
        s.width = 120;
        s.height = 90;
        s.frameCameras = 3;
        // Has to come before settings() is called, which takes the region from the rendered chunk.
        scene_ = renderScene(s, dir_.string());
        DepthMapsBuilder selector;
        selector.settings = settings();
        // Swallows what the selection prints. The capture is closed before the assertions, so a
        // failing one cannot leave it open for the next test.
        testing::internal::CaptureStdout();
        std::vector<DepthWorkItem> items;
        selector.selectCameras(scene_.frame, {1}, items);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(items.size(), 1u);
        item_ = items[0];
        // Three cameras leave two neighbours for camera 1. The tests rely on this when they expect
        // a message twice per build.
        ASSERT_EQ(item_.pairs.size(), 2u);
    }
    DepthMapSettings settings() const {
        DepthMapSettings s;
        s.minSharedPoints = 20;
        s.region = scene_.chunk ? scene_.chunk->frameBase()->region() : Region{};
        return s;
    }
    // The camera's depth map on the context, with what it printed.
    bool build(DepthDeviceContext& context, DepthImage& result, std::string& log) {
        // The capture is closed whether the build succeeds or not, so a test can call this
        // repeatedly and gets a separate log each time.
        testing::internal::CaptureStdout();
        const bool ok = context.buildDepthMap(*scene_.frame, item_, result, nullptr);
        log = testing::internal::GetCapturedStdout();
        return ok;
    }

    RenderedScene scene_;
    DepthWorkItem item_;
};

// Both contexts share their settings and differ just in the engine, so differences in the log or
// the pixels come from the failed device calls.
TEST_F(CameraDepthTest, AFailingDeviceHandsEachPairToTheProcessors) {
    DepthDeviceContext processors, device;
    processors.settings = device.settings = settings();
    device.engine = std::make_shared<StereoOCL>();  // a device that fails every call
    DepthImage a, b;
    std::string logA, logB;
    ASSERT_TRUE(build(processors, a, logA));
    ASSERT_TRUE(build(device, b, logB)) << logB;
    // The device is tried anew for each of the two pairs; one failure does not turn it off for the
    // next.
    EXPECT_EQ(occurrences(logB, "GPU processing failed, switching to CPU mode\n"), 2);
    EXPECT_EQ(occurrences(logB, "[CPU] estimating "), 2);
    EXPECT_THAT(logA, Not(HasSubstr("GPU")));
    EXPECT_EQ(occurrences(logA, "timings: rectify: "), 2);
    // The fill total starts at 0 and just the fill step adds to it, so this shows the step was
    // off.
    EXPECT_THAT(logA, HasSubstr(" fill: 0\n"));
    // The result is the camera's own grid, the same on both contexts.
    ASSERT_EQ(a.width, 120u);
    ASSERT_EQ(a.height, 90u);
    ASSERT_EQ(b.width, a.width);
    // The bytes can be compared because the processors match the whole pair again after a failure,
    // so nothing from the device remains. The maps hold 120 * 90 = 10800 floats.
    EXPECT_EQ(std::memcmp(a.data, b.data, a.width * a.height * sizeof(float)), 0);
    EXPECT_GT(a.validCount(), a.width * a.height / 2);
    // Photos loaded for the item are gone from the context's own cache.
    EXPECT_EQ(processors.ownCache.sampleKind(1), ImageCache::Absent);
    EXPECT_EQ(processors.ownCache.sampleKind(item_.pairs[0].secondKey), ImageCache::Absent);
    EXPECT_GT(processors.sampleCount, 0u);
    // The failed attempts on the device must not add to the count.
    EXPECT_EQ(device.sampleCount, processors.sampleCount);
}

// Checks the size limit from both sides with a device that fails: the failure message tells
// whether the device was tried, and the processors deliver the map in both cases.
TEST_F(CameraDepthTest, PairsUnder32PixelsSkipTheDevice) {
    DepthDeviceContext device;
    device.settings = settings();
    device.engine = std::make_shared<StereoOCL>();
    LoadedStereoImage photo;
    for (int key : {1, item_.pairs[0].secondKey}) {
        ASSERT_TRUE(loadStereoImage(scene_.frame->camera(key).get(), 1, photo));
        device.ownCache.add(key, photo);
    }
    for (const int side : {31, 32}) {
        SCOPED_TRACE(side);
        // The size is kept in three places, the pair and its two calibrations, and
        // computePairDepth refuses the pair unless they agree. The focal lengths and centres stay
        // as they were, which is enough here since the depths are not checked.
        StereoPair narrow = item_.pairs[0];
        narrow.width = narrow.height = side;
        for (CorrectedCalibration* c : {&narrow.firstCalibration, &narrow.secondCalibration})
            c->width = c->height = static_cast<uint64_t>(side);
        DepthImage depth;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(device.computePairDepth(*scene_.frame, narrow, depth, nullptr));
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(occurrences(log, "GPU processing failed"), side == 31 ? 0 : 1);
        EXPECT_THAT(log,
                    HasSubstr("[CPU] estimating " + std::to_string(side) + "x" + std::to_string(side) + "x"));
        EXPECT_EQ(depth.width, static_cast<uint64_t>(side));
    }
    // Grids that disagree with the pair's size are refused.
    StereoPair wrong = item_.pairs[0];
    // Changes the pair alone, so both calibrations are now one column short of it.
    wrong.width += 1;
    DepthImage depth;
    EXPECT_FALSE(device.computePairDepth(*scene_.frame, wrong, depth, nullptr));
}

// Each block uses a fresh context, but they share the scene. The block that breaks a photo's path
// is therefore the last one.
TEST_F(CameraDepthTest, FailuresFailTheWholeCamera) {
    std::string log;
    {
        // An item without pairs.
        DepthDeviceContext context;
        context.settings = settings();
        DepthImage result;
        DepthWorkItem empty;
        empty.key = 1;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(context.buildDepthMap(*scene_.frame, empty, result, nullptr));
        // The item is refused before any photo is loaded, hence no output at all.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    {
        // Preloaded photos that the shared cache lacks.
        DepthDeviceContext context;
        context.settings = settings();
        ImageCache shared;
        // Called after the settings are assigned, because it turns on preloadPhotos, which a later
        // assignment would overwrite. The shared cache is empty, so the pair finds its photos
        // absent instead of loading them.
        context.useSharedCache(&shared);
        EXPECT_TRUE(context.settings.preloadPhotos);
        DepthImage result;
        EXPECT_FALSE(build(context, result, log));
        EXPECT_EQ(log, "compute_depth_map error\n");
        EXPECT_EQ(result.width, 0u);
    }
    {
        // An item naming its own camera as a neighbour removes that photo with the pair, so the
        // reference is missing when the item ends.
        DepthDeviceContext context;
        context.settings = settings();
        DepthWorkItem self = item_;
        // Just one pair is kept so that the failure shows at the final removal. A second pair
        // would already fail earlier, when it finds the reference gone from the cache.
        self.pairs.resize(1);
        self.pairs[0].secondKey = self.key;
        DepthImage result;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(context.buildDepthMap(*scene_.frame, self, result, nullptr));
        log = testing::internal::GetCapturedStdout();
        EXPECT_THAT(log, testing::EndsWith("image_cache_remove error\n"));
    }
    {
        // A neighbour whose photo cannot be read: no depth map at all.
        const int neighbour = item_.pairs[1].secondKey;
        const auto photo = scene_.frame->camera(neighbour)->photo();
        const std::string missing = dir_.string() + "/missing.png";
        photo->setPath(missing);
        DepthDeviceContext context;
        context.settings = settings();
        DepthImage result;
        EXPECT_FALSE(build(context, result, log));
        EXPECT_THAT(log, HasSubstr("can't load image: " + missing + "\n"));
        EXPECT_EQ(occurrences(log, "timings:"), 1);  // the first pair was done
        // The failure comes before the fusion, so the result was not even sized.
        EXPECT_EQ(result.width, 0u);
        EXPECT_EQ(result.data, nullptr);
    }
}

// Records a pair's reports and throws aborted at the report numbered stopAt (0: never).
class PairReports : public ProgressCallback {
public:
    explicit PairReports(int stopAt) : stopAt_(stopAt) {}
    void progress(double percent) override {
        // Stored before the check, so the report that throws is recorded too. The count is at
        // least 1 by then, which is why a stopAt of 0 matches nothing.
        values.push_back(percent);
        if (static_cast<int>(values.size()) == stopAt_)
            throw aborted();
    }
    void subrange(double, double) override {}
    void status(const char*) override {}
    std::vector<double> values;

private:
    int stopAt_;
};

// The pair's photos are rectified before the matcher's first report, and a cancel there stops
// the pair before the matching starts.
TEST_F(CameraDepthTest, APairReportsWhileItsPhotosAreRectified) {
    DepthDeviceContext context;
    context.settings = settings();
    LoadedStereoImage photo;
    for (int key : {1, item_.pairs[0].secondKey}) {
        ASSERT_TRUE(loadStereoImage(scene_.frame->camera(key).get(), 1, photo));
        context.ownCache.add(key, photo);
    }
    // The first map is built without a callback and the second with one, to show that reporting
    // does not alter the values.
    DepthImage quiet, heard;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(context.computePairDepth(*scene_.frame, item_.pairs[0], quiet, nullptr));
    PairReports reports(0);
    ASSERT_TRUE(context.computePairDepth(*scene_.frame, item_.pairs[0], heard, &reports));
    PairReports stop(1);
    // The first report comes from the rectification, before computePairDepth resizes or writes its
    // output. The map from the full run therefore survives in heard and is compared below.
    EXPECT_THROW(context.computePairDepth(*scene_.frame, item_.pairs[0], heard, &stop), aborted);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(reports.values.empty());
    EXPECT_GT(reports.values[0], 0.0);
    // The first photo covers 0 to 5 and the second 5 to 10; the matcher takes over at 10.
    EXPECT_LT(reports.values[0], 10.0);                   // before the matcher's range
    EXPECT_EQ(occurrences(log, "[CPU] estimating "), 2);  // not the stopped one
    ASSERT_EQ(quiet.width, heard.width);
    ASSERT_EQ(quiet.height, heard.height);
    // The same map with the reports, untouched by the stopped run.
    EXPECT_EQ(std::memcmp(quiet.data, heard.data, quiet.width * quiet.height * sizeof(float)), 0);
}

// The median and the speckle removal after the matching report before the pair's end, and a
// cancel there stops the pair; the map is the same with and without the reports.
TEST_F(CameraDepthTest, APairReportsWhileItsDisparityIsCleaned) {
    DepthDeviceContext context;
    context.settings = settings();
    // Turns on the speckle step, which is skipped at 0.
    context.settings.speckleFraction = 0.002f;
    LoadedStereoImage photo;
    for (int key : {1, item_.pairs[0].secondKey}) {
        ASSERT_TRUE(loadStereoImage(scene_.frame->camera(key).get(), 1, photo));
        context.ownCache.add(key, photo);
    }
    DepthImage quiet, heard;
    PairReports reports(0);
    testing::internal::CaptureStdout();
    const bool built = context.computePairDepth(*scene_.frame, item_.pairs[0], quiet, nullptr) &&
                       context.computePairDepth(*scene_.frame, item_.pairs[0], heard, &reports);
    testing::internal::GetCapturedStdout();
    // Checked after the capture has ended, so that a failure here does not leave it running.
    ASSERT_TRUE(built);
    // The first report past the matcher's range, where the cleanup starts.
    const auto cleanup = std::find_if(reports.values.begin(), reports.values.end(),
                                      [](double v) { return v > 70.0 && v < 99.0; });
    ASSERT_NE(cleanup, reports.values.end());
    // PairReports counts from 1 while the distance counts from 0, so index 12 becomes report 13.
    // Stopping the later run there relies on the same pair giving the same sequence of reports.
    const int at = static_cast<int>(cleanup - reports.values.begin()) + 1;
    EXPECT_GE(std::count_if(reports.values.begin(), reports.values.end(),
                            [](double v) { return v > 70.0 && v < 99.0; }),
              2);
    // A separate map, because by the cleanup the output is already being written and a cancel
    // leaves it half done; reusing heard would spoil the comparison below.
    DepthImage cut;
    PairReports stop(at);
    testing::internal::CaptureStdout();
    EXPECT_THROW(context.computePairDepth(*scene_.frame, item_.pairs[0], cut, &stop), aborted);
    testing::internal::GetCapturedStdout();
    // Equal neighbours are allowed, which matters because several steps repeat one value as their
    // report.
    EXPECT_TRUE(std::is_sorted(reports.values.begin(), reports.values.end()));
    ASSERT_EQ(quiet.width, heard.width);
    ASSERT_EQ(quiet.height, heard.height);
    EXPECT_EQ(std::memcmp(quiet.data, heard.data, quiet.width * quiet.height * sizeof(float)), 0);
}

// The left half alternates between 9.5 and 10.5 and the right half between 39.5 and 40.5. With a
// colour sigma of 4 the noise step of 1 is a quarter of a sigma and gets averaged, while the edge
// of 30 is 7.5 sigmas and stays sharp.
TEST(DisparityBilateral, SmoothsValidDisparitiesAndKeepsHoles) {
    const int w = 24, h = 16;
    std::vector<float> disparity(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            disparity[static_cast<size_t>(y) * w + x] =
                (x < 12 ? 10.0f : 40.0f) + ((x + y) % 2 ? 0.5f : -0.5f);
    // With 24 columns these are columns 6 and 7 of row 1 and columns 8 and 9 of row 8, all in the
    // left half.
    for (int k : {30, 31, 200, 201})
        disparity[static_cast<size_t>(k)] = INVALID_DISPARITY;
    const std::vector<float> before = disparity;
    std::vector<float> heard = disparity, cut = disparity;
    int reports = 0;
    testing::internal::CaptureStdout();
    DepthDeviceContext::filterDisparityBilateral(disparity.data(), w, h, 4, 8, INVALID_DISPARITY);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "filtering disparity image... done\n");
    // With reports: the same values; a throw from a report leaves the disparities as they were.
    testing::internal::CaptureStdout();
    DepthDeviceContext::filterDisparityBilateral(heard.data(), w, h, 4, 8, INVALID_DISPARITY,
                                                 [&] { ++reports; });
    // Throws at the first report, long before the smoothed values would be written back.
    EXPECT_THROW(DepthDeviceContext::filterDisparityBilateral(cut.data(), w, h, 4, 8, INVALID_DISPARITY,
                                                              [] { throw aborted(); }),
                 aborted);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(heard, disparity);
    EXPECT_GE(reports, 1);
    EXPECT_EQ(cut, before);
    double noiseBefore = 0, noiseAfter = 0;
    // Stays three pixels from the image border and from the edge at column 12. That leaves 10 rows
    // of 6 pixels less one hole, so 59 pixels with 0.5 of noise each: 29.5 before, and less than
    // 14.75 is required after.
    for (int y = 3; y < h - 3; ++y)
        for (int x = 3; x < 9; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            if (before[i] == INVALID_DISPARITY)
                continue;
            noiseBefore += std::abs(before[i] - 10.0f);
            noiseAfter += std::abs(disparity[i] - 10.0f);
        }
    EXPECT_LT(noiseAfter, 0.5 * noiseBefore);
    // i % w recovers the column and with it the expected side. The holes must keep their exact
    // marker, not the substitute value used inside the filter.
    for (size_t i = 0; i < disparity.size(); ++i) {
        if (before[i] == INVALID_DISPARITY)
            EXPECT_EQ(disparity[i], INVALID_DISPARITY);
        else  // the edge between 10 and 40 survives: no value drifts across it
            EXPECT_LT(std::abs(disparity[i] - (i % w < 12 ? 10.0f : 40.0f)), 2.0f) << i;
    }
}

}  // namespace
