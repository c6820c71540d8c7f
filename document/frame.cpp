/*
 * Implements a frame: keyed lists of cameras, markers and scalebars, and the products built from
 * them (tie points, depth maps, dense cloud, mesh). One mutex shared by all frames guards the
 * lists and product slots; accessors copy pointers out under it, and products are loaded and
 * signals sent after it is released. New items are requested from the chunk, and the frame then
 * finds its own counterpart by key. Product setters swap a slot, move the link to the frame and
 * mark the frame modified. Dense cloud and mesh are read on first request, and a failed one is
 * remembered as unreadable.
 */
#include "document/frame.h"

#include <algorithm>
#include <cstdio>

#include "document/chunk.h"
#include "document/document_store.h"
#include "document/photos/photo.h"
#include "document/products/dense_cloud.h"
#include "document/products/depth_maps.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/scalebar.h"
#include "document/tie_points/point_cloud.h"

namespace {

// The per-frame constructors are reserved to the frame.
struct MakeSharedFrame : Frame {
    // std::make_shared constructs from outside the class, so it needs a public constructor; this
    // one forwards to the reserved one.
    MakeSharedFrame(const std::shared_ptr<FrameBase>& frameBase, int32_t key) : Frame(frameBase, key) {}
};
struct MakeSharedCamera : Camera {
    MakeSharedCamera(const std::shared_ptr<Frame>& frame, const std::shared_ptr<CameraBase>& base)
        : Camera(frame, base) {}
};
struct MakeSharedMarker : Marker {
    MakeSharedMarker(const std::shared_ptr<Frame>& frame, const std::shared_ptr<MarkerBase>& base)
        : Marker(frame, base) {}
};
struct MakeSharedScalebar : Scalebar {
    MakeSharedScalebar(const std::shared_ptr<Frame>& frame, const std::shared_ptr<ScalebarBase>& base)
        : Scalebar(frame, base) {}
};

}  // namespace

Frame::Frame(const std::shared_ptr<FrameBase>& frameBase, int32_t key) : key_(key), frameBase_(frameBase) {}

std::shared_ptr<Frame> Frame::create(const std::shared_ptr<FrameBase>& frameBase, int32_t key) {
    return std::make_shared<MakeSharedFrame>(frameBase, key);
}

// One signal serves all frames; a listener tells them apart by the pointer it receives.
sigslot::signal<Frame*, int> Frame::modified;

// The flag is stored before the signal goes out, so a listener already sees the new state. Flags
// of 0 mark the frame silently, and clearing the flag never signals.
void Frame::setModified(bool modified, int flags) {
    modified_.store(modified, std::memory_order_release);
    if (modified && flags != 0)
        emitModified(flags);
}

void Frame::emitModified(int flags) {
    // A blocked change is dropped, not queued; only the modified flag still tells of it.
    if (!signalsBlocked())
        Frame::modified.emit(this, flags);
}

std::size_t Frame::index() const {
    const std::shared_ptr<Chunk> owner = chunk();
    // A frame without a chunk also answers 0, so 0 alone does not prove that it is the first
    // frame.
    return owner ? owner->frameIndex(key_) : 0;
}

std::string Frame::path() const {
    // Returns a copy made under the lock, since setPath may replace the string on another thread.
    MutexLock lock(classMutex());
    return path_;
}

void Frame::setPath(const std::string& path) {
    MutexLock lock(classMutex());
    path_ = path;
}

bool Frame::load() {
    if (isLoaded())
        return true;
    const std::shared_ptr<DocumentStore> store = documentStore();
    // shared_from_this needs the frame to be owned by a shared pointer, which create() sees to.
    return store && store->loadFrame(shared_from_this());
}

bool Frame::save(ProgressCallback* progress) {
    const std::shared_ptr<DocumentStore> store = documentStore();
    // Without a store there is nowhere to write, so only a frame with no changes counts as saved.
    return store ? store->saveFrame(shared_from_this(), progress) : !isModified();
}

