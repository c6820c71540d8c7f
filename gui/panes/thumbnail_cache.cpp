/*
 * Makes small thumbnail and mask pictures for every camera and frame of a chunk without blocking
 * the GUI. Scene signals lead to rebuild or requestAll, which file request bits per key; the
 * loader thread takes the smallest key, reads the document, builds QImages and appends them to the
 * result list. The queued updatedIcon signal then brings updateIcon to the GUI thread, where
 * images become pixmaps in entries_. Requests, results and the chunk pointer are shared by the two
 * threads, each under its own mutex, while entries_ has none and belongs to the GUI thread.
 */
#include "gui/panes/thumbnail_cache.h"

#include <QMutexLocker>

#include <algorithm>
#include <exception>
#include <iostream>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/image_operations/image_resampling.h"
#include "document/images/image_resize.h"
#include "document/images/stored_images.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/workspace.h"
#include "gui/shell/scene.h"

namespace thumbnails {

// Computes the shorter side first and derives the longer one from that rounded value, so the
// longer side can end just under the limit. For 1000 x 800, the height is 192 * 800 / 1000 = 153
// and the width 153 * 1000 / 800 = 191. Sizes that already fit are returned unchanged.
std::pair<std::uint64_t, std::uint64_t> blankMaskSize(std::uint64_t w, std::uint64_t h) {
    if (w == 0 || h == 0)
        return {0, 0};
    const std::uint64_t side = kPictureSide;
    if (w <= side && h <= side)
        return {w, h};
    std::uint64_t fw = 0, fh = 0;
    if (h > w) {
        fw = std::min(w, side * w / h);
        fh = fw * h / w;
    } else {
        fh = std::min(h, side * h / w);
        fw = fh * w / h;
    }
    return {std::min(fw, side), std::min(fh, side)};
}

}  // namespace thumbnails

using thumbnails::PictureKey;
using thumbnails::PictureResult;

// ---- LoaderThread ----

LoaderThread::LoaderThread(ThumbnailCache& cache) : cache_(cache) {}

QImage LoaderThread::toImage(const image<unsigned char>* picture, int orientation) {
    if (!picture || picture->width == 0 || picture->height == 0 || picture->channels < 1)
        return QImage();
    std::unique_ptr<image<unsigned char>> turned;
    // Orientations other than 3, 6 and 8 are drawn as stored.
    const int angle = orientation == 3 ? 180 : orientation == 6 ? 90 : orientation == 8 ? 270 : 0;
    if (angle != 0)
        turned = rotateImage(picture, angle);
    // Points at the newest stage of the picture. The two unique_ptrs own the intermediate images
    // and must outlive the copy loop below; the caller keeps ownership of the input.
    const image<unsigned char>* upright = turned ? turned.get() : picture;
    std::unique_ptr<image<unsigned char>> fitted;
    if (upright->width > static_cast<std::uint64_t>(thumbnails::kPictureSide) ||
        upright->height > static_cast<std::uint64_t>(thumbnails::kPictureSide)) {
        fitted.reset(fitImageToSize(upright, thumbnails::kPictureSide, thumbnails::kPictureSide));
        if (!fitted || fitted->width == 0 || fitted->height == 0)
            return QImage();
        upright = fitted.get();
    }
    QImage out(static_cast<int>(upright->width), static_cast<int>(upright->height), QImage::Format_RGB32);
    // Pictures with one or two channels repeat the first as grey; channels after the third are
    // skipped by the step of the input pointer.
    const bool colour = upright->channels >= 3;
    for (std::uint64_t y = 0; y < upright->height; ++y) {
        const unsigned char* in = upright->row(y);
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(static_cast<int>(y)));
        for (std::uint64_t x = 0; x < upright->width; ++x, in += upright->channels)
            line[x] = colour ? qRgb(in[0], in[1], in[2]) : qRgb(in[0], in[0], in[0]);
    }
    return out;
}

