// A chunk placed on the globe for tests: internal metres east-north-up at a geodetic point of
// WGS 84, the chunk's system geographic, its transform complete.
#pragma once

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/records/chunk_transform.h"

// Sets the chunk's transform and system; the matrix from internal to geocentric coordinates.
inline matrix4d placeOnGlobe(Chunk& chunk, double longitude, double latitude, double height) {
    const CoordinateSystem wgs84 = CoordinateSystem::fromString("EPSG::4326");
    const vector3d origin = wgs84.unproject(vector3d(longitude, latitude, height));
    const matrix4d enu = wgs84.localFrame(origin);
    matrix4d F;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            F(r, c) = enu(c, r);  // the transposed rotation: ENU axes into geocentric
    F(0, 3) = origin.x, F(1, 3) = origin.y, F(2, 3) = origin.z, F(3, 3) = 1;
    ChunkTransform t;
    t.setMatrix(F);
    chunk.setTransform(t);
    chunk.setCrs(wgs84);
    return F;
}
