/*
 * Joins several dense point octrees that share one root box into a single file. A caller opens a
 * target, may set the coordinate system and transform, then joins; the output goes to a temporary
 * file beside the target, which takes the target's place only after a complete write. The join
 * first merges the node trees into one index, then writes the nodes, collecting each one's points
 * from the inputs by octant path, and puts the index last. The index, the output stream and the
 * temporary's name are shared by these steps.
 */
#include "network/jobs/dense_cloud_joiner.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "document/images/file_transaction.h"
#include "foundation/progress.h"

namespace network::jobs {

namespace {

void appendPoints(NodePoints& to, const NodePoints& from) {
    to.positions.insert(to.positions.end(), from.positions.begin(), from.positions.end());
    to.normals.insert(to.normals.end(), from.normals.begin(), from.normals.end());
    to.colours.insert(to.colours.end(), from.colours.begin(), from.colours.end());
    to.classes.insert(to.classes.end(), from.classes.begin(), from.classes.end());
}

// The file's bytes on the disk before a transaction may rename it over its target.
bool syncFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    // The close comes first in the condition so that the descriptor is released even when the sync
    // failed.
    return ::close(fd) == 0 && synced;
}

// Each bit of the octant picks a half along one axis: set raises the minimum to the centre, clear
// lowers the maximum. In a box from 0 to 8, octant 5 (binary 101) gives 4 to 8 on axes 0 and 2,
// and 0 to 4 on axis 1.
box3d childBox(const box3d& box, int octant) {
    box3d child = box;
    for (int axis = 0; axis < 3; ++axis) {
        const double centre = (box.min[axis] + box.max[axis]) / 2;
        ((octant >> axis) & 1 ? child.min[axis] : child.max[axis]) = centre;
    }
    return child;
}

}  // namespace

DenseCloudJoiner::DenseCloudJoiner() = default;

DenseCloudJoiner::~DenseCloudJoiner() {
    discardTemporary();
}

// A non-empty temporary name means this object still owns the file and must remove it. Calling
// this twice is harmless, since the name is cleared.
void DenseCloudJoiner::discardTemporary() {
    if (out_.is_open())
        out_.close();
    if (!temporary_.empty())
        utf8::remove(temporary_);
    temporary_.clear();
}

// Drops any earlier unfinished output first. On failure no stream stays open, so a following join
// returns false.
bool DenseCloudJoiner::open(const std::string& path) {
    discardTemporary();
    target_ = path;
    if (const std::string outside = FileTransaction::confinementFault(path); !outside.empty()) {
        FileTransaction::noteFault(outside);
        return false;
    }
    // Tagged as the transaction's own, so that a node killed during the join leaves no file
    // that the project's next open would not remove.
    const int fd = utf8::createTemporaryBeside(path, temporary_, FileTransaction::temporaryTag());
    if (fd < 0)
        return false;
    ::close(fd);
    out_.open(temporary_.c_str(), std::ios::binary | std::ios::trunc);
    if (!out_) {
        discardTemporary();
        return false;
    }
    return true;
}

// Call this before the join, which writes the index at its end.
void DenseCloudJoiner::setCoordinateSystem(const CoordinateSystem& crs) {
    index_.crs = crs;
}

void DenseCloudJoiner::setTransform(const matrix4d& matrix) {
    index_.transform = matrix;
}

bool DenseCloudJoiner::join(const std::vector<std::shared_ptr<DenseOctree>>& octrees,
                            ProgressCallback* progress) {
    inputs_.clear();
    for (const std::shared_ptr<DenseOctree>& octree : octrees)
        if (octree)
            inputs_.push_back(octree);
    if (inputs_.empty() || !out_.is_open())
        return false;
    const DenseOctree& first = *inputs_.front();
    index_.origin = first.origin;
    index_.rootExtent = first.rootExtent;
    index_.storedDepth = first.storedDepth;
    for (const std::shared_ptr<DenseOctree>& input : inputs_) {
        // Nodes are joined by path, which only means the same cell under one root box.
        if (!(input->origin == first.origin) || !(input->rootExtent == first.rootExtent))
            return false;
        index_.storedDepth = std::max(index_.storedDepth, input->storedDepth);
    }
    // The merged tree starts with a bare root, so there is a node 0 to merge into even when every
    // input is empty.
    index_.nodes.assign(1, DenseOctreeNode());
    for (const std::shared_ptr<DenseOctree>& input : inputs_)
        if (!input->nodes.empty())
            mergeTree(0, *input, 0);
    const bool ok = writeAll(progress);
    for (const std::shared_ptr<DenseOctree>& input : inputs_)
        input->close();
    // Closing flushes the buffered bytes, so a late write error shows in the stream state only
    // after this call.
    out_.close();
    if (!ok || !out_) {
        discardTemporary();
        return false;
    }
    if (FileTransaction::isOpen()) {
        // The transaction replaces the target at its commit, or removes the file.
        if (!syncFile(temporary_) || FileTransaction::checkFault(FileTransaction::Step::Written, target_) !=
                                         FileTransaction::Fault::None) {
            discardTemporary();
            return false;
        }
        FileTransaction::stage(temporary_, target_);
    } else if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        discardTemporary();
        return false;
    }
    // The file has been handed over; with the name left in place, the destructor would try to
    // remove it.
    temporary_.clear();
    return true;
}

