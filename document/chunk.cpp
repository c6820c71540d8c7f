#include "document/chunk.h"

#include "crs/coordinate_system.h"
#include "document/camera.h"
#include "document/chunk_transform.h"
#include "document/frame.h"
#include "document/frame_base.h"
#include "document/marker.h"
#include "document/scalebar.h"

namespace {

struct MakeSharedChunk : Chunk {};

}  // namespace

sigslot::signal<Chunk*, int> Chunk::modified;

std::shared_ptr<Chunk> Chunk::create() {
    auto chunk = std::make_shared<MakeSharedChunk>();
    chunk->frameBase_ = FrameBase::create(chunk);
    return chunk;
}

Mutex& Chunk::classMutex() {
    static Mutex mutex;
    return mutex;
}

std::shared_ptr<Frame> Chunk::addFrame() {
    return addFrameWithKey(static_cast<int32_t>(nextFrameKey_));
}

std::shared_ptr<Frame> Chunk::addFrameWithKey(int32_t key) {
    // Compared unsigned, so that keys read from a file never collide with later ones.
    if (static_cast<uint32_t>(key) + 1u > nextFrameKey_)
        nextFrameKey_ = static_cast<uint32_t>(key) + 1u;
    std::shared_ptr<Frame> frame = Frame::create(frameBase_, key);
    {
        MutexLock lock(classMutex());
        if (!frames_.insert(frame))
            return nullptr;
    }
    for (const auto& camera : frameBase_->cameras())
        frame->createCamera(camera);
    for (const auto& marker : frameBase_->markers())
        frame->createMarker(marker);
    for (const auto& scalebar : frameBase_->scalebars()) {
        if (scalebar->marker0() && scalebar->marker1())
            frame->createMarkerScalebar(scalebar, scalebar->marker0(), scalebar->marker1());
        else if (scalebar->camera0() && scalebar->camera1())
            frame->createCameraScalebar(scalebar, scalebar->camera0(), scalebar->camera1());
    }
    emitModified(FramesChanged);
    return frame;
}

std::size_t Chunk::frameCount() const {
    MutexLock lock(classMutex());
    return frames_.count();
}

std::shared_ptr<Frame> Chunk::frameAt(std::size_t index) const {
    MutexLock lock(classMutex());
    return frames_.at(index);
}

std::vector<std::shared_ptr<Frame>> Chunk::frames() const {
    MutexLock lock(classMutex());
    return frames_.copy();
}

std::shared_ptr<Frame> Chunk::frame() const {
    return frameAt(activeFrame());
}

void Chunk::setActiveFrame(std::size_t index) {
    if (activeFrame_.exchange(index) != index)
        emitModified(ActiveFrameChanged);
}

CoordinateSystem Chunk::crs() const {
    return frameBase_->crs();
}

void Chunk::setCrs(const CoordinateSystem& crs) {
    frameBase_->setCrs(crs);
    setModified(true);
    emitModified(TransformChanged);
}

void Chunk::setTransform(const ChunkTransform& transform) {
    frameBase_->setTransform(transform);
    setModified(true);
    emitModified(TransformChanged);
}

bool Chunk::hasFullReference() const {
    const ChunkTransform& t = frameBase_->transform();
    return t.translationSet && t.rotationSet && t.scaleSet;
}

void Chunk::emitModified(int flags) {
    if (!signalsBlocked())
        modified(this, flags);
}
