/*
 * Turns the zero pixels of camera masks into a selection tree stored on the dense cloud.
 * applyToFrame works in two phases that share one flag byte per point record: usable cameras are
 * taken one after another and may raise flags but not lower them, then encodeSelection walks the
 * octree from its root and writes the raised flags as bytes. Projection happens in isMasked, which
 * carries a point from cloud to camera space and asks onMaskedPixel about two positions. Leaves
 * that are partly flagged go through encodeLeafTrie, which relies on Morton order to write its
 * masks in one pass. Flagging must finish before encoding starts, because the tree is built once
 * from the union over the cameras.
 */
#include "tasks/task_select_masked_points.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>

#include "camera/calibration.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/stored_images.h"
#include "document/products/dense_cloud.h"
#include "document/products/dense_cloud_selection.h"
#include "document/records/camera.h"
#include "foundation/image.h"
#include "foundation/progress.h"
#include "numerics/matrix.h"
#include "tasks/task_params.h"

namespace {

// Everything the point test needs of one camera.
struct MaskView {
    // Not owned: the decoded image in applyToFrame has to outlive the view.
    const image<unsigned char>* mask;
    Calibration calibration;
    // Mean of fx and fy, used to turn softness from pixels into a length.
    double focal;
    matrix4d cloudToCamera;
    float softness;
};

// Whether a projected pixel lies on a masked-out pixel; the bounds hold x = W (and y = H) but the
// truncated column and row must still fall inside the image.
bool onMaskedPixel(const image<unsigned char>& mask, const ImagePoint& pixel) {
    const double W = double(mask.width), H = double(mask.height);
    // Written as a negated conjunction so that a NaN coordinate, which fails every comparison, is
    // rejected before the casts below.
    if (!(pixel.u >= 0 && pixel.u <= W && pixel.v >= 0 && pixel.v <= H))
        return false;
    // Truncation picks the pixel that contains the position: u = 39.9 gives column 39, while u =
    // 40 on a 40 pixel wide mask gives column 40 and is turned away below.
    const auto column = static_cast<std::uint64_t>(pixel.u);
    const auto row = static_cast<std::uint64_t>(pixel.v);
    if (column >= mask.width || row >= mask.height)
        return false;
    // Samples of a pixel lie side by side, so the column is scaled by the channel count; the first
    // channel alone decides.
    return mask.row(row)[column * std::uint64_t(mask.channels)] == 0;
}

double squaredLength(const vector3d& v) {
    return v.x * v.x + v.y * v.y + v.z * v.z;
}

// Tests the point itself and a copy shifted against its normal, and needs both to hit masked
// pixels. With f = 40, depth 10 and softness 4 the shift is 4 * 10 / 40 = 1 unit, which is 4
// pixels at that depth for a normal lying across the view.
bool isMasked(const MaskView& view, const vector3d& P, const DensePoint& point) {
    const matrix4d& M = view.cloudToCamera;
    const double w = M(3, 0) * P.x + M(3, 1) * P.y + M(3, 2) * P.z + M(3, 3);
    vector3d p;
    for (int r = 0; r < 3; ++r)
        p[r] = (M(r, 0) * P.x + M(r, 1) * P.y + M(r, 2) * P.z + M(r, 3)) / w;
    // Normals are stored as small integers in which 127 stands for a component of 1.
    const float unit = 1.0f / 127;
    const float nb[3] = {float(point.nx) * unit, float(point.ny) * unit, float(point.nz) * unit};
    // A normal is a direction, so it takes the upper 3x3 part without the translation or the
    // division by w.
    vector3d n;
    for (int r = 0; r < 3; ++r)
        n[r] = M(r, 0) * nb[0] + M(r, 1) * nb[1] + M(r, 2) * nb[2];
    const bool frame = view.calibration.type == Calibration::Frame;
    // Frame cameras measure distance along the optical axis; the other types use the straight
    // distance from the camera centre.
    const double d = frame ? p.z : std::sqrt(squaredLength(p));
    const double s = double(view.softness) * d / view.focal;
    const vector3d q = p - s * n;
    if (frame) {
        // Lengths are compared squared, so the factor 2^-46 rejects positions closer to the camera
        // centre than 2^-23 of |P|. The z test drops points behind a frame camera, and q needs its
        // own check because the shift can carry it across the camera plane.
        const double limit = std::ldexp(squaredLength(P), -46);
        if (p.z <= 0 || q.z <= 0 || squaredLength(p) < limit || squaredLength(q) < limit)
            return false;
    }
    return onMaskedPixel(*view.mask, view.calibration.project(p)) &&
           onMaskedPixel(*view.mask, view.calibration.project(q));
}

// Flags the points of every node that the camera sees on masked pixels. Each point belongs to one
// node, so the nodes are tested in parallel without sharing a flag; the result does not depend on
// the thread count.
void flagMaskedPoints(const DenseCloud& cloud, const std::vector<DenseCloudIterator>& nodes,
                      const MaskView& view, std::vector<std::uint8_t>& flags) {
    const std::int64_t count = std::int64_t(nodes.size());
#pragma omp parallel for schedule(dynamic, 16)
    // Nodes can hold different numbers of points, so threads fetch them in batches of 16 as they
    // become free.
    for (std::int64_t k = 0; k < count; ++k) {
        const DenseCloudIterator& it = nodes[std::size_t(k)];
        const DenseNode& node = cloud.nodes()[std::size_t(it.node())];
        const DensePoint* points = it.points();
        // The flag is read first, so a point already selected through an earlier camera skips the
        // projection.
        for (std::uint64_t i = 0; i < it.pointCount(); ++i)
            if (!flags[node.first + i] && isMasked(view, it.point(i), points[i]))
                flags[node.first + i] = 1;
    }
}

// Cell of Morton code `code` with its lowest `level` digits dropped.
std::uint32_t cellOf(std::uint32_t code, int level) {
    return level >= 8 ? 0 : code >> (3 * level);
}

// Interleaves the three byte coordinates into 24 bits, eight octal digits with the coarsest first;
// within a digit x is bit 0, y bit 1 and z bit 2. For example (3, 4, 5) gives the octal code 615.
// Dropping low digits therefore yields the enclosing cell, and a cell covers one contiguous range
// of codes.
std::uint32_t mortonCode(const DensePoint& point) {
    std::uint32_t code = 0;
    for (int level = 7; level >= 0; --level) {
        const std::uint32_t digit =
            ((point.x >> level) & 1) | (((point.y >> level) & 1) << 1) | (((point.z >> level) & 1) << 2);
        code = (code << 3) | digit;
    }
    return code;
}

std::uint32_t digitOf(std::uint32_t code, int level) {
    return (code >> (3 * level)) & 7;
}

// A partly selected leaf: the flagged entries as the coarsest Morton cells that contain no
// unflagged entry, written as a trie of child masks sharing the prefix of the previous cell.
void encodeLeafTrie(const DenseCloud& cloud, const DenseNode& node, std::vector<std::uint8_t>& tree,
                    const std::vector<std::uint8_t>& flags) {
    struct Entry {
        std::uint32_t code;
        std::uint64_t index;
        bool flagged;
    };
    std::vector<Entry> entries;
    for (std::uint64_t i = node.first; i < node.first + node.count; ++i) {
        const DensePoint& point = cloud.points()[i];
        if (!point.removed())
            entries.push_back({mortonCode(point), i, flags[i] != 0});
    }
    const auto less = [](const Entry& a, const Entry& b) {
        return a.code != b.code ? a.code < b.code : a.index < b.index;
    };
    // Sorting is skipped when the codes already ascend. The index breaks ties because std::sort
    // does not preserve the order of equal elements, so both routes leave equal codes in record
    // order.
    if (!std::is_sorted(entries.begin(), entries.end(),
                        [](const Entry& a, const Entry& b) { return a.code < b.code; }))
        std::sort(entries.begin(), entries.end(), less);

    // Q is the nearest unflagged code before the current entry and R the nearest one after its
    // run. Since cells are contiguous code ranges, checking these two neighbours is enough to know
    // whether a larger cell would reach an unflagged entry on either side.
    bool haveQ = false, haveLast = false;
    std::uint32_t Q = 0, lastCell = 0;
    int lastLevel = 0;
    std::size_t bytePosition[8] = {};  // the mask byte written for each level of the current path
    bool haveR = false;
    std::uint32_t R = 0;
    std::size_t runEnd = 0;  // first entry after the current run of flagged entries
    for (std::size_t e = 0; e < entries.size(); ++e) {
        if (!entries[e].flagged) {
            haveQ = true;
            Q = entries[e].code;
            continue;
        }
        if (e >= runEnd) {
            runEnd = e;
            while (runEnd < entries.size() && entries[runEnd].flagged)
                ++runEnd;
            haveR = runEnd < entries.size();
            R = haveR ? entries[runEnd].code : 0;
        }
        const std::uint32_t B = entries[e].code;
        // Grows the cell while its parent contains neither Q nor R. With flagged code 0 and
        // unflagged code 1 the parent is shared at once, so l stays 0. The limit of 7 is the top
        // octant; a leaf selected as a whole is handled by the caller.
        int l = 0;
        while (l < 7) {
            const int next = l + 1;
            if ((haveQ && cellOf(Q, next) == cellOf(B, next)) ||
                (haveR && cellOf(R, next) == cellOf(B, next)))
                break;
            l = next;
        }
        if (haveLast && l <= lastLevel && cellOf(B, lastLevel) == lastCell)
            continue;   // inside the cell appended last
        int start = 7;  // first level that needs a new byte
        if (haveLast) {
            int level = 7;
            // Finds the coarsest digit where B leaves the previous path. The shift realigns
            // lastCell to 24 bits. The byte at that level exists already and gains a bit: after
            // code 0, the corner (255, 255, 255) differs at level 7 and turns 0x01 into 0x81.
            // Ascending codes guarantee that the new branch belongs after the bytes already
            // written.
            while (level > 0 && digitOf(B, level) == digitOf(lastCell << (3 * lastLevel), level))
                --level;
            tree[bytePosition[level]] |= std::uint8_t(1u << digitOf(B, level));
            start = level - 1;
        }
        for (int level = start; level >= l; --level) {
            bytePosition[level] = tree.size();
            tree.push_back(std::uint8_t(1u << digitOf(B, level)));
        }
        // A zero mask ends the path and marks the cell as wholly selected.
        tree.push_back(0);
        haveLast = true;
        lastCell = cellOf(B, l);
        lastLevel = l;
    }
}

}  // namespace

