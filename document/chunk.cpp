/*
 * Implements the part of Chunk that manages its frames, attributes, region, persistence and change
 * signals, while the chunk-wide records live in the FrameBase it forwards to. One mutex for all
 * chunks covers the frame list, the workspace links and the plain attributes. Methods copy what
 * they need under it and let it go before they load a frame, call the workspace or emit. Queries
 * that need frame contents go through loadedFrame, so they may read from disk, while the variants
 * named WithoutLoading do not. Most setters store first and emit last, so a slot that reads the
 * chunk back sees the new state.
 */
#include "document/chunk.h"

#include <algorithm>
#include <cstdio>

#include "crs/coordinate_system.h"
#include "document/document_store.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/scalebar.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"

namespace {

// Chunk's constructor is protected, so std::make_shared cannot call it directly. This empty
// derived type has a public implicit constructor and gives access to it without opening Chunk to
// construction on the stack, which would break shared_from_this.
struct MakeSharedChunk : Chunk {};

}  // namespace

// The signals are static, so one connection hears every chunk; a slot tells them apart by the
// pointer in the first argument.
sigslot::signal<Chunk*, int> Chunk::modified;
sigslot::signal<Chunk*> Chunk::selChanged;
sigslot::signal<Chunk*> Chunk::enabledChanged;

// The FrameBase is made in a second step because it needs a shared pointer to the chunk, which
// does not exist until make_shared has returned. No chunk leaves here without a FrameBase, and the
// other methods use frameBase_ unchecked on that ground.
std::shared_ptr<Chunk> Chunk::create() {
    auto chunk = std::make_shared<MakeSharedChunk>();
    chunk->frameBase_ = FrameBase::create(chunk);
    chunk->meta_ = std::make_shared<MetaData>();
    return chunk;
}

std::shared_ptr<Chunk> Chunk::createForWorkspace(const std::shared_ptr<Workspace>& workspace, int32_t key) {
    std::shared_ptr<Chunk> chunk = create();
    chunk->setWorkspace(workspace, key);
    return chunk;
}

// A function-local static is built on first use, so the lock also works for chunks made during
// static initialisation, and the language makes that first use thread-safe.
Mutex& Chunk::classMutex() {
    static Mutex mutex;
    return mutex;
}

// ---- Workspace ----

std::shared_ptr<Workspace> Chunk::workspace() const {
    MutexLock lock(classMutex());
    return workspace_.lock();
}

void Chunk::setWorkspace(const std::shared_ptr<Workspace>& workspace, int32_t key) {
    {
        MutexLock lock(classMutex());
        // Detaching remembers the workspace being left. A second detach finds workspace_ already
        // empty and keeps the earlier memory: attached to A, then detached twice, the chunk still
        // names A as its source. Attaching to a workspace wipes the memory, since the new owner
        // then answers. This must run before workspace_ is overwritten.
        if (!workspace && !workspace_.expired())
            cameFrom_ = workspace_;
        else if (workspace)
            cameFrom_.reset();
        workspace_ = workspace;
    }
    key_.store(key, std::memory_order_release);
}

void Chunk::detach() {
    setWorkspace(nullptr, -1);
}

std::shared_ptr<Workspace> Chunk::snapshotSource() const {
    // Both links are read under one lock, so a concurrent setWorkspace cannot move the owner from
    // one to the other between the two reads.
    MutexLock lock(classMutex());
    if (std::shared_ptr<Workspace> owner = workspace_.lock())
        return owner;
    return cameFrom_.lock();
}

std::size_t Chunk::indexInWorkspace() const {
    // The strong pointer keeps the workspace alive during the search, and the class lock is
    // already released when findChunk runs.
    const std::shared_ptr<Workspace> owner = workspace();
    return owner ? owner->findChunk(key()) : 0;
}

// ---- Attributes ----

std::string Chunk::label() const {
    MutexLock lock(classMutex());
    return label_;
}

void Chunk::setLabel(const std::string& label) {
    {
        MutexLock lock(classMutex());
        label_ = label;
    }
    emitModified(LabelChanged);
}

void Chunk::setEnabled(bool enabled) {
    // exchange stores the value and returns the old one in a single atomic step, so two threads
    // setting the same new value cause one emission, not two.
    if (enabled_.exchange(enabled) != enabled)
        emitEnabledChanged();
}

void Chunk::setSelected(bool selected) {
    if (selected_.exchange(selected) != selected)
        emitSelChanged();
}

std::shared_ptr<MetaData> Chunk::meta() const {
    MutexLock lock(classMutex());
    return meta_;
}

