/*
 * Relays the document's change notifications, raised on whatever thread makes the change, as Qt
 * signals on the scene's own thread. Each document slot wraps its item in a SceneEvent with shared
 * references and hands it to postEvent, which queues it if it belongs to the current workspace.
 * The first event of a batch emits messageReady, and its queued connection runs onMessageReady,
 * which empties the queue in order and lets deliver emit the matching signal. mutex_ guards
 * workspace_, queue_ and messagePending_, and is not held while signals are emitted or references
 * to a workspace are released.
 */
#include "gui/shell/scene.h"

#include <utility>

#include <QMutexLocker>

#include "commands/ui_services.h"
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

namespace scene_events {

// The item's own shared reference; empty for an item no shared pointer owns (one being built or
// destroyed), whose event then has no workspace and is dropped.
template <class T>
std::shared_ptr<T> sharedFrom(T* item) {
    if (!item)
        return nullptr;
    // weak_from_this may belong to a base class of T. The aliasing constructor shares that
    // ownership but points at the item as a T, so no cast is needed.
    const auto owner = item->weak_from_this().lock();
    return owner ? std::shared_ptr<T>(owner, item) : nullptr;
}

// An event of the kind about the item, stored in field, with the item's chunk and the chunk's
// workspace.
template <class T>
SceneEvent about(std::int32_t kind, T* item, std::shared_ptr<T> SceneEvent::*field, std::int32_t mask = 0) {
    // field is a pointer to member, which lets one template fill any of the event's item
    // references. If the item has no owner, chunk and workspace stay empty as well and postEvent
    // drops the event.
    SceneEvent event;
    event.kind = kind;
    event.mask = mask;
    event.*field = sharedFrom(item);
    // The chunk is asked for only through the held reference, so the item cannot be destroyed in
    // the middle of the call.
    if (const std::shared_ptr<T>& held = event.*field)
        event.chunk = held->chunk();
    if (event.chunk)
        event.workspace = event.chunk->workspace();
    return event;
}

// A chunk is itself the middle link that about looks up, so it goes straight into the event's
// chunk field.
SceneEvent aboutChunk(std::int32_t kind, Chunk* chunk, std::int32_t mask = 0) {
    SceneEvent event;
    event.kind = kind;
    event.mask = mask;
    event.chunk = sharedFrom(chunk);
    if (event.chunk)
        event.workspace = event.chunk->workspace();
    return event;
}

}  // namespace scene_events

using scene_events::about;
using scene_events::aboutChunk;

// The document signals are shared by all objects of a class, so connecting once covers every
// workspace, and setWorkspace has nothing to reconnect. Notifications from other workspaces arrive
// too and are turned away in postEvent.
Scene::Scene(QObject* parent) : QObject(parent) {
    CameraGroup::selChanged.connect(this, &Scene::onCameraGroupSelChanged);
    CameraGroup::modified.connect(this, &Scene::onCameraGroupModified);
    CameraBase::selChanged.connect(this, &Scene::onCameraSelChanged);
    CameraBase::enabledChanged.connect(this, &Scene::onCameraEnabledChanged);
    CameraBase::modified.connect(this, &Scene::onCameraModified);
    MarkerBase::selChanged.connect(this, &Scene::onMarkerSelChanged);
    MarkerBase::modified.connect(this, &Scene::onMarkerModified);
    ScalebarBase::selChanged.connect(this, &Scene::onScalebarSelChanged);
    ScalebarBase::modified.connect(this, &Scene::onScalebarModified);
    Chunk::selChanged.connect(this, &Scene::onChunkSelChanged);
    Chunk::enabledChanged.connect(this, &Scene::onChunkEnabledChanged);
    Chunk::modified.connect(this, &Scene::onChunkModified);
    Frame::modified.connect(this, &Scene::onFrameModified);
    MeshModel::modified.connect(this, &Scene::onModelModified);
    MeshModel::selChanged.connect(this, &Scene::onModelSelChanged);
    PointCloud::modified.connect(this, &Scene::onPointCloudModified);
    PointCloud::selChanged.connect(this, &Scene::onPointCloudSelChanged);
    DenseCloud::modified.connect(this, &Scene::onDenseCloudModified);
    DenseCloud::selChanged.connect(this, &Scene::onDenseCloudSelChanged);
    Workspace::modified.connect(this, &Scene::onWorkspaceModified);
    // Queued even from the scene's own thread: delivery never runs inside the change that raised
    // the notification.
    connect(this, &Scene::messageReady, this, &Scene::onMessageReady, Qt::QueuedConnection);
}