// Drops the lists and products but keeps key, path and frame base, so load() can fill the frame
// again. A modified frame is unloaded all the same, after a warning, and its unsaved changes are
// lost.
bool Frame::unload() {
    if (isModified())
        std::printf("warning: unloading modified frame\n");
    {
        MutexLock lock(classMutex());
        cameras_.clear();
        markers_.clear();
        scalebars_.clear();
        pointCloud_.reset();
        refusedPointCloud_.reset();
        depthMaps_.reset();
        denseCloud_.reset();
        model_.reset();
    }
    // Cleared only after the content is gone; from here load() goes to the store again instead of
    // returning early.
    setLoaded(false);
    return true;
}

// Gives the slot as it stands and starts no load, unlike denseCloud() and model(). A cloud kept by
// keepRefusedPointCloud sits in a slot of its own and is not seen here.
std::shared_ptr<PointCloud> Frame::pointCloud() const {
    MutexLock lock(classMutex());
    return pointCloud_;
}

namespace {

// The shared algorithm of the product setters; true when the product was replaced. The frame
// goes to the product's setFrame as a shared pointer, which also fits the products that keep it
// as a weak one.
template <class Product>
bool replaceProduct(Frame& frame, std::shared_ptr<Product>& slot, const std::shared_ptr<Product>& product) {
    // A product belongs to one frame at a time. One that still has a frame is turned down, so a
    // caller has to pass a copy, as copyFrom does.
    if (product && product->frame())
        return false;
    std::shared_ptr<Product> old;
    {
        MutexLock lock(Frame::classMutex());
        // Chiefly null over null: nothing changes, so the caller must not mark the frame modified.
        if (product == slot)
            return false;
        // Holding the old product here keeps it alive past the lock, so it is detached, and
        // perhaps destroyed, with the mutex free.
        old = slot;
        slot = product;
    }
    if (old)
        old->setFrame(std::shared_ptr<Frame>());
    if (product)
        product->setFrame(frame.shared_from_this());
    return true;
}

// A copy of the pointer under the lock, loaded outside it.
template <class Product>
std::shared_ptr<Product> loadedProduct(const std::shared_ptr<Product>& slot,
                                       ProgressCallback* progress = nullptr) {
    std::shared_ptr<Product> product;
    {
        MutexLock lock(Frame::classMutex());
        product = slot;
    }
    // Loading may take long, and every frame shares the mutex, so it runs unlocked. The slot may
    // be given another product meanwhile; the local pointer keeps this one alive, and callers must
    // compare again.
    if (product && !product->isLoaded())
        product->load(progress);
    return product;
}

// Works on each axis alone, so passing both corners of another box merges it: x from 0 to 4,
// extended by -1 and 2, becomes -1 to 4.
void extend(box3d& box, const vector3d& p) {
    box.min = vector3d(std::min(box.min.x, p.x), std::min(box.min.y, p.y), std::min(box.min.z, p.z));
    box.max = vector3d(std::max(box.max.x, p.x), std::max(box.max.y, p.y), std::max(box.max.z, p.z));
}

}  // namespace

void Frame::removeMasks() {
    // cameras() returns a copy of the list, so the calls into the cameras run without the class
    // mutex.
    for (const auto& camera : cameras())
        camera->clearMask();
}

void Frame::removeThumbnails() {
    for (const auto& camera : cameras())
        camera->clearThumbnail();
}

std::shared_ptr<DepthMaps> Frame::depthMaps() const {
    MutexLock lock(classMutex());
    return depthMaps_;
}

namespace {

// A product whose file does not read is not given out, as an archive's open leaves a damaged one
// out: nothing shows or builds on an empty product in its place, and the failure is told once.
// The frame keeps it as unreadable: a save keeps its file as it stands or refuses naming it.
template <class Product>
std::shared_ptr<Product> loadedOrUnreadable(const std::shared_ptr<Product>& slot,
                                            std::weak_ptr<Product>& unreadable,
                                            ProgressCallback* progress = nullptr) {
    {
        MutexLock lock(Frame::classMutex());
        // A product that failed before is not read again. Comparing with the slot makes the mark
        // lapse by itself once another product is set.
        if (slot && slot == unreadable.lock())
            return nullptr;
    }
    const std::shared_ptr<Product> product = loadedProduct(slot, progress);
    // Null here means an empty slot, not a failure, so nothing is marked.
    if (!product || product->isLoaded())
        return product;
    MutexLock lock(Frame::classMutex());
    // The slot changed during the load, so the failure belongs to a product no longer held. The
    // newcomer is returned unless it is itself marked unreadable.
    if (slot != product)
        return slot && slot != unreadable.lock() ? slot : nullptr;
    // Only a weak reference, so the mark does not keep a replaced product alive.
    unreadable = product;
    return nullptr;
}

}  // namespace

