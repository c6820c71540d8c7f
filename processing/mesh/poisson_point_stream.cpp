#include "processing/mesh/poisson_point_stream.h"

#include <cmath>
#include <limits>
#include <set>

#include "document/frame.h"
#include "document/records/camera.h"
#include "document/tie_points/point_cloud.h"
#include "foundation/progress.h"
#include "processing/mesh/region_overlap.h"

void ProgressPoisson::progress(double percent) {
    if (callback_)
        callback_->progress(percent);
}

Region boxToRegion(const box3d& box, const matrix4d& M) {
    Region r;
    const vector3d centre = 0.5 * (box.min + box.max);
    r.center = transformPointProjective(M, centre);
    r.size = matrixScale(M) * (box.max - box.min);
    r.rotation = rotationWithoutScale(M);
    return r;
}

namespace {

constexpr float kLowest = std::numeric_limits<float>::lowest();
constexpr float kLargest = std::numeric_limits<float>::max();

// Per-track work entries of the sparse constructor.
std::vector<PoissonPointStream::SparsePoint> sparseList(const PointCloud& cloud) {
    std::vector<PoissonPointStream::SparsePoint> list;
    const auto tracks = cloud.tracks();
    const auto points = cloud.points();
    if (!tracks || !points)
        return list;
    const size_t trackCount = tracks->records().size();
    std::vector<PoissonPointStream::SparsePoint> entries(trackCount);
    std::vector<vector3d> normals(trackCount, vector3d{0, 0, 0});
    for (size_t t = 0; t < trackCount; ++t) {
        const PointCloudTrack& track = tracks->records()[t];
        entries[t].colour[0] = track.red;
        entries[t].colour[1] = track.green;
        entries[t].colour[2] = track.blue;
    }
    for (const PointCloudPoint& p : points->records())
        if (p.track < trackCount) {
            entries[p.track].position[0] = p.x;
            entries[p.track].position[1] = p.y;
            entries[p.track].position[2] = p.z;
        }
    if (const auto frame = cloud.frame()) {
        for (const auto& camera : frame->camerasByKeys(cloud.cameraKeys())) {
            if (!camera || !camera->base() || !camera->base()->aligned())
                continue;
            const vector3d c = camera->base()->center();
            const auto projections = cloud.projections(camera);
            if (!projections)
                continue;
            for (const PointCloudProjection& pr : projections->records()) {
                if (pr.track >= trackCount)
                    continue;
                const float* p = entries[pr.track].position;
                const vector3d d{c.x - p[0], c.y - p[1], c.z - p[2]};
                const double length = std::sqrt(dot(d, d));
                if (length >= 1e-20)
                    normals[pr.track] = normals[pr.track] + (1 / length) * d;
            }
        }
    }
    for (const PointCloudPoint& p : points->records()) {
        if (!(p.flags & 1) || p.track >= trackCount)
            continue;
        PoissonPointStream::SparsePoint entry = entries[p.track];
        const vector3d& n = normals[p.track];
        const double length = std::sqrt(dot(n, n));
        if (length >= 1e-20)
            for (int i = 0; i < 3; ++i)
                entry.normal[i] = static_cast<float>(n[i] / length);
        list.push_back(entry);
    }
    return list;
}

}  // namespace

PoissonPointStream::PoissonPointStream(const DenseCloud& cloud, int32_t level)
    : cloud_(&cloud), level_(level), low_{kLargest, kLargest, kLargest}, high_{kLowest, kLowest, kLowest} {
    sourceMatrix_ = cloud.transform();
    rotation_ = rotationWithoutScale(sourceMatrix_);
    const double s = matrixScale(sourceMatrix_);
    for (int i = 0; i < 9; ++i)
        scaledRotation_[i] = s * rotation_[i];
    const double w = sourceMatrix_(3, 3);
    translation_ = {sourceMatrix_(0, 3) / w, sourceMatrix_(1, 3) / w, sourceMatrix_(2, 3) / w};
    walker_ = std::make_unique<DenseCloudIterator>(cloud);
    seekNode();
}

PoissonPointStream::PoissonPointStream(const PointCloud& cloud) : PoissonPointStream(sparseList(cloud)) {}