Scene::~Scene() {
    // The workspace goes first; its destruction may still notify, and finds no current workspace.
    std::shared_ptr<Workspace> released;
    {
        QMutexLocker lock(&mutex_);
        released = std::move(workspace_);
    }
    // Reset outside the lock, because notifications raised by the destruction come back to
    // postEvent, which locks the mutex. They find workspace_ null and are dropped.
    released.reset();
    disconnectFromDocument();
    // Declared outside the locked block, so the events and the document objects they may be the
    // last to hold are released after the mutex is unlocked.
    std::vector<SceneEvent> undelivered;
    {
        QMutexLocker lock(&mutex_);
        undelivered.swap(queue_);
        messagePending_ = false;
    }
}

// Mirrors the constructor: a signal connected there needs its line here as well.
void Scene::disconnectFromDocument() {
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
    MeshModel::modified.disconnect(this);
    MeshModel::selChanged.disconnect(this);
    PointCloud::modified.disconnect(this);
    PointCloud::selChanged.disconnect(this);
    DenseCloud::modified.disconnect(this);
    DenseCloud::selChanged.disconnect(this);
    Workspace::modified.disconnect(this);
}

// Returns a reference of the caller's own, so the workspace stays alive even if another one is set
// right after the lock is released.
std::shared_ptr<Workspace> Scene::workspace() const {
    QMutexLocker lock(&mutex_);
    return workspace_;
}

// Setting a different workspace, null included, announces a load; setting the current one again
// announces a save. Events still queued for the previous workspace hold references to it, so it
// can outlive this call until onMessageReady discards them.
void Scene::setWorkspace(const std::shared_ptr<Workspace>& workspace) {
    bool changed = false;
    std::shared_ptr<Workspace> previous;
    {
        QMutexLocker lock(&mutex_);
        if (workspace_ != workspace) {
            previous = std::move(workspace_);
            workspace_ = workspace;
            changed = true;
        }
    }
    // Released unlocked: a workspace destroyed here may notify, which takes the lock.
    previous.reset();
    // Emitted with the mutex released, so a slot may call workspace() or activeChunk().
    if (changed)
        Q_EMIT workspaceLoaded(workspace.get());
    else
        Q_EMIT workspaceSaved(workspace.get());
}

void Scene::setServices(UiServices* services) {
    services_ = services;
}

// Throws until setServices has been given a non-null pointer. The scene only borrows the services
// and does not delete them.
UiServices& Scene::services() const {
    if (!services_)
        throw MissingUiServices(QStringLiteral("The scene has no user-interface services"));
    return *services_;
}

// Works on its own reference to the workspace, and gives null if there is none.
std::shared_ptr<Chunk> Scene::activeChunk() const {
    const std::shared_ptr<Workspace> current = workspace();
    return current ? current->activeChunk() : nullptr;
}

// Repeats the load signal for the current workspace without changing anything; the pointer is null
// if none is set.
void Scene::announceWorkspace() {
    Q_EMIT workspaceLoaded(workspace().get());
}

// Runs on the thread that raised the notification and only queues, so no scene slot runs inside
// the change.
void Scene::postEvent(SceneEvent event) {
    // Without this test an event with no workspace would equal a null workspace_ below and be
    // queued.
    if (!event.workspace)
        return;
    bool wasPending = false;
    {
        QMutexLocker lock(&mutex_);
        if (event.workspace != workspace_)
            return;
        queue_.push_back(std::move(event));
        // One wake-up serves a whole batch. If three changes arrive before the scene's thread gets
        // to them, the first finds the flag false and emits messageReady, and the other two only
        // join the queue.
        wasPending = messagePending_;
        messagePending_ = true;
    }
    if (!wasPending)
        Q_EMIT messageReady();
}

