/*
 * Exercises the relay from document notifications to Qt signals with real document objects and a
 * recorder as the receiver. Each test changes the document, on its own thread or a worker, then
 * runs the event loop by hand; the gap between the two shows what is queued and what is emitted at
 * once. The tests cover order and batching, the dropping of events from other workspaces,
 * replacement of the workspace under a concurrent reader, and how long queued events keep their
 * items alive. Setup notifications have to be delivered and cleared before the changes under test,
 * or they would join the same batch and spoil the counts.
 */
#include "gui/shell/scene.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/marker.h"
#include "document/records/scalebar.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "gui/shell/scene_recorder_test_util.h"
#include "gui/shell/shell_test_application.h"

namespace scene_test {

using shell_test::Delivery;

// A scene showing a workspace of one chunk with one frame; what arrived is in recorder.
class SceneRelay : public ::testing::Test {
protected:
    void SetUp() override {
        // Queued signals and processEvents need an application object, so it is obtained before
        // the scene is built.
        shell_test::application();
        workspace = Workspace::create();
        chunk = workspace->createChunk();
        ASSERT_TRUE(chunk);
        // The tests rely on this count: frameAt(0) is used without a further check.
        ASSERT_EQ(chunk->frameCount(), 1u);
        scene = std::make_unique<Scene>();
        recorder = std::make_unique<shell_test::SceneRecorder>(*scene);
        scene->setWorkspace(workspace);
        // setWorkspace has just emitted workspaceLoaded straight into the recorder. Delivering and
        // clearing gives each test an empty queue, no deliveries and a wake-up count of 0.
        deliverAll();
        recorder->clear();
    }
    // The scene goes while the fixture still holds the workspace and chunk. A test that has
    // already reset both pointers is fine, since resetting an empty one does nothing.
    void TearDown() override {
        recorder.reset();
        scene.reset();
    }