void Chunk::setMeta(const std::shared_ptr<MetaData>& meta) {
    MutexLock lock(classMutex());
    meta_ = meta;
}

std::string Chunk::path() const {
    MutexLock lock(classMutex());
    return path_;
}

void Chunk::setPath(const std::string& path) {
    MutexLock lock(classMutex());
    path_ = path;
}

// ---- Frames ----

void Chunk::raiseCounter(uint32_t& counter, int32_t key) {
    // Compared unsigned, so that keys read from a file never collide with later ones.
    if (static_cast<uint32_t>(key) + 1u > counter)
        counter = static_cast<uint32_t>(key) + 1u;
}

std::shared_ptr<Frame> Chunk::addFrame() {
    return addFrameWithKey(static_cast<int32_t>(nextFrameKey_));
}

std::shared_ptr<Frame> Chunk::addFrameWithKey(int32_t key) {
    // With the counter at 3, key 7 raises it to 8 and key 1 leaves it alone. Key -1 wraps round to
    // 0 and never raises it.
    raiseCounter(nextFrameKey_, key);
    std::shared_ptr<Frame> frame = Frame::create(frameBase_, key);
    {
        // The lock covers just the insertion. The frame is therefore already in the list while the
        // loops below give it its per-frame objects, and FramesChanged waits until it is complete.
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

void Chunk::removeFrames(const std::set<int32_t>& keys) {
    {
        MutexLock lock(classMutex());
        frames_.removeKeys(keys);
    }
    // The active frame is kept as a position, not a key, so after a removal the same index could
    // name another frame: with keys 0 to 3 and index 2 active, dropping key 0 would move the
    // choice from key 2 to key 3. Going back to 0 avoids that, whichever frames were dropped.
    if (activeFrame_.exchange(0) != 0)
        emitModified(ActiveFrameChanged);
    emitModified(FramesChanged);
}

std::size_t Chunk::frameCount() const {
    MutexLock lock(classMutex());
    return frames_.count();
}

std::shared_ptr<Frame> Chunk::frameAt(std::size_t index) const {
    MutexLock lock(classMutex());
    return frames_.at(index);
}

std::shared_ptr<Frame> Chunk::loadedFrame(std::shared_ptr<Frame> frame) const {
    // A frame whose file failed to load is handed out all the same.
    if (frame && !frame->isLoaded())
        frame->load();
    return frame;
}

std::vector<std::shared_ptr<Frame>> Chunk::loadedFrames(std::vector<std::shared_ptr<Frame>> frames) const {
    // The returned pointer can be ignored because loading changes the frame itself, which the
    // vector already shares. The vector is a copy of the list, so the list may change meanwhile
    // without disturbing this loop.
    for (const auto& frame : frames)
        loadedFrame(frame);
    return frames;
}

std::shared_ptr<Frame> Chunk::frameByKey(int32_t key) const {
    std::shared_ptr<Frame> frame;
    {
        MutexLock lock(classMutex());
        frame = frames_.find(key);
    }
    return loadedFrame(frame);
}

std::vector<std::shared_ptr<Frame>> Chunk::frames() const {
    return loadedFrames(framesWithoutLoading());
}

std::vector<std::shared_ptr<Frame>> Chunk::framesWithoutLoading() const {
    MutexLock lock(classMutex());
    return frames_.copy();
}

std::vector<std::shared_ptr<Frame>> Chunk::framesByKeys(const std::set<int32_t>& keys) const {
    return loadedFrames(framesByKeysWithoutLoading(keys));
}

std::vector<std::shared_ptr<Frame>> Chunk::framesByKeysWithoutLoading(const std::set<int32_t>& keys) const {
    MutexLock lock(classMutex());
    return frames_.byKeys(keys);
}

std::set<int32_t> Chunk::frameKeys() const {
    MutexLock lock(classMutex());
    return frames_.keys();
}

std::set<int32_t> Chunk::frameKeysFromIndices(const std::set<std::size_t>& indices) const {
    std::set<int32_t> keys;
    MutexLock lock(classMutex());
    for (const std::size_t index : indices) {
        if (const std::shared_ptr<Frame> frame = frames_.at(index))
            keys.insert(frame->key());
    }
    return keys;
}

std::size_t Chunk::frameIndex(int32_t key) const {
    MutexLock lock(classMutex());
    // The count is taken under the same lock as the walk, so no index below it can run past the
    // end, and the value returned for an absent key matches the list that was searched.
    const std::size_t count = frames_.count();
    for (std::size_t i = 0; i < count; ++i) {
        if (frames_.at(i)->key() == key)
            return i;
    }
    return count;
}

std::shared_ptr<Frame> Chunk::frame() const {
    return loadedFrame(frameAt(activeFrame()));
}

void Chunk::setActiveFrame(std::size_t index) {
    if (activeFrame_.exchange(index) != index)
        emitModified(ActiveFrameChanged);
}

bool Chunk::isStereo() const {
    // Checking the count first spares loading a frame when the answer is already no.
    if (frameCount() != 1)
        return false;
    const std::shared_ptr<Frame> active = frame();
    return active && active->isStereoPair();
}

// ---- Products ----

bool Chunk::hasPointCloud() const {
    // frames() loads all frames before the loop begins, so returning early saves none of the
    // reading.
    for (const auto& frame : frames()) {
        if (frame->pointCloud())
            return true;
    }
    return false;
}

bool Chunk::hasDenseCloud() const {
    for (const auto& frame : frames()) {
        if (frame->peekDenseCloud() && !frame->isUnreadable(Frame::DenseCloudChanged))
            return true;
    }
    return false;
}

bool Chunk::hasModel() const {
    for (const auto& frame : frames()) {
        if (frame->peekModel() && !frame->isUnreadable(Frame::ModelChanged))
            return true;
    }
    return false;
}

void Chunk::clearPointClouds() {
    for (const auto& frame : frames())
        frame->clearPointCloud();
}

void Chunk::clearDepthMaps() {
    for (const auto& frame : frames())
        frame->clearDepthMaps();
}

void Chunk::clearDenseClouds() {
    for (const auto& frame : frames())
        frame->clearDenseCloud();
}

void Chunk::clearModels() {
    for (const auto& frame : frames())
        frame->clearModel();
}

void Chunk::removeMasks() {
    for (const auto& frame : frames())
        frame->removeMasks();
}

box3d Chunk::boundingBox() const {
    box3d box = box3d::empty();
    for (const auto& frame : frames()) {
        const box3d b = frame->boundingBox();
        // An unbounded frame is left out so that its limits cannot disturb the union. Frames
        // spanning 0 to 2 and 5 to 6 in x give 0 to 6, gap included.
        if (b.isEmpty())
            continue;
        box.min = vector3d(std::min(box.min.x, b.min.x), std::min(box.min.y, b.min.y),
                           std::min(box.min.z, b.min.z));
        box.max = vector3d(std::max(box.max.x, b.max.x), std::max(box.max.y, b.max.y),
                           std::max(box.max.z, b.max.z));
    }
    return box;
}

// ---- Region, transform, coordinate system, master channel ----

CoordinateSystem Chunk::crs() const {
    return frameBase_->crs();
}

void Chunk::setCrs(const CoordinateSystem& crs) {
    frameBase_->setCrs(crs);
    // Marked directly rather than by a slot, so that the change is saved even when signals are
    // blocked, and before the emission, so that slots find the chunk already modified.
    setModified(true);
    emitModified(TransformChanged);
}

void Chunk::setTransform(const ChunkTransform& transform) {
    frameBase_->setTransform(transform);
    setModified(true);
    emitModified(TransformChanged);
}

void Chunk::resetTransform() {
    frameBase_->resetTransform();
    setModified(true);
    emitModified(TransformChanged);
}

void Chunk::setRegion(const Region& region) {
    frameBase_->setRegion(region);
    setModified(true);
    emitModified(RegionChanged);
}

void Chunk::clearRegion() {
    frameBase_->resetRegion();
    setModified(true);
    emitModified(RegionChanged);
}

void Chunk::setMasterChannel(int32_t channel) {
    frameBase_->setMasterChannel(channel);
    emitModified(MasterChannelChanged);
}

bool Chunk::hasFullReference() const {
    const ChunkTransform& t = frameBase_->transform();
    return t.translationSet && t.rotationSet && t.scaleSet;
}

namespace {

// Negates rows 1 and 2 of R when the aligned cameras look, on the whole, along its third row,
// so that the third axis points towards them; the determinant keeps its sign.
void turnThirdAxisTowardsCameras(matrix3d& R, const Chunk& chunk) {
    double sum = 0.0;
    const std::size_t count = chunk.cameraCount();
    for (std::size_t i = 0; i < count; ++i) {
        const std::shared_ptr<CameraBase> camera = chunk.cameraAt(i);
        if (!camera || !camera->aligned())
            continue;
        const matrix3d rotation = rotationWithoutScale(camera->transform());
        // Row 2 of R is the third axis and column 2 of a camera's rotation its viewing direction,
        // so each aligned camera adds minus their dot product. For the axis (0, 0, 1), a camera
        // looking along (0, 0, -1) adds +1 and one looking along (0, 0, 1) adds -1. Without
        // aligned cameras the sum stays 0 and R is kept.
        sum -= R(2, 0) * rotation(0, 2) + R(2, 1) * rotation(1, 2) + R(2, 2) * rotation(2, 2);
    }
    if (sum < 0) {
        // Flipping two rows is a half turn about row 0; flipping the third row alone would turn
        // the rotation into a reflection.
        for (int r = 1; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                R(r, c) = -R(r, c);
    }
}

}  // namespace

void Chunk::resetRegion() {
    if (frameCount() == 0)
        return clearRegion();
    const std::shared_ptr<Frame> active = frame();
    const std::shared_ptr<PointCloud> cloud = active ? active->pointCloud() : nullptr;
    if (!cloud)
        return clearRegion();

    // The rows of R are the region's axes. They have to be final before the box is measured,
    // because the box's limits and middle are coordinates along these very axes.
    matrix3d R = cloud->principalAxes();
    if (cameraCount() > 0)
        turnThirdAxisTowardsCameras(R, *this);

    matrix4d M;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            M(r, c) = r < 3 && c < 3 ? R(r, c) : (r == c ? 1.0 : 0.0);
    Region cleared;
    setIdentityTransform(cleared);
    const box3d box = cloud->boundsOf(M, cleared);
    if (box.isEmpty())
        return clearRegion();

    const vector3d extent(box.max.x - box.min.x, box.max.y - box.min.y, box.max.z - box.min.z);
    // Extents of 10, 4 and 1 have a mean of 5 and give a pad of about 1. The sizes then become
    // about 18, 8.4 and 3.6. The shared pad gives a flat cloud some thickness even where its own
    // extent is 0.
    const double pad = (extent.x + extent.y + extent.z) / 3 * static_cast<double>(0.2f);
    const vector3d mid((box.min.x + box.max.x) / 2, (box.min.y + box.max.y) / 2, (box.min.z + box.max.z) / 2);
    Region region;
    // The region keeps its axes as columns, hence the transpose of R.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            region.rotation(r, c) = R(c, r);
    // Takes the middle back from box axes to chunk coordinates by the transpose, which is the
    // inverse for a rotation. With rows (0, 1, 0), (-1, 0, 0) and (0, 0, 1), the middle (2, 3, 0)
    // becomes (-3, 2, 0).
    region.center = vector3d(R(0, 0) * mid.x + R(1, 0) * mid.y + R(2, 0) * mid.z,
                             R(0, 1) * mid.x + R(1, 1) * mid.y + R(2, 1) * mid.z,
                             R(0, 2) * mid.x + R(1, 2) * mid.y + R(2, 2) * mid.z);
    // Each side grows by 0.3 of its extent plus the pad, so the size by twice that.
    auto padded = [pad](double e) {
        return static_cast<double>(static_cast<float>(e + 2 * (0.3 * e + pad)));
    };
    region.size = vector3d(padded(extent.x), padded(extent.y), padded(extent.z));
    // Goes past setRegion on purpose of the contract: that method would mark the chunk modified
    // and emit RegionChanged.
    frameBase_->setRegion(region);
}

// ---- Persistence ----

bool Chunk::load() {
    if (isLoaded())
        return true;
    const std::shared_ptr<DocumentStore> store = documentStore();
    // shared_from_this needs a chunk already held by a shared pointer, which create guarantees.
    return store && store->loadChunk(shared_from_this());
}

bool Chunk::save(ProgressCallback* progress) {
    const std::shared_ptr<DocumentStore> store = documentStore();
    return store ? store->saveChunk(shared_from_this(), progress) : !isModified();
}

bool Chunk::unload() {
    // The warning does not stop the unload: unsaved frames and records are dropped all the same.
    if (isModified())
        std::printf("warning: unloading modified chunk\n");
    clear();
    setLoaded(false);
    return true;
}

void Chunk::clear() {
    {
        MutexLock lock(classMutex());
        frames_.clear();
    }
    // The FrameBase is emptied, not replaced, so pointers handed out by frameBase() stay attached
    // to this chunk. The active index is kept too; until frames are read again, frame() returns an
    // empty pointer.
    frameBase_->clear();
}

// ---- Signals ----

void Chunk::emitModified(int flags) {
    if (!signalsBlocked())
        modified(this, flags);
}

void Chunk::emitSelChanged() {
    if (!signalsBlocked())
        selChanged(this);
}

void Chunk::emitEnabledChanged() {
    if (!signalsBlocked())
        enabledChanged(this);
}
