/*
 * Tests the depth map builder from end to end on small rendered scenes whose true depth is known.
 * One group measures the stored maps against that truth, against a second run on an OpenCL device
 * and against recorded digests. The other checks the control flow: the number of contexts,
 * progress, cancelling, preloading and failures. Much of the evidence is the text the builder
 * prints, so the tests capture standard output around each call; Google Test allows one capture at
 * a time, so a capture has to end before a helper starts its own.
 */
#include "processing/dense/depth_maps_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <iterator>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/image_operations/depth_image.h"
#include "document/images/stored_images.h"
#include "document/photos/photo.h"
#include "document/products/depth_maps.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/temp_folder_test_util.h"
#include "foundation/abort_at_report_test_util.h"
#include "foundation/progress.h"
#include "processing/dense/ocl_engine/ocl_loader.h"
#include "processing/dense/ocl_engine/ocl_test_support.h"
#include "processing/dense/stereo/stereo_ocl.h"
#include "processing/dense/stereo/stereo_test_support.h"
#include "processing/dense/testing/rendered_scene.h"

namespace {

using dense_testing::RenderedScene;
using dense_testing::renderScene;
using dense_testing::SceneSettings;
using testing::HasSubstr;
using testing::Not;

// The last column of the camera's transform is its centre in scene coordinates; accurateShare adds
// the rotated ray to it.
vector3d centreOf(const matrix4d& T) {
    return {T(0, 3), T(1, 3), T(2, 3)};
}

// The stored depth map of a camera as samples with its grid calibration.
struct StoredDepth {
    Calibration calibration;
    std::vector<float> samples;
};

// Returns empty samples when the camera has no map or the map cannot be decoded, and callers test
// for that before they compare.
StoredDepth storedDepth(const DepthMaps& maps, int32_t key) {
    StoredDepth out;
    const auto map = maps.find(key);
    if (!map)
        return out;
    std::unique_ptr<image<float>> img(map->decodeImage());
    if (!img)
        return out;
    out.calibration = map->calibration;
    // Copied row by row through row(), so that the samples end up packed with no gap between rows,
    // and pixel (i, j) is at i * width + j.
    for (uint64_t i = 0; i < img->height; ++i)
        out.samples.insert(out.samples.end(), img->row(i), img->row(i) + img->width);
    return out;
}

// The share of the overlap pixels within 0.5 % of the true depth. Overlap pixels lie at least 8
// pixels inside the depth map, and another camera sees their true point 8 pixels inside its photo.
double accurateShare(const RenderedScene& scene, int key, const StoredDepth& depth,
                     int* overlapCount = nullptr) {
    const auto& camera = scene.cameras[static_cast<size_t>(key)]->base();
    const Calibration& c = depth.calibration;
    const matrix4d& T = camera->transform();
    // The truth is rendered on the depth map's own reduced grid, so both are compared pixel by
    // pixel with no resampling.
    const std::vector<float> truth = scene.trueDepth(c, T);
    int overlap = 0, good = 0;
    for (uint64_t i = 0; i < c.height; ++i)
        for (uint64_t j = 0; j < c.width; ++j) {
            const float d = truth[i * c.width + j];
            const uint64_t inner = 8;
            // Skips pixels without a true depth and a border of 8: in a map 160 wide, columns 8 to
            // 151 remain. The sums i + inner avoid subtracting from an unsigned size, which could
            // wrap in a map smaller than the border.
            if (d <= 0 || i < inner || j < inner || i + inner >= c.height || j + inner >= c.width)
                continue;
            const vector3d r = c.unproject(j + 0.5, i + 0.5);
            // Panoramic depth is a distance along the ray, so it is divided by the ray's length; a
            // frame camera's depth multiplies the ray as it is. Either way t * r is the point in
            // camera coordinates.
            const double t = c.isPanoramic() ? d / std::sqrt(dot(r, r)) : d;
            vector3d p = centreOf(T);
            for (int k = 0; k < 3; ++k)
                p[k] += t * (T(k, 0) * r.x + T(k, 1) * r.y + T(k, 2) * r.z);
            bool seen = false;
            // One other camera is enough, so the search ends at the first that sees the point. The
            // camera itself is left out, since a depth needs a second view.
            for (size_t o = 0; o < scene.cameras.size() && !seen; ++o)
                seen = static_cast<int>(o) != key && scene.sees(static_cast<int>(o), p, 8);
            if (!seen)
                continue;
            ++overlap;
            const float got = depth.samples[i * c.width + j];
            // Relative to the true depth: at a depth of 10 an error up to 0.05 passes. A pixel
            // left at 0 is off by the whole depth, so holes count against the share.
            if (std::abs(got - d) <= 0.005 * d)
                ++good;
        }
    if (overlapCount)
        *overlapCount = overlap;
    // With no overlap the share is 0 and not a division by zero, so a scene without common views
    // fails the accuracy check instead of passing it.
    return overlap ? static_cast<double>(good) / overlap : 0;
}

class RenderedDepthTest : public TempFolderTest {
protected:
    // Three frame cameras and a spherical one, four in all with keys 0 to 3, so that both
    // projection types take part in the same pairs' selection.
    static SceneSettings sceneSettings() {
        SceneSettings s;
        s.frameCameras = 3;
        s.sphericalCamera = true;
        return s;
    }
    static DepthMapSettings depthSettings(int downscale) {
        DepthMapSettings s;
        s.downscale = downscale;
        s.minSharedPoints = 20;
        return s;
    }
};

// Builds every camera's depth map; null when the build fails.
std::shared_ptr<DepthMaps> buildDepths(DepthMapsBuilder& builder, const RenderedScene& scene, int downscale) {
    // The settings have to be in place before initDevices, which hands them to the contexts. The
    // region comes from the scene's chunk and decides which cameras are selected.
    builder.settings.downscale = downscale;
    builder.settings.minSharedPoints = 20;
    builder.settings.region = scene.chunk->frameBase()->region();
    // The test device may be the processors' own OpenCL implementation.
    admitCpuDevicesForTests(true);
    // The switch is on for the binding only and is turned off before any return, so a failed
    // binding does not leave it set for the next test.
    const bool bound = builder.initDevices();
    admitCpuDevicesForTests(false);
    if (!bound || !builder.buildAll(scene.frame, nullptr))
        return nullptr;
    return builder.depthMaps();
}

// Checks each camera's grid and accuracy. Size, focal length and principal point must all shrink
// by the same factor, or the rays of the grid would no longer meet the photo's. The function
// returns void because ASSERT macros leave it with a plain return; the later checks of the calling
// test still run.
void expectAccurate(const RenderedScene& scene, const DepthMaps& maps, int downscale) {
    for (int key = 0; key < static_cast<int>(scene.cameras.size()); ++key) {
        SCOPED_TRACE(key);
        const StoredDepth depth = storedDepth(maps, key);
        ASSERT_FALSE(depth.samples.empty());
        const Calibration own = scene.cameras[static_cast<size_t>(key)]->base()->calibration();
        EXPECT_EQ(depth.calibration.width, own.width / downscale);
        EXPECT_EQ(depth.calibration.height, own.height / downscale);
        EXPECT_EQ(depth.calibration.type, own.type);
        EXPECT_DOUBLE_EQ(depth.calibration.fx, own.fx / downscale);
        EXPECT_DOUBLE_EQ(depth.calibration.cy, own.cy / downscale);
        int overlap = 0;
        EXPECT_GE(accurateShare(scene, key, depth, &overlap), 0.9);
        // Guards the share above: 90 % of a handful of pixels would prove little, so more than
        // 10000 must have been compared.
        EXPECT_GT(overlap, 10000);
    }
}

// Without added devices the builder has the processors' context alone. Downscale 1 and 2 are both
// run, so the scaling of the grid is checked along with the depths.
TEST_F(RenderedDepthTest, ProcessorDepthsMatchTheTruthForFrameAndSphericalCameras) {
    const RenderedScene scene = renderScene(sceneSettings(), dir_.string());
    for (int downscale : {1, 2}) {
        SCOPED_TRACE(downscale);
        DepthMapsBuilder builder;
        const auto maps = buildDepths(builder, scene, downscale);
        ASSERT_TRUE(maps);
        expectAccurate(scene, *maps, downscale);
    }
}

// Runs the same scene on a device and on the processors. Both a missing OpenCL library and a
// missing device skip the test; the second shows only in the captured log, so the log is searched
// before the result is asserted.
TEST_F(RenderedDepthTest, DeviceDepthsMeetTheSameBarAndAgreeWithTheProcessors) {
    if (!loadOpenCL())
        GTEST_SKIP() << "No OpenCL run time (libOpenCL.so.1) on this machine";
    const RenderedScene scene = renderScene(sceneSettings(), dir_.string());
    DepthMapsBuilder device;
    device.addDevice(nullptr, nullptr, "test device");
    device.settings.selfCheck = true;
    testing::internal::CaptureStdout();
    const auto onDevice = buildDepths(device, scene, 2);
    const std::string log = testing::internal::GetCapturedStdout();
    if (log.find("Can't initialize OpenCL engine") != std::string::npos)
        GTEST_SKIP() << "No OpenCL device available";
    ASSERT_TRUE(onDevice) << log;
    // One device with cpuThreads at 0 gives one context and none for the processors, so the maps
    // cannot have come from a second context.
    ASSERT_EQ(device.contexts().size(), 1u);
    EXPECT_TRUE(device.contexts()[0]->hasEngine());
    EXPECT_THAT(log, HasSubstr("[GPU] estimating"));
    // The device and the processors agree tile by tile.
    EXPECT_THAT(log, HasSubstr("self-check: passed\n"));
    EXPECT_THAT(log, Not(HasSubstr("self-check: failed")));
    // Guards against a silent fallback: the processors could deliver good maps after a device
    // failure, and the accuracy check alone would not notice.
    EXPECT_THAT(log, testing::Not(HasSubstr("switching to CPU mode")));
    EXPECT_THAT(log, HasSubstr("Device 1 performance: "));
    EXPECT_THAT(log, HasSubstr("(test device)"));
    expectAccurate(scene, *onDevice, 2);

    DepthMapsBuilder processors;
    const auto onProcessors = buildDepths(processors, scene, 2);
    ASSERT_TRUE(onProcessors);
    for (int key = 0; key < static_cast<int>(scene.cameras.size()); ++key) {
        const StoredDepth a = storedDepth(*onDevice, key), b = storedDepth(*onProcessors, key);
        ASSERT_EQ(a.samples.size(), b.samples.size());
        int both = 0, agree = 0;
        // Only pixels that have a depth in both maps are compared, with the same 0.5 % tolerance.
        // Of 20000 such pixels at most 200 may differ by more.
        for (size_t i = 0; i < a.samples.size(); ++i)
            if (a.samples[i] > 0 && b.samples[i] > 0) {
                ++both;
                agree += std::abs(a.samples[i] - b.samples[i]) <= 0.005f * b.samples[i] ? 1 : 0;
            }
        EXPECT_GT(both, 10000) << key;
        EXPECT_GE(agree, 0.99 * both) << key;
    }
}

// Two cameras requested with allCameras: one item, for the smaller key; its depth map is the same
// bit for bit at any thread count.
TEST_F(RenderedDepthTest, TwoCamerasGiveOneDepthMapTheSameAtAnyThreadCount) {
    SceneSettings s;
    s.width = 160;
    s.height = 120;
    s.frameCameras = 2;
    const RenderedScene scene = renderScene(s, dir_.string());
    const int saved = omp_get_max_threads();
    std::vector<std::string> encoded;
    for (int threads : {1, 3}) {
        omp_set_num_threads(threads);
        DepthMapsBuilder builder;
        const auto maps = buildDepths(builder, scene, 1);
        ASSERT_TRUE(maps);
        // Both cameras are requested by buildAll, yet a single key comes back, the smaller one.
        EXPECT_EQ(maps->cameraKeys(), std::set<int32_t>{0});
        // The encoded bytes are compared, so the encoder has to give the same result as well as
        // the depth computation.
        encoded.push_back(maps->find(0)->data);
    }
    // The OpenMP setting outlives the test body, so the former value is put back for the tests
    // that follow.
    omp_set_num_threads(saved);
    EXPECT_FALSE(encoded[0].empty());
    EXPECT_EQ(encoded[0], encoded[1]);
}

// Every camera's depth map, frame and spherical, pinned by recorded digests at one and eight
// threads.
TEST_F(RenderedDepthTest, DepthMapsKeepTheirRecordedDigests) {
    SceneSettings s = sceneSettings();
    s.width = 200;
    s.height = 150;
    const RenderedScene scene = renderScene(s, dir_.string());
    const std::uint64_t recorded[] = {4582148048434941370ull, 2506129213003466176ull, 5658894239182827901ull,
                                      10912735795160915338ull};
    // The digests are indexed by camera key below, so the counts must match before the loop
    // starts.
    ASSERT_EQ(scene.cameras.size(), std::size(recorded));
    for (int threads : {1, 8}) {
        stereo_test::OmpThreads scoped(threads);
        DepthMapsBuilder builder;
        const auto maps = buildDepths(builder, scene, 1);
        ASSERT_TRUE(maps);
        // The digest covers the decoded samples. A change that moves depths slightly may pass the
        // accuracy tests and still fail here, so the numbers have to be recorded anew after an
        // intended change of results.
        for (int key = 0; key < static_cast<int>(scene.cameras.size()); ++key)
            EXPECT_EQ(stereo_test::digestOf(storedDepth(*maps, key).samples), recorded[key])
                << "camera " << key << ", threads " << threads;
    }
}

// A builder whose devices are stand-ins: binding gives a context an engine that was never set up,
// so every device call fails and the pairs fall back to the processors.
class StandInDevices : public DepthMapsBuilder {
public:
    int binds = 0;
    bool failBinding = false;

protected:
    // The engine is set even when the binding is made to fail, and the call is counted either way,
    // so a test can tell how far initDevices got.
    bool bindContext(DepthDeviceContext& context, const Device&) override {
        ++binds;
        context.engine = std::make_shared<StereoOCL>();
        return !failBinding;
    }
};

// Each case gives the devices added, the processor threads asked for, the contexts expected,
// whether the first is the processors' and the thread count left afterwards. With 0 devices and 4
// threads there is one context and the count falls back to 0. With 70 devices and 2 threads, 64
// contexts remain and 63 are bound.
TEST(DepthMapsBuilderDevices, ContextsFollowTheDevicesUpTo64) {
    struct Case {
        int devices, cpuThreads;
        size_t contexts;
        bool processorsFirst;
        int cpuThreadsAfter;
    };
    for (const Case& c : {Case{0, 4, 1, true, 0}, Case{70, 2, 64, true, 2}, Case{3, 0, 3, false, 0},
                          Case{64, 0, 64, false, 0}}) {
        SCOPED_TRACE(testing::Message() << c.devices << " devices, " << c.cpuThreads << " threads");
        StandInDevices builder;
        // A value used as a marker: finding it in the last context below shows that the settings
        // were handed on to the contexts.
        builder.settings.p2 = 777;
        builder.cpuThreads = c.cpuThreads;
        for (int i = 0; i < c.devices; ++i)
            builder.addDevice(nullptr, nullptr, "device " + std::to_string(i));
        ASSERT_TRUE(builder.initDevices());
        ASSERT_EQ(builder.contexts().size(), c.contexts);
        EXPECT_EQ(builder.contexts()[0]->hasEngine(), !c.processorsFirst);
        for (size_t i = 1; i < c.contexts; ++i)
            EXPECT_TRUE(builder.contexts()[i]->hasEngine());
        EXPECT_EQ(builder.contexts().back()->settings.p2, 777);
        EXPECT_EQ(builder.cpuThreads, c.cpuThreadsAfter);
        // The processors' context takes a place but is not bound, hence one binding fewer than
        // contexts when it is present.
        EXPECT_EQ(builder.binds, static_cast<int>(c.contexts) - (c.processorsFirst ? 1 : 0));
    }
    StandInDevices failing;
    failing.failBinding = true;
    failing.addDevice(nullptr, nullptr, "a");
    failing.addDevice(nullptr, nullptr, "b");
    EXPECT_FALSE(failing.initDevices());
    // Two devices were added, but initDevices returns at the first refusal and does not try the
    // second.
    EXPECT_EQ(failing.binds, 1);
}

// Records the progress and stage texts it is given; throws `error` once a value beyond 0 arrives
// while the stage named `stage` runs.
class ScriptedProgress : public ProgressCallback {
public:
    std::vector<double> values;
    std::string stage, current;
    std::exception_ptr error;