TaskSelectMaskedPoints::~TaskSelectMaskedPoints() = default;

bool TaskSelectMaskedPoints::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    if (!chunk)
        return false;
    const std::shared_ptr<Frame> frame = chunk->frame();
    return frame && frame->denseCloud();
}

bool TaskSelectMaskedPoints::applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    if (!frame)
        return false;
    const std::shared_ptr<DenseCloud> cloud = frame->denseCloud();
    if (!cloud) {
        std::cout << "no dense cloud" << std::endl;
        return false;
    }
    const std::vector<std::shared_ptr<Camera>> chosen = frame->camerasByKeys(cameras);
    if (progress)
        progress->status("Selecting points...");
    // Bytes rather than vector<bool>, whose packed bits would make parallel writes to neighbouring
    // points collide.
    std::vector<std::uint8_t> flags(cloud->points().size(), 0);

    // The cloud's own scale is left out: its rotation and translation alone reach chunk space.
    const matrix4d& C = cloud->transform();
    matrix4d cloudToChunk;
    for (int c = 0; c < 3; ++c) {
        const double length = std::sqrt(C(0, c) * C(0, c) + C(1, c) * C(1, c) + C(2, c) * C(2, c));
        for (int r = 0; r < 3; ++r)
            cloudToChunk(r, c) = C(r, c) / length;
    }
    for (int r = 0; r < 3; ++r)
        cloudToChunk(r, 3) = C(r, 3) / C(3, 3);
    // The rest of the bottom row is not assigned here, so this relies on a default matrix4d
    // holding zeros.
    cloudToChunk(3, 3) = 1;

    // Iterator positions are collected once, giving the parallel loop something to index and
    // letting all cameras reuse the same walk.
    std::vector<DenseCloudIterator> nodes;
    for (DenseCloudIterator it(*cloud); it.valid(); it.next())
        nodes.push_back(it);

    const std::size_t c = chosen.size();
    for (std::size_t i = 0; i < c; ++i) {
        if (progress)
            progress->progress(100.0 * double(i) / double(c));
        const std::shared_ptr<Camera>& camera = chosen[i];
        if (!camera || !camera->base() || !camera->base()->aligned() || !camera->photo() || !camera->mask())
            continue;
        const CameraBase& base = *camera->base();
        const std::unique_ptr<image<unsigned char>> mask(camera->mask()->decodeImage());
        if (!mask)
            continue;
        MaskView view{mask.get(), base.calibration(), 0, {}, softness};
        view.focal = (view.calibration.fx + view.calibration.fy) / 2;
        // Read right to left: cloud to chunk, then chunk to camera through the inverse of the
        // camera's transform.
        view.cloudToCamera = multiplyMatrix4x4(invertMatrix4x4(base.transform()), cloudToChunk);
        flagMaskedPoints(*cloud, nodes, view, flags);
    }

    auto selection = std::make_shared<DenseCloudSelection>();
    selection->assign(*cloud);
    // Node 0 is the root, which does not exist in a cloud without nodes.
    if (!cloud->nodes().empty())
        encodeSelection(*cloud, 0, selection->tree, flags);
    cloud->setSelection(selection->tree.empty() ? nullptr : selection);
    if (progress)
        progress->progress(100);
    return true;
}