std::shared_ptr<DenseCloud> Frame::denseCloud() const {
    // The getter is const for its callers, yet the first request may load the product or mark it
    // unreadable.
    Frame* self = const_cast<Frame*>(this);
    return loadedOrUnreadable(self->denseCloud_, self->unreadableDenseCloud_);
}

std::shared_ptr<MeshModel> Frame::model(ProgressCallback* progress) const {
    Frame* self = const_cast<Frame*>(this);
    return loadedOrUnreadable(self->model_, self->unreadableModel_, progress);
}

// Never starts a load, so it answers false until denseCloud() or model() has tried and failed.
// Takes a single flag: a combination of flags matches neither test and gives false.
bool Frame::isUnreadable(int product) const {
    MutexLock lock(classMutex());
    if (product == DenseCloudChanged)
        return denseCloud_ && denseCloud_ == unreadableDenseCloud_.lock();
    if (product == ModelChanged)
        return model_ && model_ == unreadableModel_.lock();
    return false;
}

// Hands out the product even when it is unloaded or unreadable, so path and folder can be read
// without touching the file.
std::shared_ptr<DenseCloud> Frame::peekDenseCloud() const {
    MutexLock lock(classMutex());
    return denseCloud_;
}

std::shared_ptr<MeshModel> Frame::peekModel() const {
    MutexLock lock(classMutex());
    return model_;
}

void Frame::setPointCloud(const std::shared_ptr<PointCloud>& cloud) {
    // Tested before anything is dropped, so a cloud that replaceProduct would turn down leaves the
    // refused one in place.
    if (cloud && cloud->frame())
        return;
    bool dropped = false;
    {
        MutexLock lock(classMutex());
        dropped = refusedPointCloud_ != nullptr;
        refusedPointCloud_.reset();
    }
    // Dropping a refused cloud counts as a change too: setting null over an empty slot still marks
    // the frame modified when a refused cloud was kept. replaceProduct stands first, so it runs in
    // either case.
    if (replaceProduct(*this, pointCloud_, cloud) || dropped)
        setModified(true, PointCloudChanged);
}

void Frame::keepRefusedPointCloud(const std::shared_ptr<PointCloud>& cloud, const std::string& refusal) {
    MutexLock lock(classMutex());
    refusedPointCloud_ = cloud;
    pointCloudRefusal_ = refusal;
    // Remembers the path the frame had at the refusal; a later setPath does not alter it.
    refusedPointCloudFile_ = path_;
}

std::shared_ptr<PointCloud> Frame::refusedPointCloud() const {
    MutexLock lock(classMutex());
    return refusedPointCloud_;
}

std::string Frame::pointCloudRefusal() const {
    MutexLock lock(classMutex());
    // The text may outlive the cloud, as setPointCloud and unload reset only the pointer, so it is
    // given out only while the pointer is set.
    return refusedPointCloud_ ? pointCloudRefusal_ : std::string();
}

std::string Frame::refusedPointCloudFile() const {
    MutexLock lock(classMutex());
    return refusedPointCloud_ ? refusedPointCloudFile_ : std::string();
}

void Frame::setDepthMaps(const std::shared_ptr<DepthMaps>& maps) {
    if (replaceProduct(*this, depthMaps_, maps))
        setModified(true, DepthMapsChanged);
}

void Frame::setDenseCloud(const std::shared_ptr<DenseCloud>& cloud) {
    if (replaceProduct(*this, denseCloud_, cloud))
        setModified(true, DenseCloudChanged);
}