    void progress(double percent) override {
        values.push_back(percent);
        // Reports of exactly 0 and 100 pass, so a stage that opens at 0 is not stopped by its own
        // first report. Without an error the class only records.
        if (error && current == stage && percent > 0 && percent < 100)
            std::rethrow_exception(error);
    }
    void subrange(double, double) override {}
    void status(const char* text) override { current = text; }
};

class DepthMapsBuilderTest : public TempFolderTest {
protected:
    // The base class goes first, because the scene's photos are written into the folder it sets
    // up.
    void SetUp() override {
        TempFolderTest::SetUp();
        SceneSettings s;
        s.width = 120;
        s.height = 90;
        s.frameCameras = 3;
        scene_ = renderScene(s, dir_.string());
    }
    // Sets up the builder for the scene and returns its work items. To be called before
    // initDevices, which copies the settings, and outside any other output capture. The log check
    // also makes sure that all three cameras were selected.
    std::vector<DepthWorkItem> items(DepthMapsBuilder& builder) {
        builder.settings.minSharedPoints = 20;
        builder.settings.region = scene_.chunk->frameBase()->region();
        std::vector<DepthWorkItem> out;
        testing::internal::CaptureStdout();
        builder.selectCameras(scene_.frame, {0, 1, 2}, out);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_THAT(log, HasSubstr("initializing...\nselected 3 cameras from 3 in "));
        return out;
    }
    RenderedScene scene_;
};

// With an empty list the pair total is 0, which reportProgress must not divide by, and the device
// thread ends without taking an item. The run still reports 100, prints the device's line and
// leaves an empty set; the total line is dropped because the summed throughput is 0.
TEST_F(DepthMapsBuilderTest, NoItemsFinishAtOnceWithoutATotal) {
    DepthMapsBuilder builder;
    ASSERT_TRUE(builder.initDevices());
    ScriptedProgress progress;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(builder.reconstruct(scene_.frame, {}, &progress));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_THAT(log, HasSubstr("Device 1 performance: 0 million samples/sec (CPU)\n"));
    EXPECT_THAT(log, Not(HasSubstr("Total performance")));
    EXPECT_EQ(progress.current, "Reconstructing depth...");
    ASSERT_FALSE(progress.values.empty());
    EXPECT_EQ(progress.values.back(), 100);
    ASSERT_TRUE(builder.depthMaps());
    EXPECT_TRUE(builder.depthMaps()->cameraKeys().empty());
}

TEST_F(DepthMapsBuilderTest, AFailingItemStopsTheQueueAfterEveryDevicesReport) {
    StandInDevices builder;
    builder.cpuThreads = 1;
    // Photos loaded per pair, so that the lost one fails its item.
    builder.settings.preloadPhotos = false;
    builder.addDevice(nullptr, nullptr, "first stand-in");
    builder.addDevice(nullptr, nullptr, "second stand-in");
    std::vector<DepthWorkItem> work = items(builder);
    ASSERT_EQ(work.size(), 3u);
    ASSERT_TRUE(builder.initDevices());
    ASSERT_EQ(builder.contexts().size(), 3u);
    // The last camera's neighbour loses its photo file.
    scene_.frame->camera(work.back().pairs.back().secondKey)->photo()->setPath(dir_.string() + "/gone.png");
    ScriptedProgress progress;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(builder.reconstruct(scene_.frame, work, &progress));
    const std::string log = testing::internal::GetCapturedStdout();
    const size_t finished = log.find("finished depth reconstruction in ");
    ASSERT_NE(finished, std::string::npos);
    for (const std::string line :
         {"Device 1 performance: ", "Device 2 performance: ", "Device 3 performance: "})
        EXPECT_GT(log.find(line), finished) << line;
    EXPECT_THAT(log, HasSubstr("(CPU)\n"));
    EXPECT_THAT(log, HasSubstr("(second stand-in)\n"));
    EXPECT_THAT(log, HasSubstr("can't load image: "));
    // The bar must stay within its range although three contexts add to it and one of them stops
    // in the middle of its item.
    for (double v : progress.values) {
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 100);
    }
}