QImage LoaderThread::blankMask(std::uint64_t width, std::uint64_t height, int orientation) {
    // Orientations from 5 up exchange the sides. A 6000 x 4000 photo with orientation 6 is looked
    // up as 4000 x 6000 and gives a 128 x 192 picture.
    if (orientation >= 5)
        std::swap(width, height);
    return cache_.blankMask(width, height);
}

// True means that a request was consumed, even if its chunk, camera or photo no longer exists and
// no result follows. The run loop then goes straight on to the next key instead of sleeping.
bool LoaderThread::servePending() {
    PictureKey key;
    std::uint32_t bits = 0;
    if (!cache_.takeRequest(key, bits))
        return false;
    if (bits == 0)
        return true;
    // The shared pointer keeps the chunk alive for this pass, since the cache itself holds only a
    // weak one.
    const std::shared_ptr<Chunk> chunk = cache_.chunk();
    if (!chunk)
        return true;
    const std::shared_ptr<Frame> frame = chunk->frameByKey(key.frame);
    const std::shared_ptr<Camera> camera = frame ? frame->camera(key.camera) : nullptr;
    if (!camera)
        return true;
    const std::shared_ptr<Photo> photo = camera->photo();
    if (!photo)
        return true;
    const std::shared_ptr<CameraBase>& base = camera->base();
    const int orientation = base->orientation();
    PictureResult result;
    result.key = key;
    try {
        if (bits & thumbnails::WantThumbnail) {
            if (!camera->thumbnail()) {
                // Made once from the photo and kept on the camera, so later passes read it.
                const std::shared_ptr<Thumbnail> made =
                    photo->createThumbnail(thumbnails::kPictureSide, thumbnails::kPictureSide);
                if (made)
                    camera->setThumbnail(made);
            }
            // Checked again because creation may have yielded nothing; the result's thumbnail then
            // stays null and updateIcon leaves the old pixmap in place.
            if (camera->thumbnail()) {
                const std::unique_ptr<image<unsigned char>> decoded(
                    camera->thumbnailImage(ChannelLayout::fromPreset(ChannelLayout::RGB)));
                result.thumbnail = toImage(decoded.get(), orientation);
            }
        }
        if (bits & thumbnails::WantMask) {
            const std::shared_ptr<Mask> stored = camera->mask();
            if (stored) {
                const std::unique_ptr<image<unsigned char>> decoded(stored->decodeImage());
                result.mask = toImage(decoded.get(), orientation);
            } else {
                // A camera without a mask gets a white picture. Negative sizes are clamped to 0
                // before the unsigned cast, which would otherwise turn them into huge numbers; a
                // zero side gives a null image.
                const std::int64_t w = base->width(), h = base->height();
                result.mask =
                    blankMask(static_cast<std::uint64_t>(std::max<std::int64_t>(w, 0)),
                              static_cast<std::uint64_t>(std::max<std::int64_t>(h, 0)), orientation);
            }
        }
    } catch (const std::exception& e) {
        // The result is still delivered with whatever was finished. An exception in the thumbnail
        // step also skips the mask of this pass.
        std::cout << e.what() << std::endl;
    }
    cache_.addResult(std::move(result));
    return true;
}

// Sleeps only when no request is pending, so a new request, or the stop flag, may wait about 100
// ms to be noticed by an idle loader.
void LoaderThread::run() {
    while (stop.load() == 0) {
        if (!servePending())
            msleep(100);
    }
}

// ---- ThumbnailCache ----

