// Potree 1.4 point export: one zip archive with "cloud.js" and one node file "data/<name>.bin" per
// octree node, the points sorted into an in-memory octree with a sampling grid per level and the
// node files written children before parents.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "document/products/points_files.h"
#include "numerics/matrix.h"

class ZipWriter;

namespace potree_export {

struct PotreePoint {
    vector3d position;  // output coordinates
    uint8_t colour[4] = {0, 0, 0, 255};
};

// The sparse sampling grid of a node: cell key to four point indices (-1 a free slot), open
// addressing with linear probing, so memory grows with the occupied cells.
class PotreeGrid {
public:
    // The slots of the cell, or null when the grid has no such cell.
    const std::array<int32_t, 4>* find(int32_t key) const;
    // The slots of the cell, created free when missing.
    std::array<int32_t, 4>& findOrCreate(int32_t key);
    size_t size() const { return used_; }

private:
    size_t slotOf(int32_t key) const;
    void grow();

    std::vector<int32_t> keys_;  // kFree marks an empty slot
    std::vector<std::array<int32_t, 4>> cells_;
    size_t used_ = 0;
    int shift_ = 58;  // 64 - log2 of the capacity
};

struct PotreeNode {
    int32_t level = 0;
    box3d box;
    std::string name;
    std::vector<PotreePoint> points;
    // Cell key ix + 128 iy + 16384 iz to up to four indices into points; -1 is a free slot.
    PotreeGrid grid;
    PotreeNode* parent = nullptr;
    std::unique_ptr<PotreeNode> children[8];
    bool written = false;
};

struct PotreeBuilder {
    std::vector<std::pair<std::string, uint64_t>> writtenNodes;
    uint32_t levels = 1;
    double rootSpacing = 0;
    double scale = 0;
    box3d cube;
    box3d tight = box3d::empty();
    std::unique_ptr<PotreeNode> root;
};

// The digit of octant i in a child's name: 4x + 2y + z of its upper-half bits.
char childDigit(int octant);
// The half of the node's box that octant i covers, split at the box's centre.
box3d octantBox(const box3d& box, int octant);
// Whether p lies in the box, minima included and maxima excluded except on the faces it shares
// with the cube, so the nodes of one level share no point.
bool inHalfOpenBox(const box3d& box, const box3d& cube, const vector3d& p);

// False, changing nothing, when the spacing is not a positive finite number or the box is not
// finite; an empty box gives the zero cube.
bool setupPotreeBuilder(PotreeBuilder& builder, const box3d& box, double spacing);
bool tryKeep(const PotreeBuilder& builder, PotreeNode& node, const PotreePoint& point);
// Offers the point to the ancestors of start (root first), then to start and below it.
void addPotreePoint(PotreeBuilder& builder, PotreeNode& start, const PotreePoint& point);
// Offers the point to start and its descendants only, creating children on the way.
void addBelow(const PotreeBuilder& builder, PotreeNode& start, const PotreePoint& point);
// The node file of a node: 16 bytes per point; widens tight by the written positions.
std::string nodeRecords(const PotreeBuilder& builder, const PotreeNode& node, box3d& tight);
bool writePotreeSubtree(PotreeBuilder& builder, PotreeNode& node, ZipWriter& archive);
std::string cloudJs(const PotreeBuilder& builder);
bool writePotreeCloudJs(PotreeBuilder& builder, ZipWriter& archive);

}  // namespace potree_export

// Capabilities 2 (binary). The dense export builds the level-L' subtrees (L' = levels - 2) in
// parallel, each from the points of its half-open box, and offers their points to the upper
// levels in subtree order on the calling thread, so the archive is the same at any thread count.
// False without a "dense_cloud/resolution" (dense) or a positive spacing (tie points), without
// points or tracks, when the archive cannot be created or written, or when closing it fails; a
// failed export after the archive was opened leaves it for the caller to remove.
class PointsWriterPotree : public PointsWriter {
public:
    PointsWriterPotree();
    int capabilities() const override { return 2; }
    bool writeFile(const DenseCloud& cloud, const std::string& path, ProgressCallback* progress) override;
    bool writePointCloud(const PointCloud& cloud, const std::string& path,
                         ProgressCallback* progress) override;
};