// The same script cancels in two places. Without preloading the stage opens at 0 and the first
// higher value comes from a device thread; with preloading it opens at 30, so its first report
// already throws on the calling thread, before a device thread exists.
TEST_F(DepthMapsBuilderTest, ACancelDuringReconstructionAborts) {
    for (const bool preload : {false, true}) {
        SCOPED_TRACE(preload);
        DepthMapsBuilder builder;
        builder.settings.preloadPhotos = preload;
        std::vector<DepthWorkItem> work = items(builder);
        ASSERT_TRUE(builder.initDevices());
        ScriptedProgress progress;
        progress.stage = "Reconstructing depth...";
        progress.error = std::make_exception_ptr(aborted());
        testing::internal::CaptureStdout();
        EXPECT_THROW(builder.reconstruct(scene_.frame, work, &progress), aborted);
        const std::string log = testing::internal::GetCapturedStdout();
        if (preload) {
            // After the photos the stage starts at 30 %: the cancel comes before any device runs.
            EXPECT_THAT(log, Not(HasSubstr("Device 1 performance: ")));
            // This way out skips the normal end of the run, so the contexts must have been
            // detached from the call's cache separately.
            EXPECT_EQ(builder.contexts()[0]->sharedCache, nullptr);
        } else {
            // Raised on a device's thread: every device reports first.
            EXPECT_THAT(log, HasSubstr("Error: aborted by user\n"));
            EXPECT_THAT(log, HasSubstr("Device 1 performance: "));
        }
    }
}

