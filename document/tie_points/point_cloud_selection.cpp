// Selecting tie points with the view's shape tools, inverting, clearing and counting.
#include <cmath>
#include <map>

#include "document/chunk.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"

namespace {

// Both bits are required, so a stray Selected bit on an invalid point is never counted.
const uint32_t kValidSelected = PointCloud::Valid | PointCloud::Selected;

// A missing part counts as zero.
uint64_t countSelected(const PointCloud::Points* part) {
    uint64_t count = 0;
    if (part)
        for (const PointCloud::Point& point : part->records())
            count += (point.flags & kValidSelected) == kValidSelected ? 1 : 0;
    return count;
}

// bit must be Selected or 0; the other flags of the point are kept.
void setSelectedBit(PointCloud::Point& point, uint32_t bit) {
    point.flags = (point.flags & ~uint32_t(PointCloud::Selected)) | bit;
}

// The window position under M of a point, or of a group point at its group's centre: (M0·p̃,
// M1·p̃) / M3·p̃. The sign of the divisor is not looked at, so points behind the eye land at
// their mirrored position.
void toWindow(const matrix4d& M, const PointCloud::Point& point, const vector3d* centre, double& wx,
              double& wy) {
    // Widened before the centre is added, so that the sum is not rounded to float.
    double x = point.x, y = point.y, z = point.z;
    if (centre) {
        x += centre->x;
        y += centre->y;
        z += centre->z;
    }
    // A zero divisor gives infinities or NaN. The shape tests reject these because their
    // comparisons then fail.
    const double w = M(3, 0) * x + M(3, 1) * y + M(3, 2) * z + M(3, 3);
    wx = (M(0, 0) * x + M(0, 1) * y + M(0, 2) * z + M(0, 3)) / w;
    wy = (M(1, 0) * x + M(1, 1) * y + M(1, 2) * z + M(1, 3)) / w;
}

}  // namespace

// Covers invalid points and groups without a centre too, which the shape tools pass over, so the
// count can be set to zero without recounting.
void PointCloud::clearSelection() {
    const auto clear = [](const std::shared_ptr<Points>& part) {
        if (part)
            for (Point& point : part->records())
                point.flags &= ~uint32_t(Selected);
    };
    clear(pointsRef());
    for (int32_t id : groupIds())
        clear(groupPointsRef(id));
    selectedCount_ = 0;
    emitSelChanged();
}

uint64_t PointCloud::countSelectedPoints() const {
    uint64_t count = countSelected(points().get());
    for (int32_t id : groupIds())
        count += countSelected(groupPoints(id).get());
    return count;
}

// Needed after flags have changed: selectedCount_ is a cached number that does not follow them by
// itself. The signal goes out even when the count stays the same.
void PointCloud::updateSelection() {
    selectedCount_ = static_cast<int64_t>(countSelectedPoints());
    emitSelChanged();
}

void PointCloud::invertSelection() {
    const auto invert = [](const std::shared_ptr<Points>& part) {
        if (!part)
            return;
        // Valid points toggle; invalid ones can only lose the bit, so inverting never selects a
        // removed point.
        for (Point& point : part->records())
            point.flags =
                (point.flags & Valid) ? point.flags ^ uint32_t(Selected) : point.flags & ~uint32_t(Selected);
    };
    invert(pointsRef());
    for (int32_t id : groupIds())
        invert(groupPointsRef(id));
    updateSelection();
}

// Hands the chunk out through owner, which keeps it alive while its cameras are used. On false, M
// has not been set.
bool PointCloud::windowTransform(const ViewProjection& view, matrix4d& M,
                                 std::shared_ptr<Chunk>& owner) const {
    owner = chunk();
    if (!owner)
        return false;
    // The chunk's transform applies first and the view's window matrix second; the order of the
    // factors matters.
    M = multiplyMatrix4x4(view.windowMatrix(), owner->frameBase()->transform().matrix());
    return true;
}

