// The one object through which the windows see the open workspace: it relays the document's
// change notifications, raised on whatever thread changes the document, as Qt signals emitted on
// the scene's own (GUI) thread, and drops those of any other workspace.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QMutex>
#include <QObject>

#include "document/records/sigslot.h"

class CameraBase;
class CameraGroup;
class Chunk;
class DenseCloud;
class Frame;
class MarkerBase;
class MeshModel;
class PointCloud;
class ScalebarBase;
class UiServices;
class Workspace;

// One queued document notification. It holds shared references to its item, the item's chunk
// and the chunk's workspace, so that all three outlive the delivery even when the document drops
// them after the notification was raised.
struct SceneEvent {
    // The document signal an event comes from; the value is its place in the relay's table.
    enum Kind : std::int32_t {
        CameraGroupSelected = 0,
        CameraGroupModified = 1,
        CameraSelected = 2,
        CameraEnabled = 3,
        CameraModified = 4,
        MarkerSelected = 5,
        MarkerModified = 6,
        ScalebarSelected = 7,
        ScalebarModified = 8,
        ChunkSelected = 9,
        ChunkEnabled = 10,
        ChunkModified = 11,
        FrameModified = 12,
        ModelModified = 13,
        ModelSelChanged = 14,
        PointCloudModified = 15,
        PointCloudSelChanged = 16,
        DenseCloudModified = 17,
        DenseCloudSelChanged = 18,
        WorkspaceModified = 19
    };

    std::int32_t kind = CameraGroupSelected;
    std::shared_ptr<CameraGroup> cameraGroup;
    std::shared_ptr<CameraBase> camera;
    std::shared_ptr<MarkerBase> marker;
    std::shared_ptr<ScalebarBase> scalebar;
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
    std::shared_ptr<MeshModel> model;
    std::shared_ptr<PointCloud> pointCloud;
    std::shared_ptr<DenseCloud> denseCloud;
    std::shared_ptr<Workspace> workspace;
    // The notification's change mask (bits defined by the document); 0 for kinds without one.
    std::int32_t mask = 0;
};

// Notifications are batched: the first event into an empty queue emits messageReady(), queued to
// the scene's thread, and every event posted before that delivery joins the batch, so a worker
// raising any number of changes costs the GUI thread one wake-up. Delivery emits the signals in
// posting order with the items' raw pointers, valid while the receivers run.
//
// workspace, activeChunk and postEvent may be called from any thread; setWorkspace,
// announceWorkspace and the delivery run on the scene's thread. No signal is emitted while the
// scene's lock is held. The connections to the document's signals live from construction to
// destruction: destroy the scene only when no other thread changes the document.
class Scene : public QObject, public sigslot::has_slots {
    Q_OBJECT

public:
    // Connects to the twenty document signals and messageReady() to onMessageReady() (queued).
    explicit Scene(QObject* parent = nullptr);
    // Releases the workspace, disconnects from the document, drops undelivered events.
    ~Scene() override;

    // A copy of the current workspace; empty before the first setWorkspace.
    std::shared_ptr<Workspace> workspace() const;
    // Replaces the workspace: a different object (an empty one included) emits workspaceLoaded,
    // the same one again emits workspaceSaved. Events of an earlier workspace still queued are
    // dropped at delivery.
    void setWorkspace(const std::shared_ptr<Workspace>& workspace);
    // The current workspace's active chunk (loaded on demand); empty without a workspace.
    std::shared_ptr<Chunk> activeChunk() const;
    // Emits workspaceLoaded with the current workspace again.
    void announceWorkspace();
    // The services the panes and views of the scene start commands with: the window's, given by
    // the window that shows the scene (a test's otherwise). GUI thread. services() throws
    // MissingUiServices before any were given.
    void setServices(UiServices* services);
    UiServices& services() const;
    // Queues the event unless it belongs to no workspace or to another one than the current. Taken
    // by value and moved into the queue, so that the lock covers no reference counting.
    void postEvent(SceneEvent event);

Q_SIGNALS:
    // Internal: the first event of a batch was queued.
    void messageReady();
    void cameraGroupSelected(CameraGroup* group);
    void cameraGroupModified(CameraGroup* group, int mask);
    void cameraSelected(CameraBase* camera);
    void cameraEnabled(CameraBase* camera);
    void cameraModified(CameraBase* camera, int mask);
    void markerSelected(MarkerBase* marker);
    void markerModified(MarkerBase* marker);
    void scalebarSelected(ScalebarBase* scalebar);
    void scalebarModified(ScalebarBase* scalebar);
    void chunkSelected(Chunk* chunk);
    void chunkEnabled(Chunk* chunk);
    void chunkModified(Chunk* chunk, int mask);
    void frameModified(Frame* frame, int mask);
    void modelModified(MeshModel* model, int mask);
    void modelSelChanged(MeshModel* model);
    void pointCloudModified(PointCloud* cloud);
    void pointCloudSelChanged(PointCloud* cloud);
    void denseCloudModified(DenseCloud* cloud);
    void denseCloudSelChanged(DenseCloud* cloud);
    void workspaceLoaded(Workspace* workspace);
    void workspaceSaved(Workspace* workspace);
    void workspaceModified(Workspace* workspace, int mask);

public Q_SLOTS:
    // Takes the whole queue and emits each event of the current workspace in posting order.
    void onMessageReady();

private:
    // The document's notifications, on the notifying thread.
    void onCameraGroupSelChanged(CameraGroup* group);
    void onCameraGroupModified(CameraGroup* group, int mask);
    void onCameraSelChanged(CameraBase* camera);
    void onCameraEnabledChanged(CameraBase* camera);
    void onCameraModified(CameraBase* camera, int mask);
    void onMarkerSelChanged(MarkerBase* marker);
    void onMarkerModified(MarkerBase* marker);
    void onScalebarSelChanged(ScalebarBase* scalebar);
    void onScalebarModified(ScalebarBase* scalebar);
    void onChunkSelChanged(Chunk* chunk);
    void onChunkEnabledChanged(Chunk* chunk);
    void onChunkModified(Chunk* chunk, int mask);
    void onFrameModified(Frame* frame, int mask);
    void onModelModified(MeshModel* model, int mask);
    void onModelSelChanged(MeshModel* model);
    void onPointCloudModified(PointCloud* cloud);
    void onPointCloudSelChanged(PointCloud* cloud);
    void onDenseCloudModified(DenseCloud* cloud);
    void onDenseCloudSelChanged(DenseCloud* cloud);
    void onWorkspaceModified(Workspace* workspace, int mask);

    void deliver(const SceneEvent& event);
    void disconnectFromDocument();

    std::shared_ptr<Workspace> workspace_;
    UiServices* services_ = nullptr;
    std::vector<SceneEvent> queue_;
    bool messagePending_ = false;
    mutable QMutex mutex_;
};