// Runs on the scene's thread. The queue is swapped out so that slots run without the lock and may
// change the document again; such changes start a new batch.
void Scene::onMessageReady() {
    std::vector<SceneEvent> events;
    std::shared_ptr<Workspace> current;
    {
        QMutexLocker lock(&mutex_);
        events.swap(queue_);
        // Cleared under the same lock as the swap. An event posted afterwards then sends its own
        // messageReady; if the flag were cleared later, an event queued in between could be left
        // without a wake-up.
        messagePending_ = false;
        current = workspace_;
    }
    // Checked again because the workspace may have been replaced since the event was posted. For
    // example, changes queued just before another project is set are skipped here.
    for (const SceneEvent& event : events)
        if (event.workspace == current)
            deliver(event);
}

// Slots get raw pointers, kept valid by the references in the event until the batch is done; a
// slot that needs the item for longer must take its own reference. The kind decides which field is
// read, so it must be the one that the posting slot filled.
void Scene::deliver(const SceneEvent& event) {
    switch (event.kind) {
        case SceneEvent::CameraGroupSelected:
            Q_EMIT cameraGroupSelected(event.cameraGroup.get());
            break;
        case SceneEvent::CameraGroupModified:
            Q_EMIT cameraGroupModified(event.cameraGroup.get(), event.mask);
            break;
        case SceneEvent::CameraSelected:
            Q_EMIT cameraSelected(event.camera.get());
            break;
        case SceneEvent::CameraEnabled:
            Q_EMIT cameraEnabled(event.camera.get());
            break;
        case SceneEvent::CameraModified:
            Q_EMIT cameraModified(event.camera.get(), event.mask);
            break;
        case SceneEvent::MarkerSelected:
            Q_EMIT markerSelected(event.marker.get());
            break;
        case SceneEvent::MarkerModified:
            Q_EMIT markerModified(event.marker.get());
            break;
        case SceneEvent::ScalebarSelected:
            Q_EMIT scalebarSelected(event.scalebar.get());
            break;
        case SceneEvent::ScalebarModified:
            Q_EMIT scalebarModified(event.scalebar.get());
            break;
        case SceneEvent::ChunkSelected:
            Q_EMIT chunkSelected(event.chunk.get());
            break;
        case SceneEvent::ChunkEnabled:
            Q_EMIT chunkEnabled(event.chunk.get());
            break;
        case SceneEvent::ChunkModified:
            Q_EMIT chunkModified(event.chunk.get(), event.mask);
            break;
        case SceneEvent::FrameModified:
            Q_EMIT frameModified(event.frame.get(), event.mask);
            break;
        case SceneEvent::ModelModified:
            Q_EMIT modelModified(event.model.get(), event.mask);
            break;
        case SceneEvent::ModelSelChanged:
            Q_EMIT modelSelChanged(event.model.get());
            break;
        case SceneEvent::PointCloudModified:
            Q_EMIT pointCloudModified(event.pointCloud.get());
            break;
        case SceneEvent::PointCloudSelChanged:
            Q_EMIT pointCloudSelChanged(event.pointCloud.get());
            break;
        case SceneEvent::DenseCloudModified:
            Q_EMIT denseCloudModified(event.denseCloud.get());
            break;
        case SceneEvent::DenseCloudSelChanged:
            Q_EMIT denseCloudSelChanged(event.denseCloud.get());
            break;
        case SceneEvent::WorkspaceModified:
            Q_EMIT workspaceModified(event.workspace.get(), event.mask);
            break;
        // An event of an unlisted kind is dropped silently, so a new kind needs a case here
        // besides its posting slot.
        default:
            break;
    }
}