// Calls mark for valid points only, with a null centre for the main list and the group's centre
// for group points. This is what keeps invalid points out of every shape selection.
template <class Mark>
void PointCloud::forEachShapePoint(const std::shared_ptr<Chunk>& owner, Mark mark) {
    if (const auto part = pointsRef())
        for (Point& point : part->records())
            if (point.flags & Valid)
                mark(point, nullptr);
    const std::set<int32_t> ids = groupIds();
    if (ids.empty())
        return;
    // A group's points are offsets from the centre of an aligned camera of the group; the last
    // such camera in the chunk's order gives it.
    std::map<int32_t, vector3d> centres;
    for (const auto& camera : owner->frameBase()->cameras()) {
        const auto group = camera->group();
        if (camera->aligned() && group)
            centres[group->key()] = camera->center();
    }
    for (int32_t id : ids) {
        const auto centre = centres.find(id);
        const auto part = groupPointsRef(id);
        // A group without an aligned camera cannot be placed in the window, so its points keep
        // their flags.
        if (centre == centres.end() || !part)
            continue;
        for (Point& point : part->records())
            if (point.flags & Valid)
                mark(point, &centre->second);
    }
}

// Changes flags only: clearing beforehand and counting afterwards are up to the caller. extent is
// a signed width and height for a rectangle, and a vector as long as the radius for a circle.
void PointCloud::selectInShape(const ViewProjection& view, const WindowPoint& origin,
                               const WindowPoint& extent, bool isCircle, bool add) {
    matrix4d M;
    std::shared_ptr<Chunk> owner;
    if (!windowTransform(view, M, owner))
        return;
    WindowPoint o = origin, e = extent;
    // Makes the extent positive whichever way the corners were dragged: from (60, 60) to (40, 40)
    // the extent (-20, -20) becomes origin (40, 40) with extent (20, 20). Otherwise the half-open
    // test below would find nothing.
    if (!isCircle) {
        if (e.x < 0) {
            o.x += e.x;
            e.x = -e.x;
        }
        if (e.y < 0) {
            o.y += e.y;
            e.y = -e.y;
        }
    }
    const double r2 = e.x * e.x + e.y * e.y;
    const uint32_t bit = add ? uint32_t(Selected) : 0u;
    forEachShapePoint(owner, [&](Point& point, const vector3d* centre) {
        double wx, wy;
        toWindow(M, point, centre, wx, wy);
        const double dx = wx - o.x, dy = wy - o.y;
        // The strict upper bounds leave out the circle's rim and the right and top edges; a shape
        // of zero size contains nothing.
        const bool inside = isCircle ? dx * dx + dy * dy < r2 : dx >= 0 && dx < e.x && dy >= 0 && dy < e.y;
        if (inside)
            setSelectedBit(point, bit);
    });
}

// Mode 0 replaces the selection, -1 subtracts, any other value adds. Mode 0 emits twice, for the
// clear and for the new count. Without a chunk no point is marked, but the count is still
// refreshed.
void PointCloud::selectRectangle(const ViewProjection& view, const WindowPoint& corner1,
                                 const WindowPoint& corner2, int mode) {
    if (mode == 0)
        clearSelection();
    selectInShape(view, corner1, {corner2.x - corner1.x, corner2.y - corner1.y}, false, mode != -1);
    updateSelection();
}

void PointCloud::selectCircle(const ViewProjection& view, const WindowPoint& centre, double radius,
                              int mode) {
    if (mode == 0)
        clearSelection();
    selectInShape(view, centre, {radius, 0}, true, mode != -1);
    updateSelection();
}

// Unlike the rectangle and circle, this returns without a recount or signal of its own when the
// mask or the chunk is missing; in mode 0 the clear has happened by then.
void PointCloud::selectFreeform(const ViewProjection& view, const image<unsigned char>* mask, int mode) {
    if (mode == 0)
        clearSelection();
    matrix4d M;
    std::shared_ptr<Chunk> owner;
    if (!mask || !windowTransform(view, M, owner))
        return;
    const uint32_t bit = mode == -1 ? 0u : uint32_t(Selected);
    const double width = static_cast<double>(mask->width), height = static_cast<double>(mask->height);
    forEachShapePoint(owner, [&](Point& point, const vector3d* centre) {
        double wx, wy;
        toWindow(M, point, centre, wx, wy);
        // The comparisons also keep NaN and out-of-range values away from the conversions.
        if (!(wx >= 0 && wy >= 0 && wx < width && wy < height))
            return;
        // Truncation picks the pixel: window position (3.5, 1.5) falls in column 3 of row 1.
        const uint64_t ix = static_cast<uint64_t>(wx), iy = static_cast<uint64_t>(wy);
        // Samples of a pixel lie side by side, so the column is scaled by the channel count. Only
        // the first channel decides.
        if (mask->row(iy)[ix * static_cast<uint64_t>(mask->channels)] != 0)
            setSelectedBit(point, bit);
    });
    selectedCount_ = static_cast<int64_t>(countSelectedPoints());
    emitSelChanged();
}
