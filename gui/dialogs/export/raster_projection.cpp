/*
 * Computes the matrices that take world points into an output plane, and the label and pixel
 * counts that go with them. The rows of a matrix are the plane's x, y and normal, so multiplying a
 * point by it yields its coordinates along those axes. localAxes supplies east, north and up,
 * planeMatrix picks and turns a pair of them, and markerPlaneMatrix derives its own pair from
 * marker positions and also moves the origin. The functions keep no state between calls.
 */
#include "gui/dialogs/export/raster_projection.h"

#include <cmath>
#include <string>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "exports/raster/mosaic_exporter.h"

namespace raster_projection {

namespace {

vector3d negated(const vector3d& v) {
    return {-v.x, -v.y, -v.z};
}

double length(const vector3d& v) {
    return std::sqrt(dot(v, v));
}

// A vector shorter than 1e-20 becomes the zero vector.
vector3d normalised(const vector3d& v) {
    // The zero vector avoids a division by zero and makes any later cross product zero, which
    // markerPlaneMatrix relies on to reject coinciding markers.
    const double n = length(v);
    if (n < 1e-20)
        return {0, 0, 0};
    return (1.0 / n) * v;
}

// Rows (x, 0), (y, 0), (z, 0), (0, 0, 0, 1).
matrix4d rowsMatrix(const vector3d& x, const vector3d& y, const vector3d& z) {
    matrix4d m;
    const vector3d* rows[3] = {&x, &y, &z};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m(r, c) = (*rows[r])[c];
    m(3, 3) = 1;
    return m;
}

// The identity with the upper-left 2 x 2 block turning the output plane by degrees.
matrix4d planeRotation(int degrees) {
    matrix4d r;
    for (int i = 0; i < 4; ++i)
        r(i, i) = 1;
    // Cosine and sine are exact integers here, so quarter turns add no rounding. At 90 degrees the
    // new x is the old y and the new y is the negated old x.
    int c = 1, s = 0;
    switch (degrees) {
        case 90:
            c = 0, s = 1;
            break;
        case 180:
            c = -1, s = 0;
            break;
        case 270:
            c = 0, s = -1;
            break;
        default:
            return r;
    }
    r(0, 0) = c, r(0, 1) = s;
    r(1, 0) = -s, r(1, 1) = c;
    return r;
}

}  // namespace

bool isReferenced(const Chunk& chunk) {
    // A chunk without a frame base has no transform to ask and counts as not referenced.
    const std::shared_ptr<FrameBase> base = chunk.frameBase();
    if (!base)
        return false;
    const ChunkTransform& t = base->transform();
    return t.translationSet && t.rotationSet && t.scaleSet;
}

bool isGeoreferenced(const Chunk& chunk) {
    const CoordinateSystem crs = chunk.crs();
    return isReferenced(chunk) && crs.isValid() && !crs.isLocal();
}

LocalAxes localAxes(const Chunk& chunk) {
    LocalAxes axes;
    // This guard also ensures that the frame base dereferenced below exists. Other chunks keep the
    // default world axes.
    if (!isGeoreferenced(chunk))
        return axes;
    const vector3d origin =
        transformPointProjective(chunk.frameBase()->transform().matrix(), vector3d{0, 0, 0});
    // The local frame is taken where the chunk's own origin lands in the world, and its first
    // three rows are east, north and up there.
    const matrix4d frame = chunk.crs().localFrame(origin);
    vector3d* rows[3] = {&axes.east, &axes.north, &axes.up};
    for (int r = 0; r < 3; ++r)
        *rows[r] = {frame(r, 0), frame(r, 1), frame(r, 2)};
    return axes;
}

matrix4d planeMatrix(int plane, int rotation, const LocalAxes& axes, const vector3d& viewX,
                     const vector3d& viewY) {
    // The top view's pair is the starting point, so each case changes just what differs, and a
    // plane value without a case keeps east and north.
    vector3d x = axes.east, y = axes.north;
    switch (plane) {
        case CurrentView:
            x = viewX, y = viewY;
            break;
        case TopXY:
            break;
        case BottomXY:
            y = negated(axes.north);
            break;
        case FrontXZ:
            y = axes.up;
            break;
        case BackXZ:
            x = negated(axes.east), y = axes.up;
            break;
        case LeftYZ:
            x = negated(axes.north), y = axes.up;
            break;
        case RightYZ:
            x = axes.north, y = axes.up;
            break;
        default:
            break;
    }
    // The third row follows from the pair, which keeps the axes right-handed: for BottomXY, east ×
    // −north gives −up.
    const matrix4d p = rowsMatrix(x, y, cross(x, y));
    if (plane == CurrentView)
        return p;
    // The turn stands on the left so that it acts on plane coordinates, after the projection.
    return multiplyMatrix4x4(planeRotation(rotation), p);
}

bool markerPlaneMatrix(const vector3d& h1, const vector3d& h2, const vector3d& v1, const vector3d& v2,
                       bool horizontal, matrix4d& out) {
    vector3d x = normalised(h2 - h1), y = normalised(v2 - v1);
    const vector3d normal = cross(x, y);
    // For unit directions this length is the sine of the angle between them. The negated
    // comparison also rejects NaN, which a plain less-than test would let through.
    if (!(length(normal) >= kCollinear))
        return false;
    const vector3d z = normalised(normal);
    vector3d origin = h1;
    if (horizontal) {
        // The primary axis stays as measured and the other is rebuilt at right angles to it. Both
        // factors are perpendicular unit vectors, so the result needs no normalising.
        y = cross(z, x);
    } else {
        x = cross(y, z);
        origin = v1;
    }
    matrix4d shift;
    for (int i = 0; i < 4; ++i)
        shift(i, i) = 1;
    shift(0, 3) = -origin.x, shift(1, 3) = -origin.y, shift(2, 3) = -origin.z;
    // The shift applies first and the rotation second, so the chosen first marker lands on (0, 0,
    // 0).
    out = multiplyMatrix4x4(rowsMatrix(x, y, z), shift);
    return true;
}

// Without the geographic choice crs is not looked at, so even a system in degrees gets the metre
// label.
const char* pixelSizeLabel(bool geographicChoice, const CoordinateSystem& crs) {
    if (!geographicChoice)
        return "Pixel size (m):";
    const std::string& unit = crs.unit.authority;
    if (unit == "EPSG::9001")
        return "Pixel size (m):";
    if (unit == "EPSG::9002")
        return "Pixel size (ft):";
    if (unit == "EPSG::9102" || unit == "EPSG::9122")
        return "Pixel size (deg):";
    return "Pixel size:";
}

bool totalSize(const double rect[4], double dx, double dy, uint64_t& width, uint64_t& height) {
    // Strict comparisons let a rectangle of zero width or height go on to the size computation.
    if (rect[0] > rect[2] || rect[1] > rect[3])
        return false;
    // A zero, negative or NaN pixel makes no count; an infinite one would pass as 0 pixels.
    if (!std::isfinite(dx) || !std::isfinite(dy))
        return false;
    return raster_export::rasterSize(rect, dx, dy, width, height);
}

}  // namespace raster_projection