bool DenseCloudJoiner::writeAll(ProgressCallback* progress) {
    const std::size_t n = index_.nodes.size();
    index_.offsets.assign(n, 0);
    index_.sizes.assign(n, 0);
    if (!writeOc3Header(out_))
        return false;
    // Starts empty and grows with each point, so the final bounds enclose the points themselves
    // rather than their cells.
    bounds_ = box3d::empty();
    const box3d root{index_.origin, index_.origin + index_.rootExtent};
    // The loop below writes only the children of visited nodes, so the root, which has no parent,
    // is written here and counted as the first.
    if (!writeNode(0, std::string(), root))
        return false;
    std::size_t written = 1;
    for (DenseOctreeCursor cursor(index_); cursor.isValid(); cursor.next()) {
        const DenseOctreeNode& node = index_.nodes[static_cast<std::size_t>(cursor.node())];
        const std::string path = cursor.path();
        for (int j = 0; j < 8; ++j) {
            const std::int32_t child = node.children[j];
            if (child < 0)
                continue;
            if (!writeNode(child, path + static_cast<char>(j), childBox(cursor.box(), j)))
                return false;
            ++written;
            if (progress)
                progress->progress(static_cast<double>(written) * 100.0 / static_cast<double>(n));
        }
    }
    index_.bounds = bounds_;
    // The index goes last because the offsets and sizes are known only once the nodes are written.
    return writeOc3Octree(index_, out_);
}

// Adds to the output tree each child the input has and the output lacks, then descends both in
// step. Only structure is merged here; points are read later. If one input has octants 1 and 3
// under a node and another has 3 and 6, the output has 1, 3 and 6, with 3 shared.
void DenseCloudJoiner::mergeTree(std::int32_t outNode, const DenseOctree& input, std::int32_t inNode) {
    for (int i = 0; i < 8; ++i) {
        const std::int32_t inChild = input.nodes[static_cast<std::size_t>(inNode)].children[i];
        if (inChild < 0)
            continue;
        std::int32_t outChild = index_.nodes[static_cast<std::size_t>(outNode)].children[i];
        if (outChild < 0) {
            outChild = static_cast<std::int32_t>(index_.nodes.size());
            DenseOctreeNode node;
            node.parent = outNode;
            index_.nodes.push_back(node);
            // Indexed afresh after the push, which may reallocate the vector and would invalidate
            // a reference taken before it.
            index_.nodes[static_cast<std::size_t>(outNode)].children[i] = outChild;
        }
        mergeTree(outChild, input, inChild);
    }
}

// Walks the path from the input's root and appends that node's points. An input without the node
// adds nothing and still succeeds; false means a failed read.
bool DenseCloudJoiner::gatherNode(NodePoints& buffers, DenseOctree& input, const std::string& path) {
    if (input.nodes.empty())
        return true;
    std::int32_t node = 0;
    for (const char octant : path) {
        // The mask yields the octant from a raw value 0 to 7 and equally from a digit character:
        // '5' is 0x35, and 0x35 & 7 is 5.
        node = input.nodes[static_cast<std::size_t>(node)].children[static_cast<unsigned char>(octant) & 7];
        if (node < 0)
            return true;
    }
    NodePoints points;
    if (!input.readNode(node, points))
        return false;
    appendPoints(buffers, points);
    return true;
}

bool DenseCloudJoiner::writeNode(std::int32_t nodeIndex, const std::string& path, const box3d& box) {
    const std::streamoff start = out_.tellp();
    if (start < 0)
        return false;
    index_.offsets[static_cast<std::size_t>(nodeIndex)] = static_cast<std::uint64_t>(start);
    NodePoints buffers;
    for (const std::shared_ptr<DenseOctree>& input : inputs_) {
        const bool ok = gatherNode(buffers, *input, path);
        // Closed before the result is tested, so a failed read also leaves the input closed.
        input->close();
        if (!ok)
            return false;
    }
    // Stored positions count in 1/256 of the node's box, from its minimum corner. For a box from
    // 100 to 612 on one axis the step is 2, so a stored 10 lies at 120.
    const vector3d cell = (1.0 / 256) * (box.max - box.min);
    const std::size_t count = buffers.positions.size() / 3;
    for (std::size_t p = 0; p < count; ++p) {
        const vector3d point{box.min.x + buffers.positions[3 * p] * cell.x,
                             box.min.y + buffers.positions[3 * p + 1] * cell.y,
                             box.min.z + buffers.positions[3 * p + 2] * cell.z};
        bounds_.min.x = std::min(bounds_.min.x, point.x);
        bounds_.min.y = std::min(bounds_.min.y, point.y);
        bounds_.min.z = std::min(bounds_.min.z, point.z);
        bounds_.max.x = std::max(bounds_.max.x, point.x);
        bounds_.max.y = std::max(bounds_.max.y, point.y);
        bounds_.max.z = std::max(bounds_.max.z, point.z);
    }
    if (!writeOc3Node(buffers.positions, buffers.normals, buffers.colours, buffers.classes, out_))
        return false;
    const std::streamoff end = out_.tellp();
    if (end < start)
        return false;
    // The size is the distance the stream moved, so it covers everything written for the node,
    // whatever its encoding.
    index_.sizes[static_cast<std::size_t>(nodeIndex)] = static_cast<std::uint32_t>(end - start);
    return true;
}

}  // namespace network::jobs
