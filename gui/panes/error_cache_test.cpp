/*
 * Checks which errors the cache computes, stores, announces and drops. A synthetic chunk with a
 * known offset in its projections gives values that can be worked out by hand. Three of the tests
 * build the cache without its thread and play both sides themselves: reload or a change slot
 * queues requests, servePending computes one, updateError stores what was computed. That makes the
 * order fixed and lets a test stop between two steps. The last test starts the real worker and
 * lets the event loop deliver.
 */
#include "gui/panes/error_cache.h"

#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include "camera/calibration.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "gui/shell/scene.h"
#include "gui/shell/shell_test_application.h"

namespace error_cache_test {

using camera_errors::KeyPair;

// A chunk of two frames with pinhole cameras looking along +z (1000 x 800 pixels, f = 1000,
// centred principal point) whose projections of six valid points lie (3, 4) px off.
struct PinholeChunk {
    // Gives the chunk three cameras with consecutive keys from firstKey. The first two are aligned
    // and the third has no transform, so a test finds both kinds under known keys.
    explicit PinholeChunk(std::int32_t firstKey = 1) {
        chunk->addFrameWithKey(0);
        chunk->addFrameWithKey(1);
        const auto sensor = chunk->addSensor();
        sensor->setResolution(1000, 800);
        Calibration c = initCalibration(Calibration::Frame, 1000, 800);
        c.fx = c.fy = 1000;
        c.cx = 500;
        c.cy = 400;
        sensor->setUserCalibration(c);
        for (std::int32_t key = firstKey; key < firstKey + 3; ++key) {
            const auto base = chunk->addCameraWithKey(key);
            base->setSensor(sensor);
            if (key == firstKey + 2)
                continue;  // unaligned
            matrix4d T;
            T(0, 0) = T(1, 1) = T(2, 2) = T(3, 3) = 1;
            // The aligned cameras stand side by side, the first at x = 0 and the second at x =
            // 0.5.
            T(0, 3) = 0.5 * (key - firstKey);
            base->setTransform(T);
        }
        for (const auto& frame : chunk->frames()) {
            auto cloud = std::make_shared<PointCloud>();
            auto points = std::make_shared<PointCloud::Points>();
            for (std::uint32_t t = 0; t < 6; ++t) {
                PointCloud::Point p;
                // At depth 10 with f = 1000, a step of 0.25 in x is 1000 * 0.25 / 10 = 25 px. All
                // six points therefore stay well inside the 1000 px width.
                p.x = 0.25f * static_cast<float>(t);
                p.y = 0.5f;
                p.z = 10;
                p.track = t;
                p.flags = PointCloud::Valid;
                points->records().push_back(p);
            }
            cloud->setPoints(points);
            // The unaligned camera gets projections as well, so its empty result comes from the
            // missing alignment and not from missing projections.
            for (std::int32_t key = firstKey; key < firstKey + 3; ++key) {
                auto part = std::make_shared<PointCloud::Projections>();
                const auto base = chunk->camera(key);
                for (std::uint32_t t = 0; t < 6; ++t) {
                    const auto& p = points->records()[t];
                    ImagePoint pixel;
                    base->project({p.x, p.y, p.z, 1.0}, pixel);
                    // Each projection is off by sqrt(3 * 3 + 4 * 4) = 5 px. With equal errors the
                    // RMS is 5 too, whatever the number of points.
                    part->records().push_back(
                        {static_cast<float>(pixel.u - 3), static_cast<float>(pixel.v - 4), t});
                }
                cloud->setProjections(key, part);
            }
            frame->setPointCloud(cloud);
        }
    }
    std::shared_ptr<Chunk> chunk = Chunk::create();
};

class ErrorCacheTest : public testing::Test {
protected:
    void SetUp() override { shell_test::application(); }
    // Plays worker and GUI thread in turn: each pass computes one camera and stores it before the
    // next is taken. Ends when servePending finds no request left.
    static void drain(ErrorCache& cache) {
        while (cache.worker().servePending())
            cache.updateError();
    }
};

TEST_F(ErrorCacheTest, CountsAndRmsPerCameraAndFrame) {
    PinholeChunk scene;
    ErrorCache cache(nullptr, false);
    cache.reload(scene.chunk);
    // Served frame first, then camera.
    EXPECT_EQ(cache.pendingRequests().size(), 6u);
    // The order is (0, 1), (0, 2), (0, 3), (1, 1) and so on. Serving by camera first would put
    // camera 1 of frame 1 in this place.
    EXPECT_EQ(cache.pendingRequests()[1].first, 0);
    EXPECT_EQ(cache.pendingRequests()[1].second, 2);
    std::vector<std::pair<std::int32_t, std::int32_t>> loaded;
    QObject::connect(&cache, &ErrorCache::errorLoaded,
                     [&](std::int32_t camera, std::int32_t frame) { loaded.emplace_back(camera, frame); });
    drain(cache);
    for (std::int32_t frame : {0, 1}) {
        for (std::int32_t camera : {1, 2}) {
            const CameraError e = cache.error(camera, frame);
            EXPECT_TRUE(e.loaded);
            EXPECT_EQ(e.count, 6u);
            EXPECT_NEAR(e.rms, 5.0, 1e-9);
        }
        EXPECT_FALSE(cache.error(3, frame).loaded);  // unaligned
        EXPECT_EQ(cache.error(3, frame).count, 0u);
    }
    // Two frames of three cameras are announced, although only four values are loaded: the
    // unaligned camera's empty result is stored and signalled too.
    EXPECT_EQ(loaded.size(), 6u);
    EXPECT_FALSE(cache.error(9, 0).loaded);
}

// Calls each slot directly with one kind of change and compares the queue with the requests that
// change should cause.
TEST_F(ErrorCacheTest, DocumentChangesQueueWhatTheyMadeStale) {
    PinholeChunk scene;
    const auto workspace = Workspace::create();
    workspace->addChunk(scene.chunk);
    workspace->setActiveChunk(scene.chunk);
    Scene relay;
    relay.setWorkspace(workspace);
    ErrorCache cache(&relay, false);
    cache.onWorkspaceLoaded(workspace.get());
    // Empties the queue filled by the load, so the first case sees its own requests alone.
    drain(cache);
    using Keys = std::vector<std::pair<std::int32_t, std::int32_t>>;
    // Copied into plain pairs because KeyPair has no equality operator for EXPECT_EQ to use.
    const auto pending = [&] {
        Keys keys;
        for (const KeyPair& k : cache.pendingRequests())
            keys.emplace_back(k.first, k.second);
        return keys;
    };
    const Keys all{{0, 1}, {0, 2}, {0, 3}, {1, 1}, {1, 2}, {1, 3}};
    const auto camera = scene.chunk->camera(2);
    struct Case {
        const char* what;
        std::function<void()> change;
        Keys keys;
    };
    // One moved camera costs one request per frame, changes to the cloud or the camera list cost
    // all six, and a renaming costs none. The new cloud is reported as null and still queues
    // everything.
    const Case cases[] = {
        {"camera moved",
         [&] { cache.onCameraModified(camera.get(), CameraBase::TransformChanged); },
         {{0, 2}, {1, 2}}},
        {"camera renamed", [&] { cache.onCameraModified(camera.get(), CameraBase::LabelChanged); }, {}},
        {"new cloud", [&] { cache.onPointCloudModified(nullptr); }, all},
        {"chunk label", [&] { cache.onChunkModified(scene.chunk.get(), Chunk::LabelChanged); }, {}},
        {"camera list", [&] { cache.onChunkModified(scene.chunk.get(), Chunk::CamerasChanged); }, all},
        {"selection", [&] { cache.onWorkspaceModified(workspace.get(), 4); }, {}},
        {"active chunk", [&] { cache.onWorkspaceModified(workspace.get(), Workspace::ActiveChunkChanged); },
         all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        EXPECT_EQ(pending(), c.keys);
        // Leftover requests would be counted against the next case.
        drain(cache);
    }
    // Values stay on show while their recomputation waits.
    cache.onPointCloudModified(nullptr);
    EXPECT_TRUE(cache.error(1, 0).loaded);
}

TEST_F(ErrorCacheTest, AChunkSwitchDropsValuesAndLateResultsOfTheOldChunk) {
    // Both chunks have cameras 1 to 3 and frames 0 and 1, so a result can be told apart by its
    // chunk alone.
    PinholeChunk first, second;  // the same camera and frame keys
    ErrorCache cache(nullptr, false);
    cache.reload(first.chunk);
    drain(cache);
    ASSERT_TRUE(cache.error(1, 0).loaded);
    // A value of the first chunk computed while the second becomes current.
    cache.addResult(first.chunk, 2, 1, CameraError{99, 42.0, true});
    cache.reload(second.chunk);
    // The same key pair had a value a moment ago; the switch has to clear it rather than show it
    // for the new chunk's camera.
    EXPECT_FALSE(cache.error(1, 0).loaded);
    int loaded = 0;
    QObject::connect(&cache, &ErrorCache::errorLoaded, [&] { ++loaded; });
    // The result added before the switch is still waiting here. It is discarded because it belongs
    // to the first chunk, so no signal is sent and nothing is stored.
    cache.updateError();
    EXPECT_EQ(loaded, 0);
    EXPECT_FALSE(cache.error(2, 1).loaded);
    // Without a chunk the cache stays empty.
    cache.reload(nullptr);
    // The second chunk's six requests were never served, so this also shows that a null chunk
    // clears the queue.
    EXPECT_TRUE(cache.pendingRequests().empty());
    EXPECT_FALSE(cache.worker().servePending());
}

TEST_F(ErrorCacheTest, TheWorkerDeliversAndIsJoined) {
    PinholeChunk scene;
    auto cache = std::make_unique<ErrorCache>(nullptr);
    int loaded = 0;
    // Connected before reload, as the running worker may finish cameras at once.
    QObject::connect(cache.get(), &ErrorCache::errorLoaded, [&] { ++loaded; });
    cache->reload(scene.chunk);
    QElapsedTimer waited;
    waited.start();
    // Values are stored on this thread, so its event loop has to run for them to arrive. The 20 s
    // limit turns a worker that never delivers into a failed count instead of an endless loop.
    while (loaded < 6 && waited.elapsed() < 20000) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    EXPECT_EQ(loaded, 6);
    EXPECT_NEAR(cache->error(2, 1).rms, 5.0, 1e-9);
    cache.reset();  // stops and joins the idle worker
}

}  // namespace error_cache_test