// A cancel heard while a pair is matched stops the run inside that matching: the tenth report of
// the stage comes before the first pair's depth is finished, and no depth map is kept.
TEST_F(DepthMapsBuilderTest, ACancelInsideAPairsMatchingStopsItThere) {
    struct CancelAtReport : ProgressCallback {
        std::string current;
        int reports = 0, cancelAt = 10;
        void progress(double) override {
            // The counter moves only in the reconstruction stage, because the comparison of the
            // stage comes first; reports from the loading of the photos do not use up the ten.
            if (current == "Reconstructing depth..." && ++reports == cancelAt)
                throw aborted();
        }
        void subrange(double, double) override {}
        void status(const char* text) override { current = text; }
    };
    DepthMapsBuilder builder;
    std::vector<DepthWorkItem> work = items(builder);
    ASSERT_TRUE(builder.initDevices());
    CancelAtReport progress;
    testing::internal::CaptureStdout();
    EXPECT_THROW(builder.reconstruct(scene_.frame, work, &progress), aborted);
    const std::string log = testing::internal::GetCapturedStdout();
    // No report may follow the one that threw. That covers the closing 100 too, which reconstruct
    // leaves out once an error code is set.
    EXPECT_EQ(progress.reports, progress.cancelAt);
    EXPECT_THAT(log, HasSubstr("[CPU] estimating "));
    EXPECT_THAT(log, Not(HasSubstr("timings:")));
    ASSERT_TRUE(builder.depthMaps());
    EXPECT_TRUE(builder.depthMaps()->cameraKeys().empty());
}