    // Stands in for the event loop: the queued messageReady runs here, on the calling thread, and
    // the scene empties its queue. Until a test calls this, no queued document event reaches the
    // recorder.
    static void deliverAll() { QCoreApplication::processEvents(); }

    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Chunk> chunk;
    std::unique_ptr<Scene> scene;
    std::unique_ptr<shell_test::SceneRecorder> recorder;
};

// Raises the document signals by hand, one after the other, so that order, item and mask can be
// compared exactly. The masks 3, 5, 7, 9, 11 and 2 all differ, and the two marker signals use
// different markers, so a crossed connection shows up.
TEST_F(SceneRelay, EachDocumentSignalArrivesAsItsOwnSignalWithItemAndMask) {
    const auto group = chunk->addCameraGroup();
    const auto camera = chunk->addCamera();
    const auto marker0 = chunk->addMarker();
    const auto marker1 = chunk->addMarker();
    const auto scalebar = chunk->addMarkerScalebar(marker0, marker1);
    const auto frame = chunk->frameAt(0);
    const auto cloud = std::make_shared<PointCloud>();
    // The products are attached to the frame because an event whose item leads to no workspace is
    // refused when posted.
    frame->setPointCloud(cloud);
    const auto dense = DenseCloud::create();
    frame->setDenseCloud(dense);
    const auto model = MeshModel::create();
    frame->setModel(model);
    deliverAll();
    recorder->clear();

    CameraGroup::selChanged(group.get());
    CameraGroup::modified(group.get(), 3);
    CameraBase::selChanged(camera.get());
    CameraBase::enabledChanged(camera.get());
    CameraBase::modified(camera.get(), 5);
    MarkerBase::selChanged(marker0.get());
    MarkerBase::modified(marker1.get());
    ScalebarBase::selChanged(scalebar.get());
    ScalebarBase::modified(scalebar.get());
    Chunk::selChanged(chunk.get());
    Chunk::enabledChanged(chunk.get());
    Chunk::modified(chunk.get(), 7);
    Frame::modified(frame.get(), 9);
    MeshModel::modified(model.get(), 11);
    MeshModel::selChanged(model.get());
    PointCloud::modified(cloud.get());
    PointCloud::selChanged(cloud.get());
    DenseCloud::modified(dense.get());
    DenseCloud::selChanged(dense.get());
    Workspace::modified(workspace.get(), 2);
    // Not relayed.
    Sensor::modified(chunk->addSensor().get(), 1);
    // All the signals were raised on the GUI thread itself, yet nothing has arrived: delivery is
    // queued even when the notifying thread is the scene's own.
    EXPECT_TRUE(recorder->deliveries.empty());

    deliverAll();
    const std::vector<Delivery> expected = {
        {"cameraGroupSelected", group.get(), 0, true},  {"cameraGroupModified", group.get(), 3, true},
        {"cameraSelected", camera.get(), 0, true},      {"cameraEnabled", camera.get(), 0, true},
        {"cameraModified", camera.get(), 5, true},      {"markerSelected", marker0.get(), 0, true},
        {"markerModified", marker1.get(), 0, true},     {"scalebarSelected", scalebar.get(), 0, true},
        {"scalebarModified", scalebar.get(), 0, true},  {"chunkSelected", chunk.get(), 0, true},
        {"chunkEnabled", chunk.get(), 0, true},         {"chunkModified", chunk.get(), 7, true},
        {"frameModified", frame.get(), 9, true},        {"modelModified", model.get(), 11, true},
        {"modelSelChanged", model.get(), 0, true},      {"pointCloudModified", cloud.get(), 0, true},
        {"pointCloudSelChanged", cloud.get(), 0, true}, {"denseCloudModified", dense.get(), 0, true},
        {"denseCloudSelChanged", dense.get(), 0, true}, {"workspaceModified", workspace.get(), 2, true},
    };
    // addSensor's own chunk notification joined the batch as well.
    ASSERT_EQ(recorder->deliveries.size(), expected.size() + 1);
    // The size assertion above keeps the indexing in range. The loop covers the 20 expected
    // entries and leaves the 21st, from addSensor, to the check below.
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(recorder->deliveries[i], expected[i])
            << "delivery " << i << ": " << recorder->deliveries[i].signal;
    EXPECT_EQ(recorder->deliveries.back().signal, "chunkModified");
    // 21 events, one wake-up: only the first met an empty queue.
    EXPECT_EQ(recorder->wakeUps, 1);
}

TEST_F(SceneRelay, WorkerChangesWhileTheGuiThreadIsBusyWakeItOnceAndArriveInOrder) {
    std::vector<std::shared_ptr<CameraBase>> cameras;
    for (int i = 0; i < 200; ++i)
        cameras.push_back(chunk->addCamera());
    // Adding the cameras queued notifications of its own. Unless they are delivered first, the
    // worker's first event would join their batch and the count after clear would stay 0.
    deliverAll();
    recorder->clear();

    std::thread worker([&] {
        for (std::size_t i = 0; i < cameras.size(); ++i)
            cameras[i]->setLabel("camera " + std::to_string(i));
    });
    // The GUI thread blocks here without processing events, so all 200 changes pile up in one
    // batch.
    worker.join();
    EXPECT_EQ(recorder->wakeUps, 1);
    EXPECT_TRUE(recorder->deliveries.empty());

    deliverAll();
    ASSERT_EQ(recorder->deliveries.size(), cameras.size());
    // Position i must hold camera i, which proves posting order; the label change arrives with
    // mask 1.
    for (std::size_t i = 0; i < cameras.size(); ++i)
        EXPECT_EQ(recorder->deliveries[i], (Delivery{"cameraModified", cameras[i].get(), 1, true})) << i;

    // The next change starts a new batch.
    cameras[0]->setLabel("again");
    // The delivery emptied the queue, so this single event is again a first one and the count goes
    // from 1 to 2.
    EXPECT_EQ(recorder->wakeUps, 2);
    EXPECT_EQ(recorder->deliveries.size(), cameras.size()) << "delivered inside the change that raised it";
    deliverAll();
    EXPECT_EQ(recorder->deliveries.size(), cameras.size() + 1);
}

// Covers two cases: a chunk in a workspace the scene does not show, and a chunk in no workspace at
// all.
TEST_F(SceneRelay, NotificationsOfAnotherWorkspaceOrOfNoneNeverEmit) {
    const auto foreign = Workspace::create();
    const auto foreignChunk = foreign->createChunk();
    const auto foreignCamera = foreignChunk->addCamera();
    const auto loose = Chunk::create();
    const auto looseCamera = loose->addCamera();
    std::thread worker([&] {
        foreignCamera->setLabel("import");
        foreignChunk->setLabel("network job");
        foreign->createChunk();
        looseCamera->setLabel("free-standing");
        loose->setSelected(true);
    });
    worker.join();
    deliverAll();
    // A count of 0 shows the events were refused when posted. Had they been dropped only at
    // delivery, the first would still have woken the GUI thread.
    EXPECT_EQ(recorder->wakeUps, 0);
    EXPECT_TRUE(recorder->deliveries.empty());
}

TEST_F(SceneRelay, ReplacingTheWorkspaceAnnouncesAtOnceAndDropsTheQueuedEvents) {
    const auto camera = chunk->addCamera();
    const auto next = Workspace::create();
    deliverAll();
    recorder->clear();

    // Accepted into the queue, since its workspace is still the current one; it becomes stale with
    // the next line.
    camera->setLabel("queued");
    scene->setWorkspace(next);
    // No events have been processed yet, so this one delivery was emitted inside setWorkspace.
    ASSERT_EQ(recorder->deliveries.size(), 1u);
    EXPECT_EQ(recorder->deliveries[0], (Delivery{"workspaceLoaded", next.get(), 0, true}));
    deliverAll();
    // The wake-up for the label change has now run, and the count staying at 1 shows its event was
    // discarded.
    EXPECT_EQ(recorder->deliveries.size(), 1u);
    EXPECT_EQ(scene->workspace(), next);
    // The new workspace has no chunk, hence no active one.
    EXPECT_FALSE(scene->activeChunk());

    // The same workspace again is a save; an empty one replaces it as loaded.
    scene->setWorkspace(next);
    scene->announceWorkspace();
    scene->setWorkspace(nullptr);
    // The list starts with the workspaceLoaded of the first replacement, as the recorder was not
    // cleared in between.
    const std::vector<Delivery> expected = {{"workspaceLoaded", next.get(), 0, true},
                                            {"workspaceSaved", next.get(), 0, true},
                                            {"workspaceLoaded", next.get(), 0, true},
                                            {"workspaceLoaded", nullptr, 0, true}};
    EXPECT_EQ(recorder->deliveries, expected);
    EXPECT_FALSE(scene->workspace());
    EXPECT_FALSE(scene->activeChunk());
}

TEST_F(SceneRelay, ActiveChunkIsTheWorkspaces) {
    EXPECT_EQ(scene->activeChunk(), chunk);
    // A scene that was never given a workspace must answer with empty pointers.
    Scene fresh;
    EXPECT_FALSE(fresh.workspace());
    EXPECT_FALSE(fresh.activeChunk());
}

TEST_F(SceneRelay, WorkerReadsAWholeWorkspaceWhileTheGuiThreadReplacesIt) {
    // Used only to compare identity; the fixture's own pointer keeps this workspace alive
    // throughout.
    const Workspace* const first = workspace.get();
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread reader([&] {
        while (!stop) {
            // The returned copy shares ownership, so the workspace survives the chunkCount call
            // even if the GUI thread replaces it in between.
            const std::shared_ptr<Workspace> seen = scene->workspace();
            const std::size_t chunks = seen ? seen->chunkCount() : 0;
            // Two sights are valid: the first workspace with 1 chunk, or another with 2. An empty
            // pointer counts as wrong, because the scene has a workspace during the whole loop.
            if (!((seen.get() == first && chunks == 1) || (seen && seen.get() != first && chunks == 2)))
                ++wrong;
        }
    });
    // Even passes install a new workspace and odd ones restore the fixture's. The last pass, 1999,
    // is odd, which the final check depends on.
    for (int i = 0; i < 2000; ++i) {
        if (i % 2) {
            scene->setWorkspace(workspace);
        } else {
            // The scene becomes its only owner: replacing it destroys it unless the reader holds it.
            const std::shared_ptr<Workspace> fresh = Workspace::create();
            // Both chunks exist before the scene gets the workspace, so the reader can never see
            // one half built.
            fresh->createChunk();
            fresh->createChunk();
            scene->setWorkspace(fresh);
        }
    }
    stop = true;
    reader.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(scene->workspace(), workspace);
}

TEST_F(SceneRelay, ItemRemovedAfterItsNotificationIsAliveInTheSlotAndReleasedAfter) {
    std::shared_ptr<CameraBase> camera = chunk->addCamera();
    deliverAll();
    // Watches the camera's lifetime without prolonging it.
    const std::weak_ptr<CameraBase> watched = camera;
    std::string labelInSlot;
    QObject context;
    QObject::connect(scene.get(), &Scene::cameraModified, &context, [&](CameraBase* changed, int) {
        ASSERT_FALSE(watched.expired());
        labelInSlot = changed->label();
    });

    camera->setLabel("removed later");
    // With the camera out of the chunk and the local pointer reset, the queued event is its last
    // owner. The key has to be read before that reset.
    chunk->removeCamera(camera->key());
    camera.reset();
    ASSERT_FALSE(watched.expired()) << "the queued event holds the camera";
    deliverAll();
    EXPECT_EQ(labelInSlot, "removed later");
    EXPECT_TRUE(watched.expired()) << "the delivered event released it";
}

// The counterpart of the test above: here the event is never delivered, and the scene's destructor
// has to let the camera go.
TEST_F(SceneRelay, DestroyingTheSceneReleasesWhatItHadQueued) {
    std::shared_ptr<CameraBase> camera = chunk->addCamera();
    const std::weak_ptr<CameraBase> watched = camera;
    camera->setLabel("never delivered");
    chunk->removeCamera(camera->key());
    camera.reset();
    ASSERT_FALSE(watched.expired());
    recorder.reset();
    scene.reset();
    EXPECT_TRUE(watched.expired());
    // The wake-up it had posted went with it; later changes reach no scene.
    deliverAll();
    // A document connection left behind would call into the destroyed scene here.
    chunk->setLabel("after the scene");
    deliverAll();
}

}  // namespace scene_test