PoissonPointStream::PoissonPointStream(std::vector<SparsePoint> points)
    : low_{kLargest, kLargest, kLargest}, high_{kLowest, kLowest, kLowest}, sparse_(std::move(points)) {}

void PoissonPointStream::setTransform(const Region& region, const vector3f& origin, const matrix3f& rotation,
                                      float scale, const vector3f& low, const vector3f& high) {
    region_ = region;
    origin_ = origin;
    cubeRotation_ = rotation;
    scale_ = scale;
    low_ = low;
    high_ = high;
    // Nodes were sought against the old region.
    if (cloud_)
        reset();
}

void PoissonPointStream::setClassTable(const std::vector<uint8_t>& table) {
    classTable_ = table;
    if (!classTable_.empty())
        classTable_.resize(256, 0);
}

void PoissonPointStream::reset() {
    index_ = 0;
    if (cloud_) {
        walker_ = std::make_unique<DenseCloudIterator>(*cloud_);
        seekNode();
    }
}

void PoissonPointStream::seekNode() {
    while (walker_->valid()) {
        if (walker_->level() > level_) {
            walker_->skipChildren();
        } else if (!regionsOverlap(boxToRegion(walker_->box(), sourceMatrix_), region_)) {
            walker_->skipChildren();
        } else if (walker_->level() == level_) {
            return;
        }
        walker_->next();
    }
}

bool PoissonPointStream::acceptPoint(const float p[3], const float n[3], const unsigned char c[3],
                                     float point[3], float normal[3], unsigned char colour[3]) const {
    const float d[3] = {p[0] - origin_.x, p[1] - origin_.y, p[2] - origin_.z};
    float q[3];
    for (int i = 0; i < 3; ++i)
        q[i] =
            scale_ * (cubeRotation_(i, 0) * d[0] + cubeRotation_(i, 1) * d[1] + cubeRotation_(i, 2) * d[2]);
    for (int i = 0; i < 3; ++i)
        if (q[i] < low_[i] || q[i] > high_[i])
            return false;
    for (int i = 0; i < 3; ++i) {
        point[i] = q[i];
        normal[i] = cubeRotation_(i, 0) * n[0] + cubeRotation_(i, 1) * n[1] + cubeRotation_(i, 2) * n[2];
        colour[i] = c[i];
    }
    return true;
}

bool PoissonPointStream::nextDensePoint(float point[3], float normal[3], unsigned char colour[3]) {
    while (walker_->valid()) {
        const DensePoint* points = walker_->points();
        const uint64_t count = walker_->pointCount();
        while (index_ < count) {
            const uint64_t i = index_++;
            const DensePoint& dp = points[i];
            if (dp.removed())
                continue;
            if (!classTable_.empty() && !classTable_[dp.classByte & kDenseClassMask])
                continue;
            const vector3d local = walker_->point(i);
            vector3d chunk;
            transformVector3(scaledRotation_, local, false, chunk);
            const float p[3] = {static_cast<float>(chunk.x + translation_.x),
                                static_cast<float>(chunk.y + translation_.y),
                                static_cast<float>(chunk.z + translation_.z)};
            vector3d n;
            transformVector3(rotation_, vector3d{dp.nx / 127.0, dp.ny / 127.0, dp.nz / 127.0}, false, n);
            const float nf[3] = {static_cast<float>(n.x), static_cast<float>(n.y), static_cast<float>(n.z)};
            const unsigned char c[3] = {dp.red, dp.green, dp.blue};
            if (acceptPoint(p, nf, c, point, normal, colour))
                return true;
        }
        walker_->skipChildren();
        walker_->next();
        seekNode();
        index_ = 0;
    }
    return false;
}

bool PoissonPointStream::nextPoint(float point[3], float normal[3], unsigned char colour[3]) {
    if (cloud_)
        return nextDensePoint(point, normal, colour);
    while (index_ < sparse_.size()) {
        const SparsePoint& s = sparse_[index_++];
        if (acceptPoint(s.position, s.normal, s.colour, point, normal, colour))
            return true;
    }
    return false;
}