bool TaskSelectMaskedPoints::encodeSelection(const DenseCloud& cloud, std::int32_t node,
                                             std::vector<std::uint8_t>& tree,
                                             const std::vector<std::uint8_t>& flags) {
    const DenseNode& n = cloud.nodes()[std::size_t(node)];
    if (!n.isLeaf()) {
        // The node's byte must precede those of its children, so its place is reserved now. It is
        // kept as an index because the recursion may reallocate the vector.
        const std::size_t at = tree.size();
        tree.push_back(0);
        std::uint8_t mask = 0;
        bool allWhole = true;
        for (int j = 0; j < 8; ++j) {
            if (n.children[j] < 0)
                continue;
            const std::size_t before = tree.size();
            if (encodeSelection(cloud, n.children[j], tree, flags)) {
                mask = std::uint8_t(mask | (1u << j));
                // One appended byte means a wholly selected child, since a partial one writes at
                // least a mask and something below it. Child slots that do not exist are skipped
                // and do not prevent the collapse.
                allWhole = allWhole && tree.size() == before + 1;
            } else {
                allWhole = false;
            }
        }
        if (mask == 0) {
            tree.resize(at);
            return false;
        }
        // Two wholly selected leaves under a root first give three bytes, which shrink to a single
        // 0; if just leaf 0 is selected, the result stays 0x01, 0.
        if (allWhole) {
            tree.resize(at + 1);
            tree[at] = 0;
        } else {
            tree[at] = mask;
        }
        return true;
    }

    std::uint64_t live = 0, flagged = 0;
    for (std::uint64_t i = n.first; i < n.first + n.count; ++i) {
        if (cloud.points()[i].removed())
            continue;
        ++live;
        flagged += flags[i] != 0;
    }
    // Must come before the comparison with live: in a leaf whose points are all removed both
    // counts are 0, and it would otherwise pass as wholly selected.
    if (flagged == 0)
        return false;
    if (flagged == live) {
        tree.push_back(0);
        return true;
    }
    encodeLeafTrie(cloud, n, tree, flags);
    return true;
}

const std::vector<TaskParamRow>& TaskSelectMaskedPoints::paramRows() const {
    using T = TaskSelectMaskedPoints;
    // Static because the caller receives a reference; the rows are built on the first call.
    static const TaskParamRows rows = {
        param("softness", &T::softness).range(0, 10).stored("main/dense_select_softness"),
        param("cameras", &T::cameras),
    };
    return rows;
}
