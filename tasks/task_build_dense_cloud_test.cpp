/*
 * Checks the dense-cloud task first as plain logic (how its parameters travel, which depth-map
 * settings it derives, which devices a mask picks) and then through whole runs on a small rendered
 * scene. The runs share one scene and call applyToFrame, comparing the frame's dense cloud and
 * depth maps before and after by pointer, or by bytes where a rebuilt cloud must equal an earlier
 * one. Because the scene and openclOptions() outlive a single test, products are cleared before
 * each run, options are reset after it, and a test that removes tie points or disables a camera
 * puts them back itself.
 */
#include "tasks/task_build_dense_cloud.h"
#include "foundation/startup/test_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/stored_images.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/products/dense_cloud.h"
#include "document/products/depth_maps.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/tie_points/point_cloud.h"
#include "foundation/progress.h"
#include "foundation/threads.h"
#include "processing/dense/ocl_engine/ocl_test_support.h"
#include "processing/dense/testing/rendered_scene.h"
#include "tasks/cancel_after_change_test_util.h"

namespace {

TEST(TaskBuildDenseCloud, ParametersTravelOnlyWhenChanged) {
    TaskBuildDenseCloud task;
    TaskParams params;
    task.encodeParams(params);
    EXPECT_TRUE(params.empty());

    // Each value differs from its default (4, 100, false, empty), so four entries are expected
    // below. The parameters left alone add nothing, which is why reuse_depth must still be false
    // after decoding.
    task.downscale = 2;
    task.density = 50;
    task.store_depth = true;
    task.cameras = {7, 3};
    task.encodeParams(params);
    EXPECT_EQ(params.size(), 4u);
    // The task holds camera keys as signed 32-bit integers, but they travel as unsigned ones. A
    // change of kind would alter the encoded form that decodeParams reads.
    EXPECT_EQ(params.at("cameras").kind(), TypedValue::UInt32);
    EXPECT_EQ(params.at("density").kind(), TypedValue::Float);

    TaskBuildDenseCloud back;
    back.cameras = {99};  // cleared before decoding
    back.decodeParams(params);
    EXPECT_EQ(back.downscale, 2);
    EXPECT_EQ(back.density, 50.0f);
    EXPECT_TRUE(back.store_depth);
    EXPECT_FALSE(back.reuse_depth);
    EXPECT_EQ(back.cameras, (std::set<std::int32_t>{3, 7}));
}

// A chunk of two cameras with photos; on layers 0 and 1 it is a stereo pair.
std::shared_ptr<Chunk> twoCameraChunk(bool stereo) {
    // The frame exists before the cameras are added, and frame->camera(k) is dereferenced straight
    // away, so adding a camera to the chunk has to give the frame one under the same key. The
    // chunk gets no tie points, which makes it enough for settings but not for a run.
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    for (int k = 0; k < 2; ++k) {
        chunk->addCameraWithKey(k);
        auto photo = std::make_shared<Photo>();
        photo->setLayer(stereo ? k : 0);
        frame->camera(k)->setPhoto(photo);
    }
    Region region;
    identityMatrix3x3(region.rotation);
    region.center = {1, 2, 3};
    region.size = {4, 5, 6};
    chunk->setRegion(region);
    return chunk;
}

TEST(TaskBuildDenseCloud, FilterModesSetPenaltiesAndComponentFilters) {
    struct Case {
        std::int32_t mode;
        std::int32_t p2;
        float fraction;
        bool finalFilter;
    };
    // Modes 7 and -1 match no enumerator, so the switch leaves p2, the speckle fraction and the
    // component filter at the defaults of DepthMapSettings: 2000, 0 and true. They differ from
    // AggressiveFilter just in the fraction, 0 against 0.005. p1 is set ahead of the switch and
    // stays 40 in all six cases.
    const Case cases[] = {{0, 200, 0.001f, false}, {1, 800, 0.002f, false}, {2, 2000, 0.005f, true},
                          {3, 200, 0.0f, false},   {7, 2000, 0.0f, true},   {-1, 2000, 0.0f, true}};
    const auto chunk = twoCameraChunk(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        TaskBuildDenseCloud task;
        task.filter_mode = c.mode;
        const DepthMapSettings s = task.depthMapSettings(*chunk);
        EXPECT_EQ(s.p1, 40);
        EXPECT_EQ(s.p2, c.p2);
        EXPECT_EQ(s.speckleFraction, c.fraction);
        EXPECT_EQ(s.filterCameraComponents, c.finalFilter);
    }
}

TEST(TaskBuildDenseCloud, SettingsComeFromParametersChunkAndOptions) {
    TaskBuildDenseCloud task;
    task.downscale = 8;
    task.point_threshold = 37;
    task.preload_photos = true;
    task.optimize_range = false;
    // depthMapSettings reads this process-wide flag at the moment of the call. The options are
    // reset as soon as the settings are returned, so the second half of the test can expect
    // selfCheck to be false.
    openclOptions().selfCheck = true;
    const auto plain = twoCameraChunk(false);
    DepthMapSettings s = task.depthMapSettings(*plain);
    openclOptions() = OpenCLOptions();
    EXPECT_EQ(s.downscale, 8);
    // An empty camera set means all cameras and gives 1; the set {1} used further down gives 0.
    EXPECT_EQ(s.allCameras, 1);
    EXPECT_EQ(s.minSharedPoints, 37);
    EXPECT_TRUE(s.preloadPhotos);
    EXPECT_FALSE(s.optimizeRange);
    EXPECT_TRUE(s.selfCheck);
    EXPECT_TRUE(s.useMarkers);  // never changed by the task
    EXPECT_EQ(s.region.center, plain->frameBase()->region().center);
    EXPECT_EQ(s.region.size, plain->frameBase()->region().size);
    // The hole filling and bilateral values are assigned in the stereo branch alone, so an
    // ordinary chunk keeps them at zero.
    EXPECT_EQ(s.fillFraction, 0.0f);
    EXPECT_EQ(s.bilateralSigmaColor, 0.0f);

    // A stereo pair ignores the pair threshold and turns its own filters on.
    task.cameras = {1};
    s = task.depthMapSettings(*twoCameraChunk(true));
    EXPECT_EQ(s.allCameras, 0);
    EXPECT_FALSE(s.selfCheck);
    // point_threshold is still 37 here, so the 10 can come from nowhere but the stereo branch.
    EXPECT_EQ(s.minSharedPoints, 10);
    EXPECT_EQ(s.fillFraction, 0.001f);
    EXPECT_EQ(s.bilateralSigmaColor, 4.0f);
    EXPECT_EQ(s.bilateralSigmaSpace, 8.0f);
}

TEST(TaskBuildDenseCloud, MaskBitsSelectDevicesModulo32) {
    // With 34 devices the list runs two past the 32 bits of the mask, so indices 32 and 33 fall
    // back on bits 0 and 1.
    std::vector<OpenCLDevice> list(34);
    for (std::size_t j = 0; j < list.size(); ++j)
        list[j].handle = 100 + j;
    auto handles = [&](std::uint32_t mask) {
        std::vector<std::uint64_t> out;
        for (const OpenCLDevice& d : TaskBuildDenseCloud::selectDevices(list, mask))
            out.push_back(d.handle);
        return out;
    };
    EXPECT_TRUE(handles(0).empty());
    // Mask 2 has bit 1 set, which matches index 1 and index 33 (33 mod 32 is 1), hence handles 101
    // and 133. The next mask has bits 0 and 31 set and matches indices 0, 31 and 32, returned in
    // list order and not grouped by bit.
    EXPECT_EQ(handles(2), (std::vector<std::uint64_t>{101, 133}));
    EXPECT_EQ(handles(0x80000001u), (std::vector<std::uint64_t>{100, 131, 132}));
}

// The rendered scene, shared by the runs below; each test starts from a frame without products.
class DenseCloudRun : public ::testing::Test {
protected:
    // Runs once for the suite, so the scene is rendered a single time. The process id in the
    // folder name keeps test processes running side by side out of each other's files.
    static void SetUpTestSuite() {
        folder_ =
            std::filesystem::temp_directory_path() / ("lumak_task_dense_cloud_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        dense_testing::SceneSettings settings;
        settings.frameCameras = 3;
        scene_ = new dense_testing::RenderedScene(dense_testing::renderScene(settings, folder_.string()));
    }
    static void TearDownTestSuite() {
        // The scene is released before the folder it was rendered into is removed.
        delete scene_;
        scene_ = nullptr;
        std::filesystem::remove_all(folder_);
    }
    void SetUp() override {
        frame()->clearDenseCloud();
        frame()->clearDepthMaps();
        // No OpenCL run time on this machine as far as these runs know.
        resetOpenCLForTests("libLumakAbsentOpenCL.so.1");
    }
    void TearDown() override {
        // Runs even when an ASSERT has ended the test early, so a device mask or idle-core count
        // set there can't reach the next test.
        openclOptions() = OpenCLOptions();
        resetOpenCLForTests();
    }

    static std::shared_ptr<Frame> frame() { return scene_->frame; }

    // The result carries a downscale in its metadata but no map of any camera. That is enough for
    // runs refused before fusion, and for telling by pointer whether the frame kept its maps. The
    // value is text because applyToFrame parses it from the metadata.
    static std::shared_ptr<DepthMaps> mapsAt(const char* downscale) {
        auto maps = DepthMaps::create();
        maps->meta()->setValue("depth/depth_downscale", downscale);
        return maps;
    }

    // Quiet, fast runs: small maps.
    static TaskBuildDenseCloud task() {
        TaskBuildDenseCloud t;
        t.downscale = 4;
        t.preload_photos = false;
        t.point_threshold = 20;
        return t;
    }

    static std::vector<std::uint8_t> bytes(const DenseCloud& cloud) {
        // Copies the raw memory of the points, so two clouds compare equal only when they hold the
        // same points in the same order, bit for bit. An empty cloud skips the memcpy, since
        // data() may then be null.
        std::vector<std::uint8_t> out(cloud.points().size() * sizeof(DensePoint));
        if (!out.empty())
            std::memcpy(out.data(), cloud.points().data(), out.size());
        return out;
    }

    static inline std::filesystem::path folder_;
    static inline dense_testing::RenderedScene* scene_ = nullptr;
};

// The run's last report comes before the cloud and depth maps are stored: a cancel heard once they
// are would end a finished run as cancelled.
TEST_F(DenseCloudRun, NoCancelAfterTheCloudIsReplaced) {
    TaskBuildDenseCloud t = task();
    const auto old = frame()->denseCloud();
    // The condition turns true as soon as setDenseCloud has put another cloud in the frame, so a
    // progress report made after that point would meet it.
    task_testing::CancelAfterChange watch([&] { return frame()->denseCloud() != old; });
    ASSERT_TRUE(task_testing::finishes([&] { return t.applyToFrame(frame(), &watch); }));
    EXPECT_NE(frame()->denseCloud(), old);
    // A run that reported nothing would pass the checks above without proving anything about the
    // order of reporting and storing.
    EXPECT_GT(watch.reports, 0);
}

// Refused before anything is cleared: the frame keeps its dense cloud and depth maps.
TEST_F(DenseCloudRun, RefusalsKeepTheProducts) {
    const auto cloud = DenseCloud::create();
    const auto maps = mapsAt("4");
    frame()->setDenseCloud(cloud);
    frame()->setDepthMaps(maps);

    TaskBuildDenseCloud t = task();
    t.downscale = 0;
    EXPECT_FALSE(t.applyToFrame(frame(), nullptr));
    EXPECT_EQ(frame()->denseCloud(), cloud);
    EXPECT_EQ(frame()->depthMaps(), maps);

    // A density the builder refuses, and a frame without tie points, are known before any work.
    t.downscale = 4;
    // NaN is refused because applyToFrame tests !(density > 0), and a comparison with NaN is
    // false; a test written as density <= 0 would let it through.
    for (float density : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        t.density = density;
        EXPECT_FALSE(t.applyToFrame(frame(), nullptr)) << density;
        EXPECT_EQ(frame()->denseCloud(), cloud) << density;
        EXPECT_EQ(frame()->depthMaps(), maps) << density;
    }
    // Back to a valid density, which is checked before the tie points: otherwise the next refusal
    // would still be about density.
    t.density = task().density;
    const auto points = frame()->pointCloud();
    frame()->setPointCloud(nullptr);
    EXPECT_FALSE(t.applyToFrame(frame(), nullptr));
    frame()->setPointCloud(points);
    EXPECT_EQ(frame()->denseCloud(), cloud);
    EXPECT_EQ(frame()->depthMaps(), maps);

    // Bit 0 asks for a device, so applyToFrame has to load the run time, and SetUp named a library
    // that is absent. This refusal is an exception where the earlier ones return false.
    openclOptions().deviceMask = 1;
    try {
        t.applyToFrame(frame(), nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const opencl_not_found& e) {
        EXPECT_STREQ(e.what(), "opencl not found");
    }
    EXPECT_EQ(frame()->denseCloud(), cloud);
    EXPECT_EQ(frame()->depthMaps(), maps);
}

TEST_F(DenseCloudRun, ReuseNeedsMapsAtTheSameDownscale) {
    TaskBuildDenseCloud t = task();
    t.reuse_depth = true;
    const auto cloud = DenseCloud::create();
    frame()->setDenseCloud(cloud);
    // The maps say 2 while the task asks for 4, so applyToFrame returns before the fusion stage.
    // Maps without a stored downscale would pass this check.
    const auto maps = mapsAt("2");
    frame()->setDepthMaps(maps);
    // Made at another downscale: nothing to reuse, and the frame keeps what it has.
    EXPECT_FALSE(t.applyToFrame(frame(), nullptr));
    EXPECT_EQ(frame()->depthMaps(), maps);
    EXPECT_EQ(frame()->denseCloud(), cloud);

    frame()->clearDepthMaps();
    EXPECT_FALSE(t.applyToFrame(frame(), nullptr));  // no depth maps at all
    EXPECT_EQ(frame()->denseCloud(), cloud);
}

// A stored depth map that no longer reads refuses the reuse, naming its camera, instead of a
// cloud from the cameras that are left; the frame keeps its products.
TEST_F(DenseCloudRun, ReuseRefusesADepthMapThatDoesNotRead) {
    TaskBuildDenseCloud t = task();
    t.store_depth = true;
    ASSERT_TRUE(t.applyToFrame(frame(), nullptr));
    const auto maps = frame()->depthMaps();
    ASSERT_NE(maps, nullptr);
    // One map is damaged and the others stay readable, so a cloud could still be made from the
    // rest; the run has to refuse all the same.
    const int32_t key = *maps->cameraKeys().rbegin();
    const auto map = maps->find(key);
    ASSERT_NE(map, nullptr);
    const std::string good = map->data;
    const std::string label = frame()->camerasByKeys({key}).front()->label();
    const struct {
        const char* what;
        void (*damage)(DepthMap&);
    } cases[] = {
        {"cut short", [](DepthMap& m) { m.data.resize(m.data.size() / 2); }},
        {"file gone",
         [](DepthMap& m) {
             m.loaded = false;
             m.path = "/nonexistent/depth.exr";
         }},
    };
    t.store_depth = false;
    t.reuse_depth = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.damage(*map);
        // Taken anew for each case, so the check after the exception compares with what the frame
        // held just before that run.
        const auto cloud = frame()->denseCloud();
        try {
            t.applyToFrame(frame(), nullptr);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "can't read the depth map of camera " + label + ": its data does not decode");
        }
        EXPECT_EQ(frame()->denseCloud(), cloud);
        EXPECT_EQ(frame()->depthMaps(), maps);
        // All three fields go back, whichever the case changed, because the next case must start
        // from a whole map and the run after the loop needs all of them readable.
        map->data = good;
        map->loaded = true;
        map->path.clear();
    }
    ASSERT_TRUE(t.applyToFrame(frame(), nullptr)) << "the mended maps build again";

