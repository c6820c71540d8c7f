#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "document/products/dense_cloud.h"
#include "document/products/oc3_file.h"
#include "numerics/matrix.h"
#include "processing/poisson/poisson_interfaces.h"

class PointCloud;
class ProgressCallback;

// The solver's progress sink over a caller's callback (which may be null). A cancel thrown by the
// callback passes through.
class ProgressPoisson : public PoissonProgressInterface {
public:
    explicit ProgressPoisson(ProgressCallback* callback) : callback_(callback) {}
    void progress(double percent) override;

private:
    ProgressCallback* callback_;
};

// The region of an axis-aligned box (minimum and maximum corners) mapped by M: centre M·centre with
// homogeneous division, sizes scaled by matrixScale(M), axes rotationWithoutScale(M).
Region boxToRegion(const box3d& box, const matrix4d& M);

// An out-of-core dense octree as the point stream reads it: the node index (nodes, root box,
// transform to chunk coordinates), walked in memory, and the points of one node read on demand.
class DenseOctreeSource {
public:
    virtual ~DenseOctreeSource() = default;
    virtual const DenseOctree& octree() const = 0;
    // Fills the node's points, origin and step; false when they cannot be read.
    virtual bool readNode(int32_t node, NodePoints& points) = 0;
};

// The source over an opened octree file, which must outlive it.
class DenseOctreeFileSource : public DenseOctreeSource {
public:
    explicit DenseOctreeFileSource(DenseOctree& octree) : octree_(octree) {}
    const DenseOctree& octree() const override { return octree_; }
    bool readNode(int32_t node, NodePoints& points) override { return octree_.readNode(node, points); }

private:
    DenseOctree& octree_;
};

// The points the Poisson solver reads: those of one octree level of a dense cloud, or of a list of
// tie points, inside the reconstruction region and of the wanted classes, in the solver's unit-cube
// coordinates. The dense source is a cloud in memory or an out-of-core octree, whose nodes are read
// one at a time. Nodes whose box lies outside the region are skipped with their whole subtree (an
// octree node is then never read). Every point is rejected until setTransform has been called.
// Reads the source without changing it; one thread at a time.
class PoissonPointStream : public PoissonPointStreamInterface {
public:
    // A tie point of the sparse list: chunk position, unit normal (zero when no aligned camera
    // sees it) and colour.
    struct SparsePoint {
        float position[3] = {0, 0, 0};
        float normal[3] = {0, 0, 0};
        unsigned char colour[3] = {0, 0, 0};
    };

    // The points of the cloud's nodes at `level` (the root is 0), mapped to chunk coordinates by
    // the cloud's transform. The cloud must outlive the stream and stay unchanged.
    PoissonPointStream(const DenseCloud& cloud, int32_t level);
    // The points of the octree's nodes at `level`, mapped by the octree's transform; a node whose
    // points cannot be read gives none. The source must outlive the stream.
    PoissonPointStream(DenseOctreeSource& octree, int32_t level);
    // The valid tie points of the cloud, in point order, each with its track's colour and the mean
    // direction towards the aligned cameras that see it. Missing tracks or points: no points.
    explicit PoissonPointStream(const PointCloud& cloud);
    // A prepared list of tie points.
    explicit PoissonPointStream(std::vector<SparsePoint> points);

    // The cube mapping: a chunk point p becomes q = scale·rotation·(p - origin), computed row by
    // row in single precision, and passes when low <= q <= high on every axis (bounds included).
    void setTransform(const Region& region, const vector3f& origin, const matrix3f& rotation, float scale,
                      const vector3f& low, const vector3f& high);
    // 256 flags, one per class number; an empty table lets every class through.
    void setClassTable(const std::vector<uint8_t>& table);

    const std::vector<SparsePoint>& sparsePoints() const { return sparse_; }

    void reset() override;
    bool nextPoint(float point[3], float normal[3], unsigned char colour[3]) override;

private:
    void setSourceTransform(const matrix4d& M);
    // The dense walker, over the cloud or the octree.
    void restartWalker();
    bool walkerValid() const;
    int32_t walkerLevel() const;
    const box3d& walkerBox() const;
    void skipAndStep(bool skip);
    void seekNode();
    bool acceptPoint(const float p[3], const float n[3], const unsigned char c[3], float point[3],
                     float normal[3], unsigned char colour[3]) const;
    // The transformed point of the current node that passes the class table, if it is accepted.
    bool streamPoint(const vector3d& local, uint8_t classByte, const int8_t n[3], const unsigned char c[3],
                     float point[3], float normal[3], unsigned char colour[3]) const;
    bool nextDensePoint(float point[3], float normal[3], unsigned char colour[3]);

    const DenseCloud* cloud_ = nullptr;
    std::unique_ptr<DenseCloudIterator> walker_;
    DenseOctreeSource* octree_ = nullptr;
    std::unique_ptr<DenseOctreeCursor> octreeWalker_;
    NodePoints nodePoints_;
    int32_t level_ = 0;
    uint64_t index_ = 0;
    matrix4d sourceMatrix_;
    matrix3d rotation_;        // R_s
    matrix3d scaledRotation_;  // s·R_s
    vector3d translation_;

    std::vector<uint8_t> classTable_;
    Region region_{};
    vector3f origin_{};
    matrix3f cubeRotation_{};
    float scale_ = 0;
    vector3f low_;
    vector3f high_;

    std::vector<SparsePoint> sparse_;
};
