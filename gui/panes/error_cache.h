// Per-camera reprojection errors for the camera reference table: computed one camera at a time on
// a worker thread of their own, kept per (camera key, frame key) and announced when they arrive.
#pragma once

#include <QMutex>
#include <QObject>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class CameraBase;
class Chunk;
class Frame;
class Camera;
class PointCloud;
class Scene;
class Workspace;

namespace camera_errors {

// (first key, second key), both compared as unsigned 32-bit numbers.
struct KeyPair {
    std::int32_t first = 0;
    std::int32_t second = 0;
    bool operator<(const KeyPair& o) const {
        const auto a = static_cast<std::uint32_t>(first), oa = static_cast<std::uint32_t>(o.first);
        if (a != oa)
            return a < oa;
        return static_cast<std::uint32_t>(second) < static_cast<std::uint32_t>(o.second);
    }
};

}  // namespace camera_errors

// The value kept per camera and frame; a camera without a value reads as the default.
struct CameraError {
    std::uint64_t count = 0;  // projections whose tie point is valid
    double rms = 0.0;         // pixels
    bool loaded = false;      // count above 0
};

// count and RMS error of the camera's projections in the frame's sparse cloud; not loaded without
// a cloud, for an unaligned camera or one without projections.
CameraError computeCameraError(const std::shared_ptr<Frame>& frame, const std::shared_ptr<Camera>& camera);

class ErrorCache;

class ErrorCacheThread : public QThread {
public:
    explicit ErrorCacheThread(ErrorCache& cache) : cache_(cache) {}
    // 0 runs, 1 stops; written by the GUI thread, read once per pass.
    std::atomic<int> stop{0};
    // One pass over the smallest request; false when none was waiting.
    bool servePending();

protected:
    void run() override;

private:
    ErrorCache& cache_;
};

class ErrorCache : public QObject {
    Q_OBJECT

public:
    // Starts the worker when startWorker (tests may drive it by hand) and follows the scene's
    // camera, chunk, point cloud and workspace signals when a scene is given.
    explicit ErrorCache(Scene* scene, bool startWorker = true);
    // Stops the worker and waits for the camera in hand.
    ~ErrorCache() override;

    // The stored value, or the empty one. GUI thread.
    CameraError error(std::int32_t cameraKey, std::int32_t frameKey) const;

    // Every camera of every frame of the chunk queued; values of cameras that remain stay shown.
    void reload(const std::shared_ptr<Chunk>& chunk);

    // Worker side: the smallest request (frame key, then camera key) with the chunk it is for.
    bool takeRequest(std::int32_t& frameKey, std::int32_t& cameraKey, int& flags,
                     std::shared_ptr<Chunk>& chunk);
    void addResult(const std::shared_ptr<Chunk>& chunk, std::int32_t cameraKey, std::int32_t frameKey,
                   const CameraError& value);
    // (frame key, camera key) of the requests waiting, in the order they are served (tests).
    std::vector<camera_errors::KeyPair> pendingRequests() const;
    ErrorCacheThread& worker() { return worker_; }

Q_SIGNALS:
    // From the worker after each finished camera.
    void updatedError();
    // On the GUI thread when a value was stored.
    void errorLoaded(std::int32_t cameraKey, std::int32_t frameKey);

public Q_SLOTS:
    void updateError();
    void onWorkspaceLoaded(Workspace* workspace);
    void onWorkspaceModified(Workspace* workspace, int flags);
    void onCameraModified(CameraBase* camera, int flags);
    void onChunkModified(Chunk* chunk, int flags);
    void onPointCloudModified(PointCloud* cloud);

private:
    struct Finished {
        // The chunk the value was computed in: keys repeat between chunks, so a value of the
        // chunk left behind must not land on a camera of the new one.
        std::weak_ptr<Chunk> chunk;
        std::int32_t cameraKey = 0;
        std::int32_t frameKey = 0;
        CameraError value;
    };
    void reloadActive();
    void requestLocked(std::int32_t frameKey, std::int32_t cameraKey);
    // Queues the camera (or every camera) of the current chunk in every frame.
    void requestCameras(const CameraBase* only);

    Scene* scene_;
    std::map<camera_errors::KeyPair, CameraError> results_;  // (camera, frame)
    ErrorCacheThread worker_;
    std::map<camera_errors::KeyPair, int> requests_;  // (frame, camera)
    mutable QMutex requestLock_;                      // also guards chunk_
    std::weak_ptr<Chunk> chunk_;
    std::vector<Finished> finished_;
    QMutex resultLock_;
};