    // A map the open left out as damaged refuses the reuse the same way, not a cloud from the rest.
    maps->leaveOut(key);
    // Read again because the successful reuse above replaced the cloud. The camera was listed
    // under "depth/cameras" when the maps were built, so applyToFrame's search for cameras without
    // a map passes over it, and the exception comes from the fusion stage.
    const auto cloud = frame()->denseCloud();
    try {
        t.applyToFrame(frame(), nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "can't read the depth map of camera " + label +
                                             ": it was left out when the project opened");
    }
    EXPECT_EQ(frame()->denseCloud(), cloud);
}

// A camera enabled after the maps were stored has none: the reuse is refused naming it, not a
// cloud built from the others in silence; the frame keeps its products.
TEST_F(DenseCloudRun, ReuseRefusesACameraEnabledWithoutAStoredMap) {
    const std::vector<std::shared_ptr<Camera>> cameras = frame()->camerasByKeys(frame()->enabledCameraKeys());
    // One camera is about to be disabled, and at least two must remain to form a pair.
    ASSERT_GT(cameras.size(), 2u);
    const std::shared_ptr<Camera> later = cameras.back();
    later->base()->setEnabled(false);
    TaskBuildDenseCloud t = task();
    t.store_depth = true;
    ASSERT_TRUE(t.applyToFrame(frame(), nullptr));
    const auto maps = frame()->depthMaps();
    ASSERT_TRUE(maps && !maps->depthMap(later->key()));
    t.store_depth = false;
    t.reuse_depth = true;
    ASSERT_TRUE(t.applyToFrame(frame(), nullptr)) << "the maps of the enabled cameras are whole";
    const auto reused = frame()->denseCloud();
    // The camera is now enabled and aligned but missing from the "depth/cameras" list and without
    // a map, which is the combination applyToFrame refuses. This also restores the shared scene
    // for later tests.
    later->base()->setEnabled(true);
    // This refusal prints a line and returns false instead of throwing, so its text is checked
    // through standard output.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(t.applyToFrame(frame(), nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "can't reuse depth maps: camera " + later->label() + " has no depth map; build them again\n");
    EXPECT_EQ(frame()->denseCloud(), reused);
    EXPECT_EQ(frame()->depthMaps(), maps);
}

TEST_F(DenseCloudRun, NeedsTiePointsAndAlignedCameras) {
    TaskBuildDenseCloud t = task();
    EXPECT_TRUE(t.isApplicableToChunk(scene_->chunk));
    EXPECT_FALSE(t.isApplicableToChunk(nullptr));
    const auto points = frame()->pointCloud();
    frame()->setPointCloud(nullptr);
    EXPECT_FALSE(t.isApplicableToChunk(scene_->chunk));
    EXPECT_FALSE(t.applyToFrame(frame(), nullptr));
    // The tie points belong to the scene shared by the suite, and the runs that follow need them.
    frame()->setPointCloud(points);
    EXPECT_FALSE(twoCameraChunk(false)->hasPointCloud());
    EXPECT_FALSE(t.isApplicableToChunk(twoCameraChunk(false)));
}

// Processors only: a zero mask never touches the (absent) run time. The three end states, the
// metadata, and the same cloud whatever the processor thread count.
TEST_F(DenseCloudRun, BuildsOnProcessorsAndKeepsWhatWasAskedFor) {
    resetOpenCLForTests(FAKE_OPENCL_RUNTIME);  // a run time that would load
    TaskBuildDenseCloud t = task();
    ASSERT_TRUE(t.applyToFrame(frame(), nullptr));
    // Since the fake library set above could be loaded, a null entry point shows that no load was
    // attempted, not that one failed.
    EXPECT_EQ(oclEntryPoints().clGetPlatformIDs, nullptr) << "loaded without a device mask";
    const auto cloud = frame()->denseCloud();
    ASSERT_NE(cloud, nullptr);
    EXPECT_GT(cloud->pointCount(), 100u);
    EXPECT_EQ(frame()->depthMaps(), nullptr);
    EXPECT_EQ(cloud->meta()->value("dense_cloud/density", ""), "100");
    // buildFromDepthMaps copies this and the filter mode from the metadata of the depth maps, so
    // they reach the cloud even though the maps themselves were not kept.
    EXPECT_EQ(cloud->meta()->value("dense_cloud/depth_downscale", ""), "4");
    EXPECT_EQ(cloud->meta()->value("dense_cloud/depth_filter_mode", ""), "2");
    EXPECT_GT(parseDouble(cloud->meta()->value("dense_cloud/resolution", "0")), 0.0);

    t.store_depth = true;
    ASSERT_TRUE(t.applyToFrame(frame(), nullptr));
    const auto maps = frame()->depthMaps();
    ASSERT_NE(maps, nullptr);
    EXPECT_EQ(maps->meta()->value("depth/depth_downscale", ""), "4");
    EXPECT_EQ(maps->meta()->value("depth/depth_filter_mode", ""), "2");
    EXPECT_GE(parseDouble(maps->meta()->value("depth/duration", "-1")), 0.0);
    EXPECT_EQ(bytes(*frame()->denseCloud()), bytes(*cloud));

    t.store_depth = false;
    t.reuse_depth = true;
    ASSERT_TRUE(t.applyToFrame(frame(), nullptr));
    EXPECT_EQ(frame()->depthMaps(), maps);
    // Reuse makes a new cloud object with the same bytes, so the pointer differs while the content
    // does not.
    EXPECT_NE(frame()->denseCloud(), cloud);
    EXPECT_EQ(bytes(*frame()->denseCloud()), bytes(*cloud));

    // One processor thread gives the same cloud as all of them.
    openclOptions().inactiveCores = usableProcessorCount() - 1;
    // Leaving all but one core idle gives one thread: with 8 processors, 8 - 7 = 1. Leaving all 8
    // idle would give 0, and buildDepthMaps would then not set the builder's thread count.
    t.reuse_depth = false;
    ASSERT_TRUE(t.applyToFrame(frame(), nullptr));
    // The frame still held the maps stored earlier; a rebuild with store_depth off replaces them
    // with null, because they no longer belong to the new cloud.
    EXPECT_EQ(frame()->depthMaps(), nullptr);
    EXPECT_EQ(bytes(*frame()->denseCloud()), bytes(*cloud));
}

}  // namespace