// The driver loads the photos once by default; a bare settings record (a context used on its own,
// with no shared cache) does not.
TEST_F(DepthMapsBuilderTest, TheDriverPreloadsPhotosByDefault) {
    EXPECT_FALSE(DepthMapSettings().preloadPhotos);
    DepthMapsBuilder builder;
    EXPECT_TRUE(builder.settings.preloadPhotos);
    std::vector<DepthWorkItem> work = items(builder);
    ASSERT_TRUE(builder.initDevices());
    testing::internal::CaptureStdout();
    EXPECT_TRUE(builder.reconstruct(scene_.frame, work, nullptr));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_THAT(log, HasSubstr("loaded photos in "));
    EXPECT_EQ(builder.depthMaps()->cameraKeys(), (std::set<int32_t>{0, 1, 2}));
    // The contexts outlive the call and its cache does not, so the pointer must be null again
    // after a successful run.
    EXPECT_EQ(builder.contexts()[0]->sharedCache, nullptr);
}

// The cameras' selection reports once the shared points are counted and between cameras, the
// same items at any thread count, and a cancel there leaves no item.
TEST_F(DepthMapsBuilderTest, SelectionReportsBetweenCamerasAndACancelLeavesNoItem) {
    // Flattens the items to pairs of camera keys in order, so one comparison covers which items
    // exist, their order and the order of the pairs in each.
    const auto pairsOf = [](const std::vector<DepthWorkItem>& items) {
        std::vector<std::pair<int32_t, int32_t>> pairs;
        for (const DepthWorkItem& item : items)
            for (const StereoPair& pair : item.pairs)
                pairs.emplace_back(item.key, pair.secondKey);
        return pairs;
    };
    DepthMapsBuilder plain;
    const auto expected = pairsOf(items(plain));
    ASSERT_FALSE(expected.empty());
    const int threads = omp_get_max_threads();
    for (const int team : {1, 3}) {
        SCOPED_TRACE(std::to_string(team) + " threads");
        omp_set_num_threads(team);
        DepthMapsBuilder builder;
        builder.settings.minSharedPoints = 20;
        builder.settings.region = scene_.chunk->frameBase()->region();
        ScriptedProgress counted;
        std::vector<DepthWorkItem> out;
        testing::internal::CaptureStdout();
        builder.selectCameras(scene_.frame, {0, 1, 2}, out, &counted);
        // One after the shared points, one between each two of the three cameras.
        EXPECT_EQ(counted.values, (std::vector<double>{0, 0, 0}));
        EXPECT_EQ(pairsOf(out), expected);
        // The second report is the first one between cameras. At that moment out still holds the
        // three items of the call before, so finding it empty afterwards shows that a cancelled
        // selection also removes old items.
        AbortAtReport cancel(2);
        EXPECT_THROW(builder.selectCameras(scene_.frame, {0, 1, 2}, out, &cancel), aborted);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(out.empty());
    }
    omp_set_num_threads(threads);
}