void Frame::setModel(const std::shared_ptr<MeshModel>& model) {
    if (replaceProduct(*this, model_, model))
        setModified(true, ModelChanged);
}

// Joins camera positions, tie points and mesh vertices after the chunk transform. Dense cloud and
// depth maps are not counted, and a frame without a chunk gives the empty box.
box3d Frame::boundingBox() const {
    box3d box = box3d::empty();
    if (!chunk())
        return box;
    const matrix4d M = frameBase_->transform().matrix();
    for (const auto& camera : cameras()) {
        const std::shared_ptr<CameraBase>& base = camera->base();
        if (base->aligned()) {
            const vector3d c = base->center();
            // Homogeneous divisor of the transformed centre: with an identity upper part, a last
            // row of 0, 0, 0, 2 turns x = 4 into 4 / 2 = 2.
            const double w = M(3, 0) * c.x + M(3, 1) * c.y + M(3, 2) * c.z + M(3, 3);
            extend(box, vector3d((M(0, 0) * c.x + M(0, 1) * c.y + M(0, 2) * c.z + M(0, 3)) / w,
                                 (M(1, 0) * c.x + M(1, 1) * c.y + M(1, 2) * c.z + M(1, 3)) / w,
                                 (M(2, 0) * c.x + M(2, 1) * c.y + M(2, 2) * c.z + M(2, 3)) / w));
        } else if ((base->reference.locationSet || base->reference.rotationSet) && base->reference.enabled) {
            // A camera that is not aligned counts only through its reference, and only when that
            // is enabled and has a location or rotation set.
            extend(box, frameBase_->cameraReferencePosition(base));
        }
    }
    if (const std::shared_ptr<PointCloud> cloud = pointCloud()) {
        Region cleared;
        setIdentityTransform(cleared);
        const box3d points = cloud->boundsOf(M, cleared);
        // An empty box has no real corners, and feeding them to extend would distort the result.
        if (!points.isEmpty()) {
            extend(box, points.min);
            extend(box, points.max);
        }
    }
    // May read the mesh from its file on first use; an unreadable mesh comes back as null and is
    // left out.
    if (const std::shared_ptr<MeshModel> mesh = model()) {
        const box3d vertices = mesh->bounds(M);
        if (!vertices.isEmpty()) {
            extend(box, vertices.min);
            extend(box, vertices.max);
        }
    }
    return box;
}

bool Frame::isStereoPair() const {
    const std::vector<std::shared_ptr<Camera>> list = cameras();
    if (list.size() != 2)
        return false;
    const std::shared_ptr<Photo> left = list[0]->photo();
    const std::shared_ptr<Photo> right = list[1]->photo();
    // Order matters: the first camera must be on layer 0 and the second on layer 1. A camera
    // without a photo rules the pair out.
    return left && right && left->layer() == 0 && right->layer() == 1;
}

Mutex& Frame::classMutex() {
    // Created on first use and shared by all frames, so code holding it must not call a frame
    // method that locks it again, not even on another frame.
    static Mutex mutex;
    return mutex;
}

std::shared_ptr<Chunk> Frame::chunk() const {
    return frameBase_ ? frameBase_->chunk() : nullptr;
}

std::size_t Frame::cameraCount() const {
    MutexLock lock(classMutex());
    return cameras_.count();
}

std::size_t Frame::markerCount() const {
    MutexLock lock(classMutex());
    return markers_.count();
}

std::size_t Frame::scalebarCount() const {
    MutexLock lock(classMutex());
    return scalebars_.count();
}

std::vector<std::shared_ptr<Camera>> Frame::cameras() const {
    MutexLock lock(classMutex());
    // The caller gets its own list and can walk it unlocked; later additions or removals do not
    // show in it.
    return cameras_.copy();
}

std::vector<std::shared_ptr<Marker>> Frame::markers() const {
    MutexLock lock(classMutex());
    return markers_.copy();
}

std::vector<std::shared_ptr<Scalebar>> Frame::scalebars() const {
    MutexLock lock(classMutex());
    return scalebars_.copy();
}

std::shared_ptr<Camera> Frame::camera(int32_t key) const {
    MutexLock lock(classMutex());
    return cameras_.find(key);
}