// This slot and those below run on the raising thread. Each has to pair its kind with the field
// deliver reads for it, or the signal would carry a null pointer.
void Scene::onCameraGroupSelChanged(CameraGroup* group) {
    postEvent(about(SceneEvent::CameraGroupSelected, group, &SceneEvent::cameraGroup));
}

// The mask travels unchanged to the signal; events posted without one keep 0.
void Scene::onCameraGroupModified(CameraGroup* group, int mask) {
    postEvent(about(SceneEvent::CameraGroupModified, group, &SceneEvent::cameraGroup, mask));
}

void Scene::onCameraSelChanged(CameraBase* camera) {
    postEvent(about(SceneEvent::CameraSelected, camera, &SceneEvent::camera));
}

void Scene::onCameraEnabledChanged(CameraBase* camera) {
    postEvent(about(SceneEvent::CameraEnabled, camera, &SceneEvent::camera));
}

void Scene::onCameraModified(CameraBase* camera, int mask) {
    postEvent(about(SceneEvent::CameraModified, camera, &SceneEvent::camera, mask));
}

void Scene::onMarkerSelChanged(MarkerBase* marker) {
    postEvent(about(SceneEvent::MarkerSelected, marker, &SceneEvent::marker));
}

void Scene::onMarkerModified(MarkerBase* marker) {
    postEvent(about(SceneEvent::MarkerModified, marker, &SceneEvent::marker));
}

void Scene::onScalebarSelChanged(ScalebarBase* scalebar) {
    postEvent(about(SceneEvent::ScalebarSelected, scalebar, &SceneEvent::scalebar));
}

void Scene::onScalebarModified(ScalebarBase* scalebar) {
    postEvent(about(SceneEvent::ScalebarModified, scalebar, &SceneEvent::scalebar));
}

// The three chunk slots use aboutChunk, since the chunk is the subject and not just the owner of
// an item.
void Scene::onChunkSelChanged(Chunk* chunk) {
    postEvent(aboutChunk(SceneEvent::ChunkSelected, chunk));
}

void Scene::onChunkEnabledChanged(Chunk* chunk) {
    postEvent(aboutChunk(SceneEvent::ChunkEnabled, chunk));
}

void Scene::onChunkModified(Chunk* chunk, int mask) {
    postEvent(aboutChunk(SceneEvent::ChunkModified, chunk, mask));
}

void Scene::onFrameModified(Frame* frame, int mask) {
    postEvent(about(SceneEvent::FrameModified, frame, &SceneEvent::frame, mask));
}

void Scene::onModelModified(MeshModel* model, int mask) {
    postEvent(about(SceneEvent::ModelModified, model, &SceneEvent::model, mask));
}

void Scene::onModelSelChanged(MeshModel* model) {
    postEvent(about(SceneEvent::ModelSelChanged, model, &SceneEvent::model));
}

void Scene::onPointCloudModified(PointCloud* cloud) {
    postEvent(about(SceneEvent::PointCloudModified, cloud, &SceneEvent::pointCloud));
}

void Scene::onPointCloudSelChanged(PointCloud* cloud) {
    postEvent(about(SceneEvent::PointCloudSelChanged, cloud, &SceneEvent::pointCloud));
}

void Scene::onDenseCloudModified(DenseCloud* cloud) {
    postEvent(about(SceneEvent::DenseCloudModified, cloud, &SceneEvent::denseCloud));
}

void Scene::onDenseCloudSelChanged(DenseCloud* cloud) {
    postEvent(about(SceneEvent::DenseCloudSelChanged, cloud, &SceneEvent::denseCloud));
}

// A workspace has no chunk to be found through, so the event is filled by hand. During the
// workspace's construction or destruction sharedFrom gives an empty reference, and postEvent drops
// the event.
void Scene::onWorkspaceModified(Workspace* workspace, int mask) {
    SceneEvent event;
    event.kind = SceneEvent::WorkspaceModified;
    event.mask = mask;
    event.workspace = scene_events::sharedFrom(workspace);
    postEvent(std::move(event));
}

// The signals carry pointers to the document's types, complete only here.
#include "moc_scene.cpp"