// A photo's decode reports while its rows come, so that a cancel there stops the loading before
// the next photo; the reports change no depth map, at one thread or several.
TEST_F(DepthMapsBuilderTest, PreloadingReportsWithinAPhotosDecodeAndStopsAtACancelThere) {
    struct LoadingReports : ProgressCallback {
        std::string current;
        std::vector<double> values;  // of "Loading photos..."
        std::size_t cancelAt = 0;    // the report at 0 % that throws; 0 for none
        std::size_t atZero = 0;
        void progress(double percent) override {
            if (current != "Loading photos...")
                return;
            values.push_back(percent);
            // The report is recorded before the test, so the one that throws is in values as well.
            // Counting starts at 1, so a cancelAt of 0 never matches.
            if (percent == 0 && ++atZero == cancelAt)
                throw aborted();
        }
        void subrange(double, double) override {}
        void status(const char* text) override { current = text; }
    };
    const int threads = omp_get_max_threads();
    std::vector<std::string> plain;  // the maps' bytes built without a callback
    for (const int team : {1, 3}) {
        SCOPED_TRACE(std::to_string(team) + " threads");
        omp_set_num_threads(team);
        // Runs a whole build and returns the encoded maps in key order, or the single word aborted
        // after a cancel, so both outcomes can be compared as a list of strings.
        const auto build = [&](LoadingReports* progress) {
            DepthMapsBuilder builder;
            builder.cpuThreads = team;
            std::vector<DepthWorkItem> work = items(builder);
            EXPECT_TRUE(builder.initDevices());
            testing::internal::CaptureStdout();
            std::vector<std::string> bytes;
            try {
                EXPECT_TRUE(builder.reconstruct(scene_.frame, work, progress));
                for (const int32_t key : builder.depthMaps()->cameraKeys())
                    bytes.push_back(builder.depthMaps()->find(key)->data);
            } catch (const aborted&) {
                bytes.push_back("aborted");
            }
            testing::internal::GetCapturedStdout();
            return bytes;
        };
        LoadingReports counted;
        const std::vector<std::string> reported = build(&counted);
        // Filled in the first round only and kept, so the run with three threads is compared with
        // the maps of the single-thread round.
        if (plain.empty())
            plain = build(nullptr);
        EXPECT_EQ(reported, plain);
        // Checked with one thread only: there the count stays at 0 % until the first photo is
        // finished. With several, another photo may finish first and move the reports off 0.
        if (team == 1) {
            // The stage's own 0, then the first photo's rows.
            EXPECT_GT(counted.atZero, 1u) << "no report while the first photo decodes";
            LoadingReports cancelled;
            // Report 1 is the stage's own 0 and report 2 comes from inside the first photo's
            // decode. The two recorded values then show that nothing was reported after the
            // cancel.
            cancelled.cancelAt = 2;
            EXPECT_EQ(build(&cancelled), std::vector<std::string>{"aborted"});
            EXPECT_EQ(cancelled.values, (std::vector<double>{0, 0})) << "photos loaded after the cancel";
        }
    }
    omp_set_num_threads(threads);
}

