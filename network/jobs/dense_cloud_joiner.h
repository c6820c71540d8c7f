#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/products/oc3_file.h"
#include "foundation/utf8.h"
#include "numerics/matrix.h"

class ProgressCallback;

namespace network::jobs {

// Joins region octrees that share one root box into one octree point file without decoding
// their points: a node at a given octant path covers the same cell in every input, so the joined
// node is the inputs' nodes at that path one after another. Only one node of all inputs is in
// memory at a time, and each input's file is closed after each node read, so the open files do
// not grow with the number of regions.
//
// The output is written beside the target and renamed over it only when the join succeeds, so a
// failed join leaves an earlier file at the target intact. While a FileTransaction is open on the
// thread the joined file is staged there instead and replaces the target at the commit.
class DenseCloudJoiner {
public:
    DenseCloudJoiner();
    // Removes the temporary file of a join that did not succeed.
    ~DenseCloudJoiner();
    DenseCloudJoiner(const DenseCloudJoiner&) = delete;
    DenseCloudJoiner& operator=(const DenseCloudJoiner&) = delete;

    // Opens a new temporary file beside path for the output; false when none can be made there.
    bool open(const std::string& path);
    void setCoordinateSystem(const CoordinateSystem& crs);
    void setTransform(const matrix4d& matrix);
    // Joins the non-empty entries into the output and moves it to the path given to open. False,
    // leaving the target as it was, with no input, inputs of different root boxes, an input node
    // that cannot be read or a failed write.
    bool join(const std::vector<std::shared_ptr<DenseOctree>>& octrees, ProgressCallback* progress);

    // Adds the subtree below the input's node inNode to the output tree below outNode.
    void mergeTree(std::int32_t outNode, const DenseOctree& input, std::int32_t inNode);
    // Appends the points of the input's node at path (none when the input has no node there).
    bool gatherNode(NodePoints& buffers, DenseOctree& input, const std::string& path);
    // Writes the output node's record from every input's node at path and notes its position,
    // size and the points' bounds.
    bool writeNode(std::int32_t nodeIndex, const std::string& path, const box3d& box);

    const DenseOctree& index() const { return index_; }

private:
    bool writeAll(ProgressCallback* progress);
    void discardTemporary();

    utf8::ofstream out_;
    DenseOctree index_;
    box3d bounds_ = box3d::empty();
    std::vector<std::shared_ptr<DenseOctree>> inputs_;
    std::string target_;
    std::string temporary_;
};

}  // namespace network::jobs