ThumbnailCache::ThumbnailCache(Scene* scene, bool startLoader) : scene_(scene), loader_(*this) {
    // The loader may start before the connection below because no request exists yet, so it has no
    // result to announce.
    loader_.stop = 0;
    if (startLoader)
        loader_.start(QThread::InheritPriority);
    // The signal is emitted on the loader thread; the queued connection runs updateIcon on the
    // cache's own thread, where QPixmap may be used.
    connect(this, &ThumbnailCache::updatedIcon, this, &ThumbnailCache::updateIcon, Qt::QueuedConnection);
    if (scene_) {
        connect(scene_, &Scene::workspaceLoaded, this, &ThumbnailCache::onWorkspaceLoaded);
        connect(scene_, &Scene::workspaceModified, this, &ThumbnailCache::onWorkspaceModified);
        connect(scene_, &Scene::cameraModified, this, &ThumbnailCache::onCameraModified);
        connect(scene_, &Scene::chunkModified, this, &ThumbnailCache::onChunkModified);
    }
}

// The loader works through a reference to this cache, so it has to finish before the members are
// destroyed.
ThumbnailCache::~ThumbnailCache() {
    if (loader_.isRunning()) {
        loader_.stop = 1;
        loader_.wait();
    }
}

QPixmap ThumbnailCache::thumbnail(std::int32_t cameraKey, std::int32_t frameKey) const {
    const auto it = entries_.find({cameraKey, frameKey});
    return it == entries_.end() ? QPixmap() : it->second.thumbnail;
}

QPixmap ThumbnailCache::mask(std::int32_t cameraKey, std::int32_t frameKey) const {
    const auto it = entries_.find({cameraKey, frameKey});
    return it == entries_.end() ? QPixmap() : it->second.mask;
}

// Drops the requests of the previous chunk before switching, then files new ones. Null leaves the
// cache empty and without a chunk.
void ThumbnailCache::rebuild(const std::shared_ptr<Chunk>& chunk) {
    {
        QMutexLocker lock(&requestLock_);
        requests_.clear();
    }
    std::map<PictureKey, Entry> old;
    old.swap(entries_);
    setChunk(chunk);
    if (!chunk)
        return;
    for (const std::shared_ptr<Frame>& frame : chunk->frames()) {
        if (!frame)
            continue;
        for (const std::shared_ptr<Camera>& camera : frame->cameras()) {
            if (!camera)
                continue;
            const PictureKey key{camera->key(), frame->key()};
            const auto kept = old.find(key);
            // A key that existed before shows its old pixmaps until new ones arrive; pixmaps of
            // vanished keys go with the old map.
            entries_[key] = kept == old.end() ? Entry() : kept->second;
            request(key.camera, key.frame, thumbnails::WantThumbnail | thumbnails::WantMask);
        }
    }
}

// A new key starts from 0 bits. A thumbnail request (1) followed by a mask request (2) for the
// same key becomes 3 and is served in one pass.
void ThumbnailCache::request(std::int32_t cameraKey, std::int32_t frameKey, std::uint32_t bits) {
    QMutexLocker lock(&requestLock_);
    requests_[{cameraKey, frameKey}] |= bits;
}

void ThumbnailCache::setChunk(const std::shared_ptr<Chunk>& chunk) {
    QMutexLocker lock(&chunkLock_);
    chunk_ = chunk;
}

std::shared_ptr<Chunk> ThumbnailCache::chunk() const {
    QMutexLocker lock(&chunkLock_);
    return chunk_.lock();
}

// Copies and erases under one lock. A request for the same key made while its pictures are being
// loaded becomes a new entry and gets another pass.
bool ThumbnailCache::takeRequest(PictureKey& key, std::uint32_t& bits) {
    QMutexLocker lock(&requestLock_);
    if (requests_.empty())
        return false;
    key = requests_.begin()->first;
    bits = requests_.begin()->second;
    requests_.erase(requests_.begin());
    return true;
}

std::vector<std::pair<PictureKey, std::uint32_t>> ThumbnailCache::pendingRequests() const {
    QMutexLocker lock(&requestLock_);
    return {requests_.begin(), requests_.end()};
}

void ThumbnailCache::addResult(PictureResult result) {
    {
        QMutexLocker lock(&resultLock_);
        results_.push_back(std::move(result));
    }
    // Emitted after the inner block has released the result lock.
    Q_EMIT updatedIcon();
}