TEST_F(DepthMapsBuilderTest, PreloadingLoadsEveryPhotoOnceAndRaisesItsOwnErrors) {
    {
        DepthMapsBuilder builder;
        builder.settings.preloadPhotos = true;
        std::vector<DepthWorkItem> work = items(builder);
        ASSERT_TRUE(builder.initDevices());
        ScriptedProgress progress;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(builder.reconstruct(scene_.frame, work, &progress));
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_THAT(log, HasSubstr("loaded photos in "));
        EXPECT_THAT(log, Not(HasSubstr("error")));
        EXPECT_EQ(builder.depthMaps()->cameraKeys(), (std::set<int32_t>{0, 1, 2}));
        // The preloaded cache lived for the call only.
        EXPECT_EQ(builder.contexts()[0]->sharedCache, nullptr);
    }
    // An error while loading reaches the caller as it was raised, not as an allocation failure.
    for (const auto& error :
         {std::make_exception_ptr(std::runtime_error("disk gone")), std::make_exception_ptr(aborted())}) {
        DepthMapsBuilder builder;
        builder.settings.preloadPhotos = true;
        std::vector<DepthWorkItem> work = items(builder);
        ASSERT_TRUE(builder.initDevices());
        ScriptedProgress progress;
        progress.stage = "Loading photos...";
        progress.error = error;
        testing::internal::CaptureStdout();
        try {
            builder.reconstruct(scene_.frame, work, &progress);
            ADD_FAILURE() << "no exception";
        } catch (const aborted&) {
            SUCCEED();
        } catch (const std::bad_alloc&) {
            ADD_FAILURE() << "turned into an allocation failure";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "disk gone");
        }
        const std::string log = testing::internal::GetCapturedStdout();
        // Neither the reconstruction nor a device may have started after the error.
        EXPECT_THAT(log, Not(HasSubstr("Reconstructing")));
        EXPECT_THAT(log, Not(HasSubstr("estimating")));
    }
    // A photo that cannot be loaded stops the run before any depth is computed.
    DepthMapsBuilder builder;
    builder.settings.preloadPhotos = true;
    std::vector<DepthWorkItem> work = items(builder);
    ASSERT_TRUE(builder.initDevices());
    // Only the path is changed, after the selection, so the items are still valid and the failure
    // appears when the photo is opened.
    scene_.frame->camera(2)->photo()->setPath(dir_.string() + "/gone.png");
    testing::internal::CaptureStdout();
    // A photo that cannot be loaded is answered with false and a line in the log, unlike the
    // exceptions above.
    EXPECT_FALSE(builder.reconstruct(scene_.frame, work, nullptr));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_THAT(log, HasSubstr("can't load image: "));
    EXPECT_THAT(log, Not(HasSubstr("estimating")));
}

}  // namespace
