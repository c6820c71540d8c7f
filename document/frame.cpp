#include "document/frame.h"

#include "document/camera.h"
#include "document/dense_cloud.h"
#include "document/depth_maps.h"
#include "document/frame_base.h"
#include "document/marker.h"
#include "document/mesh_model.h"
#include "document/point_cloud.h"
#include "document/scalebar.h"

namespace {

// The per-frame constructors are reserved to the frame.
struct MakeSharedFrame : Frame {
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

sigslot::signal<Frame*, int> Frame::modified;

void Frame::setModified(bool modified, int flags) {
    modified_.store(modified, std::memory_order_release);
    if (modified && flags != 0)
        Frame::modified.emit(this, flags);
}

std::shared_ptr<PointCloud> Frame::pointCloud() const {
    MutexLock lock(classMutex());
    return pointCloud_;
}

void Frame::setPointCloud(const std::shared_ptr<PointCloud>& cloud) {
    if (cloud && cloud->frame())
        return;
    std::shared_ptr<PointCloud> old;
    {
        MutexLock lock(classMutex());
        old = pointCloud_;
        pointCloud_ = cloud;
    }
    if (old && old != cloud)
        old->setFrame(std::weak_ptr<Frame>());
    if (cloud)
        cloud->setFrame(weak_from_this());
    setModified(true, PointCloudChanged);
}

namespace {

// The shared algorithm of the product setters; true when the product was replaced.
template <class Product>
bool replaceProduct(Frame& frame, std::shared_ptr<Product>& slot, const std::shared_ptr<Product>& product) {
    if (product && product->frame())
        return false;
    std::shared_ptr<Product> old;
    {
        MutexLock lock(Frame::classMutex());
        if (product == slot)
            return false;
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
std::shared_ptr<Product> loadedProduct(const std::shared_ptr<Product>& slot) {
    std::shared_ptr<Product> product;
    {
        MutexLock lock(Frame::classMutex());
        product = slot;
    }
    if (product && !product->isLoaded())
        product->load(nullptr);
    return product;
}

}  // namespace

std::shared_ptr<DepthMaps> Frame::depthMaps() const {
    MutexLock lock(classMutex());
    return depthMaps_;
}

std::shared_ptr<DenseCloud> Frame::denseCloud() const {
    return loadedProduct(denseCloud_);
}

std::shared_ptr<MeshModel> Frame::model() const {
    return loadedProduct(model_);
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

Mutex& Frame::classMutex() {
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

template <class T>
std::shared_ptr<T> Frame::insert(KeyedList<T>& list, const std::shared_ptr<T>& item) {
    {
        MutexLock lock(classMutex());
        if (!list.insert(item))
            return nullptr;
    }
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
