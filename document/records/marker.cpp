/*
 * Keeps a marker in two layers: a chunk-wide record with label, metadata, selection and reference,
 * and a per-frame marker that maps camera keys to image positions and asks the record for its key,
 * label and chunk. Each layer has one mutex shared by all its objects; signals and calls into
 * cameras or frames run outside it. Parents are held by weak pointers, so a lookup of the frame or
 * chunk can come back null and is checked before use.
 */
#include "document/records/marker.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/marker_position.h"
#include "document/records/sensor.h"
#include "foundation/number_format.h"
#include "numerics/geometry/triangulation.h"

sigslot::signal<MarkerBase*> MarkerBase::selChanged;
sigslot::signal<MarkerBase*> MarkerBase::modified;

std::string nextMarkerLabel(const std::vector<std::string>& labels) {
    static const std::string prefix = "point ";
    // Starting at 0 makes an empty list give "point 1" and lets negative numbers have no effect.
    // The labels "point 3", "point 12" and "Point 40" give "point 13", since the prefix match is
    // case-sensitive.
    int64_t largest = 0;
    for (const std::string& label : labels)
        if (label.compare(0, prefix.size(), prefix) == 0)
            largest = std::max<int64_t>(largest, parseCInt(label.c_str() + prefix.size()));
    return prefix + std::to_string(largest + 1);
}

// ---- MarkerBase ----

MarkerBase::MarkerBase(const std::shared_ptr<FrameBase>& frameBase, int32_t key)
    : meta_(std::make_shared<MetaData>()), key_(key), parent_(frameBase) {}

// A function-local static is built on first use, so the lock also works during static
// initialisation.
Mutex& MarkerBase::classMutex() {
    static Mutex mutex;
    return mutex;
}

std::string MarkerBase::label() const {
    MutexLock lock(classMutex());
    return label_;
}

void MarkerBase::setLabel(const std::string& label) {
    {
        MutexLock lock(classMutex());
        label_ = label;
    }
    // Emitted after the lock is released, because a slot that calls label() takes the same mutex.
    emitModified();
}

void MarkerBase::setSelected(bool selected) {
    // The exchange stores the value and tests the old one in a single atomic step, so two threads
    // setting the same value cause one signal, not two.
    if (selected_.exchange(selected) == selected)
        return;
    if (!signalsBlocked_)
        selChanged(this);
}

std::shared_ptr<MetaData> MarkerBase::meta() const {
    MutexLock lock(classMutex());
    return meta_;
}

void MarkerBase::setMeta(const std::shared_ptr<MetaData>& meta) {
    MutexLock lock(classMutex());
    meta_ = meta;
}

void MarkerBase::emitModified() {
    if (!signalsBlocked_)
        modified(this);
}

std::shared_ptr<FrameBase> MarkerBase::frameBase() const {
    return parent_.lock();
}

std::shared_ptr<Chunk> MarkerBase::chunk() const {
    const auto owner = frameBase();
    return owner ? owner->chunk() : nullptr;
}

// Returns the previous state, so nested callers can put back what they found instead of unblocking
// too early.
bool MarkerBase::blockSignals(bool block) {
    return signalsBlocked_.exchange(block);
}

void MarkerBase::copyFrom(const MarkerBase& other) {
    // Both records share one class mutex, so the other's values are fetched through its locking
    // getters before the lock is taken here; calling them inside the block would take the mutex
    // twice.
    const std::string label = other.label();
    const auto meta = other.meta();
    {
        MutexLock lock(classMutex());
        label_ = label;
        meta_ = meta ? meta->clone() : nullptr;
    }
    // Written directly rather than through setSelected, which would emit selChanged.
    selected_ = other.selected();
    reference = other.reference;
}

// ---- Marker ----

Marker::Marker(const std::shared_ptr<Frame>& frame, const std::shared_ptr<MarkerBase>& base)
    : base_(base), parent_(frame) {}

Mutex& Marker::classMutex() {
    static Mutex mutex;
    return mutex;
}

int32_t Marker::key() const {
    return base_->key();
}

std::string Marker::label() const {
    return base_->label();
}

std::shared_ptr<Chunk> Marker::chunk() const {
    return base_->chunk();
}

bool Marker::hasProjectionByKey(int32_t cameraKey) const {
    MutexLock lock(classMutex());
    return projections_.count(cameraKey) != 0;
}

bool Marker::hasProjection(const Camera& camera) const {
    return hasProjectionByKey(camera.key());
}

MarkerProjection Marker::projectionByKey(int32_t cameraKey) const {
    MutexLock lock(classMutex());
    const auto it = projections_.find(cameraKey);
    // Returned by value while the lock is held, so later changes to the map don't reach the
    // caller.
    return it == projections_.end() ? MarkerProjection() : it->second;
}