std::shared_ptr<Marker> Frame::marker(int32_t key) const {
    MutexLock lock(classMutex());
    return markers_.find(key);
}

std::shared_ptr<Scalebar> Frame::scalebar(int32_t key) const {
    MutexLock lock(classMutex());
    return scalebars_.find(key);
}

std::vector<std::shared_ptr<Camera>> Frame::camerasByKeys(const std::set<int32_t>& keys) const {
    MutexLock lock(classMutex());
    return cameras_.byKeys(keys);
}

std::vector<std::shared_ptr<Marker>> Frame::markersByKeys(const std::set<int32_t>& keys) const {
    MutexLock lock(classMutex());
    return markers_.byKeys(keys);
}

std::vector<std::shared_ptr<Scalebar>> Frame::scalebarsByKeys(const std::set<int32_t>& keys) const {
    MutexLock lock(classMutex());
    return scalebars_.byKeys(keys);
}

std::shared_ptr<Camera> Frame::cameraAt(std::size_t index) const {
    MutexLock lock(classMutex());
    return cameras_.at(index);
}

std::shared_ptr<Marker> Frame::markerAt(std::size_t index) const {
    MutexLock lock(classMutex());
    return markers_.at(index);
}

std::shared_ptr<Scalebar> Frame::scalebarAt(std::size_t index) const {
    MutexLock lock(classMutex());
    return scalebars_.at(index);
}

std::shared_ptr<Camera> Frame::matchingCamera(const std::shared_ptr<CameraBase>& base) const {
    // A frame's item carries the same key as its base, so the key alone links the two.
    return base ? camera(base->key()) : nullptr;
}

std::shared_ptr<Marker> Frame::matchingMarker(const std::shared_ptr<MarkerBase>& base) const {
    return base ? marker(base->key()) : nullptr;
}

std::shared_ptr<Scalebar> Frame::matchingScalebar(const std::shared_ptr<ScalebarBase>& base) const {
    return base ? scalebar(base->key()) : nullptr;
}

std::set<int32_t> Frame::selectedCameraKeys() const {
    // Selection, enabled and aligned states are asked of the frame base, not of this frame's
    // lists, so these calls need a frame with a base.
    return frameBase_->selectedCameraKeys();
}

std::set<int32_t> Frame::selectedMarkerKeys() const {
    return frameBase_->selectedMarkerKeys();
}

std::set<int32_t> Frame::selectedScalebarKeys() const {
    return frameBase_->selectedScalebarKeys();
}

std::set<int32_t> Frame::enabledCameraKeys() const {
    return frameBase_->enabledCameraKeys();
}

std::set<int32_t> Frame::alignedCameraKeys() const {
    return frameBase_->alignedCameraKeys();
}

std::shared_ptr<Camera> Frame::addCamera() {
    const std::shared_ptr<Chunk> owner = chunk();
    // The chunk creates the base, and this frame then looks up its own camera by that key. The
    // result is null without a chunk or when no camera with the key is found here.
    return owner ? matchingCamera(owner->addCamera()) : nullptr;
}

std::shared_ptr<Marker> Frame::addMarker() {
    const std::shared_ptr<Chunk> owner = chunk();
    return owner ? matchingMarker(owner->addMarker()) : nullptr;
}

std::shared_ptr<Scalebar> Frame::addCameraScalebar(const std::shared_ptr<Camera>& end0,
                                                   const std::shared_ptr<Camera>& end1) {
    const std::shared_ptr<Chunk> owner = chunk();
    if (!owner || !end0 || !end1)
        return nullptr;
    // The chunk works on bases, so the ends are handed over as theirs; the scalebar returned is
    // this frame's own.
    return matchingScalebar(owner->addCameraScalebar(end0->base(), end1->base()));
}

std::shared_ptr<Scalebar> Frame::addMarkerScalebar(const std::shared_ptr<Marker>& end0,
                                                   const std::shared_ptr<Marker>& end1) {
    const std::shared_ptr<Chunk> owner = chunk();
    if (!owner || !end0 || !end1)
        return nullptr;
    return matchingScalebar(owner->addMarkerScalebar(end0->base(), end1->base()));
}

