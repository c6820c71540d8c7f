#include "gui/panes/error_cache.h"

#include <QMutexLocker>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "gui/shell/scene.h"

using camera_errors::KeyPair;

CameraError computeCameraError(const std::shared_ptr<Frame>& frame, const std::shared_ptr<Camera>& camera) {
    CameraError value;
    const std::shared_ptr<PointCloud> cloud = frame ? frame->pointCloud() : nullptr;
    if (!cloud || !camera)
        return value;
    double max = 0;
    cloud->cameraError(camera, value.count, value.rms, max);
    value.loaded = value.count > 0;
    return value;
}

// ---- ErrorCacheThread ----

bool ErrorCacheThread::servePending() {
    std::int32_t frameKey = 0, cameraKey = 0;
    int flags = 0;
    std::shared_ptr<Chunk> chunk;
    if (!cache_.takeRequest(frameKey, cameraKey, flags, chunk))
        return false;
    if (flags == 0 || !chunk)
        return true;
    const std::shared_ptr<Frame> frame = chunk->frameByKey(frameKey);
    const std::shared_ptr<Camera> camera = frame ? frame->camera(cameraKey) : nullptr;
    if (!camera)
        return true;
    cache_.addResult(chunk, cameraKey, frameKey, computeCameraError(frame, camera));
    return true;
}

void ErrorCacheThread::run() {
    while (stop.load() == 0) {
        if (!servePending())
            msleep(100);
    }
}

// ---- ErrorCache ----

ErrorCache::ErrorCache(Scene* scene, bool startWorker) : scene_(scene), worker_(*this) {
    worker_.stop = 0;
    if (startWorker)
        worker_.start(QThread::InheritPriority);
    connect(this, &ErrorCache::updatedError, this, &ErrorCache::updateError, Qt::QueuedConnection);
    if (scene_) {
        connect(scene_, &Scene::cameraModified, this, &ErrorCache::onCameraModified);
        connect(scene_, &Scene::chunkModified, this, &ErrorCache::onChunkModified);
        connect(scene_, &Scene::pointCloudModified, this, &ErrorCache::onPointCloudModified);
        connect(scene_, &Scene::workspaceLoaded, this, &ErrorCache::onWorkspaceLoaded);
        connect(scene_, &Scene::workspaceModified, this, &ErrorCache::onWorkspaceModified);
    }
}

ErrorCache::~ErrorCache() {
    worker_.stop = 1;
    worker_.wait();
}

CameraError ErrorCache::error(std::int32_t cameraKey, std::int32_t frameKey) const {
    const auto it = results_.find({cameraKey, frameKey});
    return it == results_.end() ? CameraError() : it->second;
}

void ErrorCache::reload(const std::shared_ptr<Chunk>& chunk) {
    {
        QMutexLocker lock(&requestLock_);
        requests_.clear();
        if (chunk_.lock() != chunk) {
            results_.clear();
            chunk_ = chunk;
        }
    }
    if (!chunk)
        return;
    std::map<KeyPair, CameraError> fresh;
    for (const std::shared_ptr<Frame>& frame : chunk->frames()) {
        if (!frame)
            continue;
        for (const std::shared_ptr<Camera>& camera : frame->cameras()) {
            if (!camera)
                continue;
            const KeyPair key{camera->key(), frame->key()};
            const auto old = results_.find(key);
            fresh[key] = old == results_.end() ? CameraError() : old->second;
            QMutexLocker lock(&requestLock_);
            requestLocked(frame->key(), camera->key());
        }
    }
    results_.swap(fresh);
}

void ErrorCache::requestLocked(std::int32_t frameKey, std::int32_t cameraKey) {
    requests_[{frameKey, cameraKey}] |= 1;
}

bool ErrorCache::takeRequest(std::int32_t& frameKey, std::int32_t& cameraKey, int& flags,
                             std::shared_ptr<Chunk>& chunk) {
    QMutexLocker lock(&requestLock_);
    if (requests_.empty())
        return false;
    frameKey = requests_.begin()->first.first;
    cameraKey = requests_.begin()->first.second;
    flags = requests_.begin()->second;
    requests_.erase(requests_.begin());
    chunk = chunk_.lock();
    return true;
}

std::vector<KeyPair> ErrorCache::pendingRequests() const {
    QMutexLocker lock(&requestLock_);
    std::vector<KeyPair> keys;
    for (const auto& request : requests_)
        keys.push_back(request.first);
    return keys;
}

void ErrorCache::addResult(const std::shared_ptr<Chunk>& chunk, std::int32_t cameraKey, std::int32_t frameKey,
                           const CameraError& value) {
    {
        QMutexLocker lock(&resultLock_);
        finished_.push_back({chunk, cameraKey, frameKey, value});
    }
    Q_EMIT updatedError();
}

void ErrorCache::updateError() {
    std::shared_ptr<Chunk> current;
    {
        QMutexLocker lock(&requestLock_);
        current = chunk_.lock();
    }
    for (;;) {
        Finished entry;
        {
            QMutexLocker lock(&resultLock_);
            if (finished_.empty())
                return;
            entry = std::move(finished_.back());
            finished_.pop_back();
        }
        if (!current || entry.chunk.lock() != current)
            continue;
        const auto it = results_.find({entry.cameraKey, entry.frameKey});
        if (it == results_.end())
            continue;  // the camera left the cache while it was computed
        it->second = entry.value;
        Q_EMIT errorLoaded(entry.cameraKey, entry.frameKey);
    }
}

void ErrorCache::reloadActive() {
    std::shared_ptr<Chunk> active;
    if (scene_) {
        active = scene_->activeChunk();
    } else {
        QMutexLocker lock(&requestLock_);
        active = chunk_.lock();
    }
    reload(active);
}

void ErrorCache::requestCameras(const CameraBase* only) {
    std::shared_ptr<Chunk> current;
    {
        QMutexLocker lock(&requestLock_);
        current = chunk_.lock();
    }
    if (!current)
        return;
    for (const std::shared_ptr<Frame>& frame : current->frames()) {
        if (!frame)
            continue;
        for (const std::shared_ptr<Camera>& camera : frame->cameras()) {
            if (!camera || (only && camera->base().get() != only))
                continue;
            QMutexLocker lock(&requestLock_);
            requestLocked(frame->key(), camera->key());
        }
    }
}

void ErrorCache::onWorkspaceLoaded(Workspace* /*workspace*/) {
    reloadActive();
}

void ErrorCache::onWorkspaceModified(Workspace* /*workspace*/, int flags) {
    if (flags & (Workspace::ChunksChanged | Workspace::ActiveChunkChanged))
        reloadActive();
}

void ErrorCache::onChunkModified(Chunk* chunk, int flags) {
    std::shared_ptr<Chunk> current;
    {
        QMutexLocker lock(&requestLock_);
        current = chunk_.lock();
    }
    if (chunk && chunk == current.get() && (flags & Chunk::CamerasChanged))
        reloadActive();
}

void ErrorCache::onCameraModified(CameraBase* camera, int flags) {
    if (!camera || !(flags & CameraBase::TransformChanged))
        return;
    std::shared_ptr<Chunk> current;
    {
        QMutexLocker lock(&requestLock_);
        current = chunk_.lock();
    }
    if (current && camera->chunk() == current)
        requestCameras(camera);
}

void ErrorCache::onPointCloudModified(PointCloud* /*cloud*/) {
    requestCameras(nullptr);
}
