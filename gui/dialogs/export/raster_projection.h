// The computations behind the raster export dialogs: the matrix that projects the model onto a
// plane, the pixel-size label of an output system, and the raster size of a region.
#pragma once

#include <cstdint>

#include "numerics/matrix.h"

class Chunk;
class CoordinateSystem;

namespace raster_projection {

// The plane values of the "Projection plane:" items.
enum Plane {
    CurrentView = 0,
    TopXY = 1,
    BottomXY = 2,
    FrontXZ = 3,
    BackXZ = 4,
    LeftYZ = 5,
    RightYZ = 6,
    Markers = 7
};

// East, north and up at the chunk's origin in world axes (geocentric for a georeferenced chunk);
// the world axes themselves otherwise.
struct LocalAxes {
    vector3d east{1, 0, 0};
    vector3d north{0, 1, 0};
    vector3d up{0, 0, 1};
};

// Whether the chunk transform has translation, rotation and scale all set.
bool isReferenced(const Chunk& chunk);
// Referenced, with a valid system that is not local.
bool isGeoreferenced(const Chunk& chunk);
LocalAxes localAxes(const Chunk& chunk);

// The rotation for planes 0 to 6: rows (X, 0), (Y, 0), (X × Y, 0), (0, 0, 0, 1) with the axis pair
// of the plane (for CurrentView the view's x and y), then, except for CurrentView, turned in the
// output plane by rotation degrees (0, 90, 180 or 270; any other value turns nothing).
matrix4d planeMatrix(int plane, int rotation, const LocalAxes& axes, const vector3d& viewX,
                     const vector3d& viewY);

// The plane through markers: x along h1 → h2 with origin h1 (horizontal) or y along v1 → v2 with
// origin v1 (vertical), the other axis the perpendicular part of the other pair. False, out
// untouched, when the two directions are parallel or one of them has no length (|X × Y| below
// kCollinear), since no plane follows from them.
constexpr double kCollinear = 1e-9;
bool markerPlaneMatrix(const vector3d& h1, const vector3d& h2, const vector3d& v1, const vector3d& v2,
                       bool horizontal, matrix4d& out);

// The untranslated text of the "Pixel size:" radio button: metres for a planar output; else by the
// authority of the system's unit (metre, foot, degree), plain "Pixel size:" for any other unit.
const char* pixelSizeLabel(bool geographicChoice, const CoordinateSystem& crs);

// Width and height of rect (min x, min y, max x, max y) at pixel size dx × dy, truncated toward
// zero. False for an empty rect, a pixel size that is not finite and positive, or a side of 2^64
// pixels or more.
bool totalSize(const double rect[4], double dx, double dy, uint64_t& width, uint64_t& height);

}  // namespace raster_projection
