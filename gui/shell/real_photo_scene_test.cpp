// The monstree photos added and aligned on a worker thread through the tasks and the align
// photos command, while a Scene relays the document's changes to the GUI thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include "commands/command.h"
#include "commands/command_types.h"
#include "commands/headless_ui_services.h"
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
#include "gui/shell/scene.h"
#include "gui/shell/scene_recorder_test_util.h"
#include "gui/shell/shell_test_application.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "tasks/task_add_photos.h"

namespace real_photo_scene_test {

// Every document notification about the workspace or an item it owns at the time, as raised on
// the raising thread, in the form the scene delivers it (the thread flag is the scene's promise,
// so it is recorded as kept). The aligner's working clouds, in no frame, are not the workspace's.
class RaisedNotifications : public sigslot::has_slots {
public:
    // The document's signals belong to the classes, not to single objects, so these slots hear
    // about every item in the process and record has to filter by workspace. The signals are the
    // ones Scene connects to; a signal relayed there but missing here would make the two lists
    // differ.
    explicit RaisedNotifications(std::shared_ptr<Workspace> workspace) : workspace_(std::move(workspace)) {
        CameraGroup::selChanged.connect(this, &RaisedNotifications::cameraGroupSelected);
        CameraGroup::modified.connect(this, &RaisedNotifications::cameraGroupModified);
        CameraBase::selChanged.connect(this, &RaisedNotifications::cameraSelected);
        CameraBase::enabledChanged.connect(this, &RaisedNotifications::cameraEnabled);
        CameraBase::modified.connect(this, &RaisedNotifications::cameraModified);
        MarkerBase::selChanged.connect(this, &RaisedNotifications::markerSelected);
        MarkerBase::modified.connect(this, &RaisedNotifications::markerModified);
        ScalebarBase::selChanged.connect(this, &RaisedNotifications::scalebarSelected);
        ScalebarBase::modified.connect(this, &RaisedNotifications::scalebarModified);
        Chunk::selChanged.connect(this, &RaisedNotifications::chunkSelected);
        Chunk::enabledChanged.connect(this, &RaisedNotifications::chunkEnabled);
        Chunk::modified.connect(this, &RaisedNotifications::chunkModified);
        Frame::modified.connect(this, &RaisedNotifications::frameModified);
        PointCloud::modified.connect(this, &RaisedNotifications::pointCloudModified);
        PointCloud::selChanged.connect(this, &RaisedNotifications::pointCloudSelChanged);
        MeshModel::modified.connect(this, &RaisedNotifications::modelModified);
        MeshModel::selChanged.connect(this, &RaisedNotifications::modelSelChanged);
        DenseCloud::modified.connect(this, &RaisedNotifications::denseCloudModified);
        DenseCloud::selChanged.connect(this, &RaisedNotifications::denseCloudSelChanged);
        Workspace::modified.connect(this, &RaisedNotifications::workspaceModified);
    }
    // Every connection made in the constructor is undone here, while mutex_ and raised_ still
    // exist; the base class destructor runs only after they are gone.
    ~RaisedNotifications() override {
        CameraGroup::selChanged.disconnect(this);
        CameraGroup::modified.disconnect(this);
        CameraBase::selChanged.disconnect(this);
        CameraBase::enabledChanged.disconnect(this);
        CameraBase::modified.disconnect(this);
        MarkerBase::selChanged.disconnect(this);
        MarkerBase::modified.disconnect(this);
        ScalebarBase::selChanged.disconnect(this);
        ScalebarBase::modified.disconnect(this);
        Chunk::selChanged.disconnect(this);
        Chunk::enabledChanged.disconnect(this);
        Chunk::modified.disconnect(this);
        Frame::modified.disconnect(this);
        PointCloud::modified.disconnect(this);
        PointCloud::selChanged.disconnect(this);
        MeshModel::modified.disconnect(this);
        MeshModel::selChanged.disconnect(this);
        DenseCloud::modified.disconnect(this);
        DenseCloud::selChanged.disconnect(this);
        Workspace::modified.disconnect(this);
    }

    // Returns a copy made under the lock, so the caller can go through it without holding the
    // mutex.
    std::vector<shell_test::Delivery> taken() {
        std::lock_guard<std::mutex> lock(mutex_);
        return raised_;
    }

private:
    // Overload resolution picks the test: a workspace is compared directly, a chunk by its
    // workspace, and anything else goes to the template, which asks for the item's chunk first.
    bool owned(Workspace* workspace) const { return workspace == workspace_.get(); }
    bool owned(Chunk* chunk) const { return chunk->workspace() == workspace_; }
    // An item without a chunk belongs to no workspace, so its notification is not recorded. Scene
    // drops such events too, and the two lists stay comparable.
    template <class T>
    bool owned(T* item) const {
        const std::shared_ptr<Chunk> chunk = item->chunk();
        return chunk && owned(chunk.get());
    }
    // Runs on the thread that raised the notification. Ownership is judged at that moment, as
    // Scene does when it posts an event, because the item may join or leave a chunk later. The
    // document is asked before the lock is taken, so mutex_ covers only the append.
    template <class T>
    void record(const char* name, T* item, int mask) {
        if (!owned(item))
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        raised_.push_back({name, item, mask, true});
    }
    // The slots below fit each signal's arguments to record. The names have to match those the
    // scene recorder uses, as the lists are compared entry by entry, and a signal without a mask
    // is recorded with 0.
    void cameraGroupSelected(CameraGroup* g) { record("cameraGroupSelected", g, 0); }
    void cameraGroupModified(CameraGroup* g, int m) { record("cameraGroupModified", g, m); }
    void cameraSelected(CameraBase* c) { record("cameraSelected", c, 0); }
    void cameraEnabled(CameraBase* c) { record("cameraEnabled", c, 0); }
    void cameraModified(CameraBase* c, int m) { record("cameraModified", c, m); }
    void markerSelected(MarkerBase* m) { record("markerSelected", m, 0); }
    void markerModified(MarkerBase* m) { record("markerModified", m, 0); }
    void scalebarSelected(ScalebarBase* s) { record("scalebarSelected", s, 0); }
    void scalebarModified(ScalebarBase* s) { record("scalebarModified", s, 0); }
    void modelModified(MeshModel* m, int mask) { record("modelModified", m, mask); }
    void modelSelChanged(MeshModel* m) { record("modelSelChanged", m, 0); }
    void denseCloudModified(DenseCloud* d) { record("denseCloudModified", d, 0); }
    void denseCloudSelChanged(DenseCloud* d) { record("denseCloudSelChanged", d, 0); }
    void chunkSelected(Chunk* c) { record("chunkSelected", c, 0); }
    void chunkEnabled(Chunk* c) { record("chunkEnabled", c, 0); }
    void chunkModified(Chunk* c, int m) { record("chunkModified", c, m); }
    void frameModified(Frame* f, int m) { record("frameModified", f, m); }
    void pointCloudModified(PointCloud* p) { record("pointCloudModified", p, 0); }
    void pointCloudSelChanged(PointCloud* p) { record("pointCloudSelChanged", p, 0); }
    void workspaceModified(Workspace* w, int m) { record("workspaceModified", w, m); }

