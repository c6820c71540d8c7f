/*
 * Hands a surface solver one oriented, coloured point at a time, taken from a dense cloud, an
 * octree read node by node, or a list built from tie points. For the first two, a walker descends
 * to the wanted level past branches outside the region, and each record goes from source to chunk
 * to cube coordinates. List entries are already in chunk coordinates and take only the last step.
 * setTransform supplies the region, cube mapping and limits, so it has to come before the reading;
 * reset starts another pass. Position in the pass is the walker's node plus index_, or index_
 * alone for a list.
 */
#include "processing/mesh/poisson_point_stream.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "document/frame.h"
#include "document/records/camera.h"
#include "document/tie_points/point_cloud.h"
#include "foundation/progress.h"
#include "processing/mesh/region_overlap.h"

// Without a callback the reports are dropped, so callers need no test of their own.
void ProgressPoisson::progress(double percent) {
    if (callback_)
        callback_->progress(percent);
}

// Turns an axis-aligned source box into an oriented box in chunk coordinates. One scale factor
// serves all three sides, so M is taken to be a rotation, a uniform scale and a shift.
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
    // The result has one entry per point with bit 0 of its flags set, in the order of the point
    // records. Its normal is the normalised sum of unit vectors towards the aligned cameras that
    // see the track, so near and far cameras weigh the same.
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
    // Positions go in before the cameras are visited, because each viewing direction is measured
    // from them. Points whose track has no record are left out here and below.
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
                // A camera that coincides with the point gives no direction, and dividing by its
                // distance would spoil the whole sum.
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
        // With no aligned camera, or with directions that cancel out, the entry keeps its initial
        // normal but is still listed.
        if (length >= 1e-20)
            for (int i = 0; i < 3; ++i)
                entry.normal[i] = static_cast<float>(n[i] / length);
        list.push_back(entry);
    }
    return list;
}

}  // namespace

// Only the cloud's address is kept, so the cloud must outlive the stream. The limits start
// inverted, which rejects every finite point until setTransform gives real ones.
PoissonPointStream::PoissonPointStream(const DenseCloud& cloud, int32_t level)
    : cloud_(&cloud), level_(level), low_{kLargest, kLargest, kLargest}, high_{kLowest, kLowest, kLowest} {
    setSourceTransform(cloud.transform());
    restartWalker();
}

PoissonPointStream::PoissonPointStream(DenseOctreeSource& octree, int32_t level)
    : octree_(&octree), level_(level), low_{kLargest, kLargest, kLargest}, high_{kLowest, kLowest, kLowest} {
    setSourceTransform(octree.octree().transform);
    restartWalker();
}

// Splits the source transform once for all points: positions use the scaled rotation and the
// shift, normals the plain rotation so that their length does not change with the scale. The shift
// is divided by the homogeneous term: 6 with a term of 2 gives 3.
void PoissonPointStream::setSourceTransform(const matrix4d& M) {
    sourceMatrix_ = M;
    rotation_ = rotationWithoutScale(sourceMatrix_);
    const double s = matrixScale(sourceMatrix_);
    for (int i = 0; i < 9; ++i)
        scaledRotation_[i] = s * rotation_[i];
    const double w = sourceMatrix_(3, 3);
    translation_ = {sourceMatrix_(0, 3) / w, sourceMatrix_(1, 3) / w, sourceMatrix_(2, 3) / w};
}

PoissonPointStream::PoissonPointStream(const PointCloud& cloud) : PoissonPointStream(sparseList(cloud)) {}

PoissonPointStream::PoissonPointStream(std::vector<SparsePoint> points)
    : low_{kLargest, kLargest, kLargest}, high_{kLowest, kLowest, kLowest}, sparse_(std::move(points)) {}

// Dense sources start again from the first node. A list keeps its place, so a caller that has
// already read from it must call reset itself.
void PoissonPointStream::setTransform(const Region& region, const vector3f& origin, const matrix3f& rotation,
                                      float scale, const vector3f& low, const vector3f& high) {
    region_ = region;
    origin_ = origin;
    cubeRotation_ = rotation;
    scale_ = scale;
    low_ = low;
    high_ = high;
    // Nodes were sought against the old region.
    if (cloud_ || octree_)
        reset();
}

// An empty table lets every class through. Any other is brought to 256 entries, so a class byte
// can index it directly; with a table of 3 entries, class 5 falls on the added zeros and is
// dropped.
void PoissonPointStream::setClassTable(const std::vector<uint8_t>& table) {
    classTable_ = table;
    if (!classTable_.empty())
        classTable_.resize(256, 0);
}

void PoissonPointStream::reset() {
    index_ = 0;
    if (cloud_ || octree_)
        restartWalker();
}

void PoissonPointStream::restartWalker() {
    if (cloud_)
        walker_ = std::make_unique<DenseCloudIterator>(*cloud_);
    else
        octreeWalker_ = std::make_unique<DenseOctreeCursor>(octree_->octree());
    // Drops the previous node's points, then leaves the walker on the first node worth reading, or
    // past the end.
    nodePoints_ = NodePoints();
    seekNode();
}

bool PoissonPointStream::walkerValid() const {
    return cloud_ ? walker_->valid() : octreeWalker_->isValid();
}

int32_t PoissonPointStream::walkerLevel() const {
    return cloud_ ? walker_->level() : octreeWalker_->level();
}

const box3d& PoissonPointStream::walkerBox() const {
    return cloud_ ? walker_->box() : octreeWalker_->box();
}

