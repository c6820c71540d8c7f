// The photos pane's small pictures: a thumbnail and a mask picture per camera of every frame of
// the active chunk, made on a loader thread of their own and handed to the GUI thread as images.
#pragma once

#include <QImage>
#include <QMutex>
#include <QObject>
#include <QPixmap>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/image.h"

class CameraBase;
class Chunk;
class Scene;
class Workspace;

namespace thumbnails {

// The largest icon of the photos pane: every picture handed to the GUI fits this square.
constexpr int kPictureSide = 192;

// Request bits, merged by OR per key.
enum RequestBits : std::uint32_t { WantThumbnail = 1, WantMask = 2 };

// (camera key, frame key), ordered as unsigned 32-bit numbers, camera first.
struct PictureKey {
    std::int32_t camera = 0;
    std::int32_t frame = 0;
    bool operator<(const PictureKey& o) const {
        const auto c = static_cast<std::uint32_t>(camera), oc = static_cast<std::uint32_t>(o.camera);
        if (c != oc)
            return c < oc;
        return static_cast<std::uint32_t>(frame) < static_cast<std::uint32_t>(o.frame);
    }
};

// What the loader made for one key; either image may be null.
struct PictureResult {
    PictureKey key;
    QImage thumbnail;
    QImage mask;
};

// The blank-mask size of a camera of width x height pixels: kept below 193, otherwise fitted into
// the square by integer division. (0, 0) for an empty size.
std::pair<std::uint64_t, std::uint64_t> blankMaskSize(std::uint64_t width, std::uint64_t height);

}  // namespace thumbnails

class ThumbnailCache;

// Serves the cache's requests, smallest key first, until its stop flag is set.
class LoaderThread : public QThread {
public:
    explicit LoaderThread(ThumbnailCache& cache);

    // 0 runs, 1 stops; read at the top of every pass.
    std::atomic<int> stop{0};

    // Upright by the Exif orientation (3, 6, 8), fitted into 192 x 192, as RGB32: one channel as
    // grey, three as red, green, blue. Null for a null image.
    static QImage toImage(const image<unsigned char>* picture, int orientation);
    // A white picture with the proportions of the upright photo, from the cache's table.
    QImage blankMask(std::uint64_t width, std::uint64_t height, int orientation);

    // One pass over the request with the smallest key; false when none was pending.
    bool servePending();

protected:
    void run() override;

private:
    ThumbnailCache& cache_;
};

// Owned by the photos item model, on the GUI thread. Follows the Scene's signals; the loader
// thread reads the document itself and returns images through a locked list and a queued signal.
class ThumbnailCache : public QObject {
    Q_OBJECT

public:
    // Starts the loader at once when startLoader (tests drive the loader by hand otherwise), and
    // connects to the scene's workspace, chunk and camera signals when a scene is given.
    explicit ThumbnailCache(Scene* scene, bool startLoader = true);
    // Stops the loader and waits for its pass in progress.
    ~ThumbnailCache() override;

    // Copies of the entry's pictures; null without an entry or before they arrive.
    QPixmap thumbnail(std::int32_t cameraKey, std::int32_t frameKey) const;
    QPixmap mask(std::int32_t cameraKey, std::int32_t frameKey) const;

    // One entry per camera of every frame, both pictures requested; old pixmaps kept on show.
    void rebuild(const std::shared_ptr<Chunk>& chunk);
    void request(std::int32_t cameraKey, std::int32_t frameKey, std::uint32_t bits);

    // Loader side.
    std::shared_ptr<Chunk> chunk() const;
    bool takeRequest(thumbnails::PictureKey& key, std::uint32_t& bits);
    void addResult(thumbnails::PictureResult result);
    QImage blankMask(std::uint64_t width, std::uint64_t height);

    // Keys waiting for the loader, smallest first (tests).
    std::vector<std::pair<thumbnails::PictureKey, std::uint32_t>> pendingRequests() const;
    LoaderThread& loader() { return loader_; }

Q_SIGNALS:
    // From the loader thread after it appended a result.
    void updatedIcon();
    // On the GUI thread for every result stored in an entry.
    void thumbnailLoaded(std::int32_t cameraKey, std::int32_t frameKey);

public Q_SLOTS:
    void updateIcon();
    void onWorkspaceLoaded(Workspace* workspace);
    void onWorkspaceModified(Workspace* workspace, int mask);
    void onCameraModified(CameraBase* camera, int mask);
    void onChunkModified(Chunk* chunk, int mask);

private:
    struct Entry {
        QPixmap thumbnail;
        QPixmap mask;
    };
    void setChunk(const std::shared_ptr<Chunk>& chunk);
    bool takeResult(thumbnails::PictureResult& result);
    void rebuildForActiveChunk();
    // Requests bits for every per-frame camera of the current chunk, optionally one camera only.
    void requestAll(std::uint32_t bits, const CameraBase* only);

    Scene* scene_;
    std::map<thumbnails::PictureKey, Entry> entries_;
    LoaderThread loader_;
    std::map<thumbnails::PictureKey, std::uint32_t> requests_;
    mutable QMutex requestLock_;
    std::vector<thumbnails::PictureResult> results_;
    QMutex resultLock_;
    std::weak_ptr<Chunk> chunk_;
    mutable QMutex chunkLock_;
    std::map<std::pair<std::uint64_t, std::uint64_t>, QImage> blankMasks_;
};