    // The shared reference keeps the workspace alive as long as the recorder, so its address
    // cannot be reused by another workspace and match by accident.
    const std::shared_ptr<Workspace> workspace_;
    // Guards raised_, which the worker thread appends to.
    std::mutex mutex_;
    std::vector<shell_test::Delivery> raised_;
};

// The worker changes the document while this thread runs the event loop. What was raised on the
// worker and what the scene delivered here are recorded separately and must be equal at the end.
TEST(RealPhotoScene, MonstreeAddedAndAlignedOnAWorkerReachesTheGuiThreadOnceEach) {
    std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    // Half the set aligns, at a quarter of the pairs to match; at half size with 10,000 keypoints
    // (the stored settings below), in a fifth of the full match's time.
    files.resize(6);
    shell_test::application();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A settings file in the temporary folder keeps the values below out of the user's own
    // settings.
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    settings.setValue("main/match_downscale", 2);
    settings.setValue("main/match_point_limit", 10000);
    HeadlessUiServices ui(settings);

    const std::shared_ptr<Workspace> workspace = Workspace::create();
    const std::shared_ptr<Chunk> chunk = workspace->createChunk();
    // The photos go into frame 0, so the chunk must start with one.
    ASSERT_EQ(chunk->frameCount(), 1u);
    Scene scene;
    scene.setWorkspace(workspace);
    shell_test::SceneRecorder recorder(scene);
    // Setting up may have queued events already. They are delivered and cleared before the second
    // recorder starts, so both lists begin from the same point.
    QCoreApplication::processEvents();
    recorder.clear();
    RaisedNotifications raised(workspace);

    // Only this flag is read while the worker runs, so only it is atomic; added and aligned are
    // read after join.
    std::atomic<bool> done{false};
    bool added = false;
    bool aligned = false;
    std::thread worker([&] {
        TaskAddPhotos add;
        add.filenames = files;
        added = add.applyToFrame(chunk->frameAt(0), nullptr);
        // Alignment is tried only if the photos were added, so a failure there leaves both flags
        // false and the first assertion reports it.
        aligned = added && createCommand(CommandType::AlignPhotos, ui)->execChunk(chunk);
        done = true;
    });
    // The scene delivers through queued calls to this thread, so the event loop has to turn while
    // the worker runs. Waiting in join alone would hold back every delivery until the end.
    while (!done) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    worker.join();
    // Changes raised after the loop's last pass are still queued, and this pass delivers them
    // before the lists are compared.
    QCoreApplication::processEvents();

    ASSERT_TRUE(added);
    ASSERT_TRUE(aligned);
    EXPECT_TRUE(ui.messages.empty());
    std::size_t alignedCameras = 0;
    for (const auto& camera : chunk->cameras())
        alignedCameras += camera->aligned() ? 1 : 0;
    EXPECT_EQ(alignedCameras, files.size());

    // Every change, in the order raised, once, on the GUI thread; in batches.
    const std::vector<shell_test::Delivery> expected = raised.taken();
    // Comparing whole sequences catches a lost, repeated or reordered delivery alike.
    EXPECT_EQ(recorder.deliveries, expected);
    // Two empty lists would be equal too, so these counts show that the expected kinds of change
    // really came through.
    std::size_t cameraChanges = 0;
    std::size_t cloudChanges = 0;
    for (const shell_test::Delivery& delivery : recorder.deliveries) {
        cameraChanges += delivery.signal == "cameraModified" ? 1 : 0;
        cloudChanges +=
            delivery.signal == "frameModified" && (delivery.mask & Frame::PointCloudChanged) ? 1 : 0;
    }
    // At least one change per photo, so 6 or more here.
    EXPECT_GE(cameraChanges, files.size());
    EXPECT_GE(cloudChanges, 1u);
    EXPECT_GE(recorder.wakeUps, 1);
    // A batch carries at least one change, so there can be no more batches than deliveries.
    EXPECT_LE(static_cast<std::size_t>(recorder.wakeUps), recorder.deliveries.size());
    std::printf("%zu changes delivered in %d batches\n", recorder.deliveries.size(), recorder.wakeUps.load());
}

}  // namespace real_photo_scene_test