MarkerProjection Marker::projection(const Camera& camera) const {
    return projectionByKey(camera.key());
}

void Marker::setProjectionByKey(int32_t cameraKey, const MarkerProjection& projection) {
    MutexLock lock(classMutex());
    // Inserts or replaces, which keeps one projection per camera key.
    projections_[cameraKey] = projection;
}

void Marker::setProjection(const Camera& camera, const MarkerProjection& projection) {
    setProjectionByKey(camera.key(), projection);
}

void Marker::removeProjectionByKey(int32_t cameraKey) {
    MutexLock lock(classMutex());
    projections_.erase(cameraKey);
}

void Marker::removeProjection(const Camera& camera) {
    removeProjectionByKey(camera.key());
}

void Marker::removeProjections(const std::set<int32_t>& cameraKeys) {
    // One lock spans the whole set, so no other thread sees only part of the keys removed; keys
    // without a projection are ignored.
    MutexLock lock(classMutex());
    for (const int32_t key : cameraKeys)
        projections_.erase(key);
}

std::set<int32_t> Marker::cameraKeys() const {
    MutexLock lock(classMutex());
    std::set<int32_t> keys;
    for (const auto& entry : projections_)
        keys.insert(entry.first);
    return keys;
}

bool Marker::triangulate(vector3d& point) const {
    const auto owner = frame();
    if (!owner)
        return false;
    // Works on a copy of the map so that the camera and calibration calls below run without the
    // class lock.
    std::map<int32_t, MarkerProjection> projections;
    {
        MutexLock lock(classMutex());
        projections = projections_;
    }
    std::vector<double> cameras, rays;
    int count = 0;
    for (const auto& entry : projections) {
        const auto camera = owner->camera(entry.first);
        if (!camera || !camera->base()->aligned() || !camera->base()->hasSensor())
            continue;
        const CameraBase& base = *camera->base();
        const std::array<double, 12> P = base.inverseTransform();
        const vector3d ray = base.calibration().unproject(entry.second.x, entry.second.y);
        // The two arrays run in parallel, 12 matrix numbers and 3 ray numbers for each counted
        // camera. A skipped camera must add to neither, or later rays would pair with the wrong
        // matrix.
        cameras.insert(cameras.end(), P.begin(), P.end());
        rays.insert(rays.end(), {ray.x, ray.y, ray.z});
        ++count;
    }
    if (count < 2)
        return false;
    double X[4];
    triangulatePoint(X, count, cameras.data(), rays.data());
    // Rays that meet only at infinity leave w at rounding level against the direction part;
    // dividing by it would give a huge, meaningless point.
    const double direction = std::sqrt(X[0] * X[0] + X[1] * X[1] + X[2] * X[2]);
    // Written as a negated "greater than" so that NaN and an all-zero X are rejected too. With a
    // direction length of 1, w = 1e-13 is refused, while w = 1e-3 passes and gives a point 1000
    // units away.
    if (!(std::fabs(X[3]) > 1e-12 * direction))
        return false;
    const vector3d result(X[0] / X[3], X[1] / X[3], X[2] / X[3]);
    if (!std::isfinite(result.x) || !std::isfinite(result.y) || !std::isfinite(result.z))
        return false;
    point = result;
    return true;
}

vector4d Marker::estimatedPosition() const {
    vector4d position{};
    const auto owner = chunk();
    if (owner)
        estimateMarkerPosition(owner, std::const_pointer_cast<Marker>(shared_from_this()), position);
    // The estimate's return value can be ignored, since a failed estimate leaves the zero vector
    // set above.
    return position;
}

// Five aligned cameras in one station group and two ungrouped ones make 3 viewpoints. Cameras in
// groups of other types count singly.
std::size_t Marker::viewpointCount(const Frame& frame) const {
    std::size_t singles = 0;
    std::set<int32_t> stations;
    for (const auto& camera : frame.camerasByKeys(cameraKeys())) {
        if (!camera->base()->aligned())
            continue;
        const auto group = camera->group();
        if (group && group->type() == CameraGroup::Station)
            stations.insert(group->key());
        else
            ++singles;
    }
    return singles + stations.size();
}

bool Marker::isLocatable() const {
    const auto owner = frame();
    if (!owner)
        return false;
    // The reference is enough by itself, even with no projections. If the chunk is gone or the
    // reference doesn't qualify, the viewpoints decide.
    if (const auto c = chunk()) {
        const ChunkTransform& transform = c->frameBase()->transform();
        if (transform.translationSet && transform.rotationSet && transform.scaleSet &&
            base_->reference.locationSet && base_->reference.enabled)
            return true;
    }
    return viewpointCount(*owner) > 1;
}

bool Marker::hasSingleViewpoint() const {
    const auto owner = frame();
    return owner && viewpointCount(*owner) == 1;
}