template <class T>
std::shared_ptr<T> Frame::insert(KeyedList<T>& list, const std::shared_ptr<T>& item) {
    {
        MutexLock lock(classMutex());
        // When the list does not take the item, the caller gets null and the frame is not marked
        // modified.
        if (!list.insert(item))
            return nullptr;
    }
    // Sets the flag directly, so creating items sends no signal from the frame.
    modified_.store(true, std::memory_order_release);
    return item;
}

std::shared_ptr<Camera> Frame::createCamera(const std::shared_ptr<CameraBase>& base) {
    std::shared_ptr<Camera> camera = std::make_shared<MakeSharedCamera>(shared_from_this(), base);
    return insert(cameras_, camera);
}

std::shared_ptr<Marker> Frame::createMarker(const std::shared_ptr<MarkerBase>& base) {
    std::shared_ptr<Marker> marker = std::make_shared<MakeSharedMarker>(shared_from_this(), base);
    return insert(markers_, marker);
}

std::shared_ptr<Scalebar> Frame::createCameraScalebar(const std::shared_ptr<ScalebarBase>& base,
                                                      const std::shared_ptr<CameraBase>& end0,
                                                      const std::shared_ptr<CameraBase>& end1) {
    std::shared_ptr<Scalebar> scalebar = std::make_shared<MakeSharedScalebar>(shared_from_this(), base);
    // The ends are this frame's own cameras, so they must be created before the scalebar; a
    // missing one is passed as null. The lookups lock the mutex, so they come before insert takes
    // it.
    scalebar->setCameras(end0 ? camera(end0->key()) : nullptr, end1 ? camera(end1->key()) : nullptr);
    return insert(scalebars_, scalebar);
}

std::shared_ptr<Scalebar> Frame::createMarkerScalebar(const std::shared_ptr<ScalebarBase>& base,
                                                      const std::shared_ptr<MarkerBase>& end0,
                                                      const std::shared_ptr<MarkerBase>& end1) {
    std::shared_ptr<Scalebar> scalebar = std::make_shared<MakeSharedScalebar>(shared_from_this(), base);
    scalebar->setMarkers(end0 ? marker(end0->key()) : nullptr, end1 ? marker(end1->key()) : nullptr);
    return insert(scalebars_, scalebar);
}

void Frame::removeCameras(const std::set<int32_t>& keys) {
    // What refers to the cameras by key goes first: marker projections, tie point projections,
    // then depth maps. The cameras leave the list last, so no step here depends on a camera
    // already removed.
    for (const auto& item : markers())
        item->removeProjections(keys);
    if (const std::shared_ptr<PointCloud> cloud = pointCloud()) {
        cloud->removeProjectionsOfCameras(keys);
        // Runs after the projections are removed, so that the cloud is tidied in its final state.
        cloud->cleanup();
    }
    if (const std::shared_ptr<DepthMaps> maps = depthMaps())
        maps->removeKeys(keys);
    {
        MutexLock lock(classMutex());
        cameras_.removeKeys(keys);
    }
    // Flags of 0: the frame needs saving, but no product signal is sent.
    setModified(true, 0);
}

void Frame::removeMarkers(const std::set<int32_t>& keys) {
    {
        MutexLock lock(classMutex());
        markers_.removeKeys(keys);
    }
    setModified(true, 0);
}

void Frame::removeScalebars(const std::set<int32_t>& keys) {
    {
        MutexLock lock(classMutex());
        scalebars_.removeKeys(keys);
    }
    setModified(true, 0);
}

void Frame::reorderCameras(const std::vector<int32_t>& keys) {
    {
        MutexLock lock(classMutex());
        // Changes only the order within this frame's list; the frame is still marked modified so
        // that the new order is saved.
        cameras_.reorder(keys);
    }
    setModified(true, 0);
}

void Frame::reorderMarkers(const std::vector<int32_t>& keys) {
    {
        MutexLock lock(classMutex());
        markers_.reorder(keys);
    }
    setModified(true, 0);
}