bool ThumbnailCache::takeResult(PictureResult& result) {
    QMutexLocker lock(&resultLock_);
    if (results_.empty())
        return false;
    result = std::move(results_.back());
    results_.pop_back();
    return true;
}

// The table is keyed by the full upright size, so cameras of equal size share one entry. It has no
// mutex, so calls must stay on the thread that serves requests. Callers get deep copies and never
// share pixels with the table.
QImage ThumbnailCache::blankMask(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0)
        return QImage();
    const auto stored = blankMasks_.find({width, height});
    if (stored != blankMasks_.end())
        return stored->second.copy();
    const auto size = thumbnails::blankMaskSize(width, height);
    QImage white(static_cast<int>(size.first), static_cast<int>(size.second), QImage::Format_RGB32);
    white.fill(0xFFFFFFFFu);
    blankMasks_[{width, height}] = white;
    return white.copy();
}

// Drains the whole list in one call, so one run may take the results of several signals and the
// later runs find nothing left.
void ThumbnailCache::updateIcon() {
    PictureResult result;
    while (takeResult(result)) {
        const auto it = entries_.find(result.key);
        if (it == entries_.end())
            continue;  // the camera or frame went in a rebuild since the request
        // A null image means not requested or not made, so the existing pixmap stays.
        if (!result.thumbnail.isNull())
            it->second.thumbnail = QPixmap::fromImage(result.thumbnail);
        if (!result.mask.isNull())
            it->second.mask = QPixmap::fromImage(result.mask);
        Q_EMIT thumbnailLoaded(result.key.camera, result.key.frame);
    }
}

void ThumbnailCache::rebuildForActiveChunk() {
    // Without a scene, the chunk set by the last rebuild is used again.
    rebuild(scene_ ? scene_->activeChunk() : chunk());
}

// Matches on the shared camera record: one CameraBase has a Camera in each frame that holds it, so
// a change to it requests its pictures in all those frames.
void ThumbnailCache::requestAll(std::uint32_t bits, const CameraBase* only) {
    const std::shared_ptr<Chunk> current = chunk();
    if (!current)
        return;
    for (const std::shared_ptr<Frame>& frame : current->frames()) {
        if (!frame)
            continue;
        for (const std::shared_ptr<Camera>& camera : frame->cameras())
            if (camera && (!only || camera->base().get() == only))
                request(camera->key(), frame->key(), bits);
    }
}

void ThumbnailCache::onWorkspaceLoaded(Workspace* /*workspace*/) {
    rebuildForActiveChunk();
}

void ThumbnailCache::onWorkspaceModified(Workspace* /*workspace*/, int mask) {
    if (mask & (Workspace::ChunksChanged | Workspace::ActiveChunkChanged))
        rebuildForActiveChunk();
}

void ThumbnailCache::onChunkModified(Chunk* changed, int mask) {
    const std::shared_ptr<Chunk> current = chunk();
    // Signals of chunks other than the one on show are ignored, by identity.
    if (!changed || changed != current.get())
        return;
    // A rebuild already requests both pictures of every camera, so the channel change needs
    // handling only without it. That change affects thumbnails but not masks.
    if (mask & Chunk::CamerasChanged)
        rebuildForActiveChunk();
    else if (mask & Chunk::MasterChannelChanged)
        requestAll(thumbnails::WantThumbnail, nullptr);
}

void ThumbnailCache::onCameraModified(CameraBase* camera, int mask) {
    if (!camera ||
        !(mask & (CameraBase::OrientationChanged | CameraBase::PhotoChanged | CameraBase::MaskChanged)))
        return;
    const std::shared_ptr<Chunk> current = chunk();
    if (!current || camera->chunk() != current)
        return;
    // Both pictures are requested whichever of the three flags is set; a new orientation, for one,
    // turns the thumbnail and the mask alike.
    requestAll(thumbnails::WantThumbnail | thumbnails::WantMask, camera);
}