// The skip request has to be set before the step, since it is the step that chooses between the
// children and the next branch.
void PoissonPointStream::skipAndStep(bool skip) {
    if (cloud_) {
        if (skip)
            walker_->skipChildren();
        walker_->next();
    } else {
        if (skip)
            octreeWalker_->skipChildren = true;
        octreeWalker_->next();
    }
}

// Stops at the first node, the current one included, that is at the wanted level and overlaps the
// region. Deeper nodes and those outside the region are passed over with their whole branch.
void PoissonPointStream::seekNode() {
    while (walkerValid()) {
        bool skip = true;
        if (walkerLevel() > level_) {
        } else if (!regionsOverlap(boxToRegion(walkerBox(), sourceMatrix_), region_)) {
        } else if (walkerLevel() == level_) {
            // A node that cannot be read stays current but holds no points, so nextDensePoint
            // passes over it and the stream goes on.
            if (octree_ && !octree_->readNode(octreeWalker_->node(), nodePoints_))
                nodePoints_ = NodePoints();
            return;
        } else {
            // A coarser node that overlaps is only a way down to the wanted level, so its children
            // must be visited.
            skip = false;
        }
        skipAndStep(skip);
    }
}

bool PoissonPointStream::acceptPoint(const float p[3], const float n[3], const unsigned char c[3],
                                     float point[3], float normal[3], unsigned char colour[3]) const {
    // The origin comes off before turning and scaling: unturned, with origin 10 and scale 0.25, a
    // coordinate of 12 becomes 0.5.
    const float d[3] = {p[0] - origin_.x, p[1] - origin_.y, p[2] - origin_.z};
    float q[3];
    for (int i = 0; i < 3; ++i)
        q[i] =
            scale_ * (cubeRotation_(i, 0) * d[0] + cubeRotation_(i, 1) * d[1] + cubeRotation_(i, 2) * d[2]);
    // Both limits are inclusive. The outputs are written only after this test, so a rejected point
    // leaves them untouched.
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

bool PoissonPointStream::streamPoint(const vector3d& local, uint8_t classByte, const int8_t n[3],
                                     const unsigned char c[3], float point[3], float normal[3],
                                     unsigned char colour[3]) const {
    // Removed points and unwanted classes go first, before the cost of the two transforms.
    if (classByte & kDenseRemovedBit)
        return false;
    if (!classTable_.empty() && !classTable_[classByte & kDenseClassMask])
        return false;
    vector3d chunk;
    transformVector3(scaledRotation_, local, false, chunk);
    // The sum is formed in double and narrowed to float only once the shift is in.
    const float p[3] = {static_cast<float>(chunk.x + translation_.x),
                        static_cast<float>(chunk.y + translation_.y),
                        static_cast<float>(chunk.z + translation_.z)};
    vector3d m;
    // Normal components are stored as signed bytes with 127 standing for 1, so -127 becomes -1.
    // They are not normalised again.
    transformVector3(rotation_, vector3d{n[0] / 127.0, n[1] / 127.0, n[2] / 127.0}, false, m);
    const float nf[3] = {static_cast<float>(m.x), static_cast<float>(m.y), static_cast<float>(m.z)};
    return acceptPoint(p, nf, c, point, normal, colour);
}

bool PoissonPointStream::nextDensePoint(float point[3], float normal[3], unsigned char colour[3]) {
    while (walkerValid()) {
        if (cloud_) {
            const DensePoint* points = walker_->points();
            const uint64_t count = walker_->pointCount();
            while (index_ < count) {
                // The index moves on before the point is tested, so the next call resumes after
                // this point whether it was returned or rejected.
                const uint64_t i = index_++;
                const DensePoint& dp = points[i];
                const int8_t n[3] = {dp.nx, dp.ny, dp.nz};
                const unsigned char c[3] = {dp.red, dp.green, dp.blue};
                if (streamPoint(walker_->point(i), dp.classByte, n, c, point, normal, colour))
                    return true;
            }
        } else {
            const NodePoints& np = nodePoints_;
            // A record whose planes disagree in length is read no further than its shortest plane.
            const uint64_t count = std::min(
                {np.positions.size() / 3, np.normals.size() / 3, np.colours.size() / 3, np.classes.size()});
            while (index_ < count) {
                const uint64_t i = index_++;
                vector3d local;
                // Positions are stored in cells from the node's minimum: minimum 10, cell size 0.5
                // and position 6 give 13.
                for (int a = 0; a < 3; ++a)
                    local[a] = np.minimum[a] + np.positions[3 * i + a] * np.cellSize[a];
                if (streamPoint(local, np.classes[i], &np.normals[3 * i], &np.colours[3 * i], point, normal,
                                colour))
                    return true;
            }
        }
        // The node is at the wanted level, so its children are too deep to matter. The index
        // returns to 0 because it counts within a node.
        skipAndStep(true);
        seekNode();
        index_ = 0;
    }
    return false;
}

bool PoissonPointStream::nextPoint(float point[3], float normal[3], unsigned char colour[3]) {
    if (cloud_ || octree_)
        return nextDensePoint(point, normal, colour);
    // Loops past entries outside the limits, so false means the list is used up, not that one
    // point was rejected.
    while (index_ < sparse_.size()) {
        const SparsePoint& s = sparse_[index_++];
        if (acceptPoint(s.position, s.normal, s.colour, point, normal, colour))
            return true;
    }
    return false;
}