void Frame::reorderScalebars(const std::vector<int32_t>& keys) {
    {
        MutexLock lock(classMutex());
        scalebars_.reorder(keys);
    }
    setModified(true, 0);
}

// Fills an existing frame: cameras and markers are matched by key and none are created here. Only
// the products whose flags are set in the mask are copied; the others keep what this frame has.
void Frame::copyFrom(const Frame& other, int products) {
    // A camera or marker of other without a counterpart here is skipped rather than followed
    // through an empty pointer.
    for (std::size_t i = 0; i < other.cameraCount(); ++i) {
        const std::shared_ptr<Camera> source = other.cameraAt(i);
        const std::shared_ptr<Camera> target = source ? camera(source->key()) : nullptr;
        if (target)
            target->copyImagesFrom(*source);
    }
    for (std::size_t i = 0; i < other.markerCount(); ++i) {
        const std::shared_ptr<Marker> source = other.markerAt(i);
        const std::shared_ptr<Marker> target = source ? marker(source->key()) : nullptr;
        if (!target)
            continue;
        // camerasByKeys looks the projected cameras up in the source frame, and each projection is
        // then stored by key, so no pointer to a camera of the other frame is kept.
        for (const auto& item : other.camerasByKeys(source->cameraKeys()))
            target->setProjectionByKey(item->key(), source->projection(*item));
    }
    if (products & PointCloudChanged) {
        if (const std::shared_ptr<PointCloud> cloud = other.pointCloud()) {
            // A copy is needed, as setPointCloud turns down a cloud that already has a frame.
            setPointCloud(cloud->copy());
        } else if (const std::shared_ptr<PointCloud> refused = other.refusedPointCloud()) {
            // The copy names the same files and is as refused: a save of it refuses by that name.
            const std::string refusal = other.pointCloudRefusal();
            // The refusal text is fetched before this lock, because pointCloudRefusal() takes the
            // same mutex.
            MutexLock lock(classMutex());
            refusedPointCloud_ = refused;
            pointCloudRefusal_ = refusal;
            // Empty here, where keepRefusedPointCloud stores the frame's path, so
            // refusedPointCloudFile() names no file for a copied refusal.
            refusedPointCloudFile_ = std::string();
        }
    }
    if (products & DepthMapsChanged)
        if (const std::shared_ptr<DepthMaps> maps = other.depthMaps())
            setDepthMaps(maps->copy());
    if (products & DenseCloudChanged) {
        // May load the source's cloud first. A load that fails marks it unreadable, which the next
        // test then finds, so the two tests must stay in this order.
        if (const std::shared_ptr<DenseCloud> cloud = other.denseCloud()) {
            setDenseCloud(cloud->copy());
        } else if (other.isUnreadable(DenseCloudChanged)) {
            // The copy names the same file and is as unreadable: its save refuses by that name.
            const std::shared_ptr<DenseCloud> source = other.peekDenseCloud();
            const std::shared_ptr<DenseCloud> standIn = DenseCloud::create();
            standIn->setPath(source->path());
            standIn->setProjectFolder(source->projectFolder());
            standIn->setLoaded(false);
            standIn->setModified(false);
            // setDenseCloud locks the mutex itself and may send a signal, so the lock below is
            // taken only after it.
            setDenseCloud(standIn);
            MutexLock lock(classMutex());
            // Marked at once, so denseCloud() on this frame returns null without trying the file
            // again.
            unreadableDenseCloud_ = standIn;
        }
    }
    if (products & ModelChanged) {
        if (const std::shared_ptr<MeshModel> mesh = other.model()) {
            setModel(mesh->copy());
        } else if (other.isUnreadable(ModelChanged)) {
            const std::shared_ptr<MeshModel> source = other.peekModel();
            const std::shared_ptr<MeshModel> standIn = MeshModel::create();
            standIn->setPath(source->path());
            standIn->setProjectFolder(source->projectFolder());
            standIn->setLoaded(false);
            standIn->setModified(false, 0);
            setModel(standIn);
            MutexLock lock(classMutex());
            // Set after setModel, since isUnreadable() and model() compare this mark with the
            // product in the slot.
            unreadableModel_ = standIn;
        }
    }
}
