// Chunks for the raster export dialogs' tests: a model of known vertices placed on the ground of
// a geographic or projected system, or kept in local coordinates with markers. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <memory>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/workspace.h"
#include "numerics/matrix.h"

namespace raster_dialogs_test {

// A 3 x 2 grid of vertices over x 0 .. 40, y 0 .. 30 (chunk units) with some relief, and one face.
inline std::shared_ptr<MeshModel> gridModel() {
    auto model = MeshModel::create();
    Mesh& mesh = model->mesh();
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 3; ++i) {
            MeshVertex v;
            v.x = 20.0f * i;
            v.y = 30.0f * j;
            v.z = float(i + j);
            mesh.vertices.push_back(v);
        }
    MeshFace face;
    face.vertices[0] = 0, face.vertices[1] = 1, face.vertices[2] = 3;
    mesh.faces.push_back(face);
    return model;
}

// A chunk whose axes are east, north and up at longitude 9.5, latitude 45.2 of WGS 84 (its
// origin there), in the system given, with the grid model.
inline std::shared_ptr<Chunk> groundChunk(Workspace& workspace, const char* system) {
    const std::shared_ptr<Chunk> chunk = workspace.createChunk();
    if (chunk->frameCount() == 0)
        chunk->addFrame();
    const CoordinateSystem crs = CoordinateSystem::fromString(system);
    chunk->setCrs(crs);
    const CoordinateSystem wgs84 = CoordinateSystem::fromString("EPSG::4326");
    const vector3d origin = wgs84.unproject({9.5, 45.2, 200});
    const matrix4d enu = wgs84.localFrame(origin);
    ChunkTransform t;
    t.storedTranslation = origin;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            t.storedRotation(r, c) = enu(c, r);
    t.storedScale = 1;
    t.translationSet = t.rotationSet = t.scaleSet = true;
    chunk->setTransform(t);
    chunk->frame()->setModel(gridModel());
    return chunk;
}

// A chunk in local coordinates whose transform is the identity with all three parts set, with
// the grid model and markers at the given reference locations, labelled "A", "B", ...
inline std::shared_ptr<Chunk> markerChunk(Workspace& workspace, const std::vector<vector3d>& locations) {
    const std::shared_ptr<Chunk> chunk = workspace.createChunk();
    if (chunk->frameCount() == 0)
        chunk->addFrame();
    chunk->setCrs(CoordinateSystem::fromEpsg(0));
    ChunkTransform t;
    t.translationSet = t.rotationSet = t.scaleSet = true;
    chunk->setTransform(t);
    chunk->frame()->setModel(gridModel());
    for (std::size_t i = 0; i < locations.size(); ++i) {
        const std::shared_ptr<MarkerBase> marker = chunk->addMarker();
        marker->setLabel(std::string(1, char('A' + i)));
        marker->reference.location = locations[i];
        marker->reference.locationSet = true;
    }
    return chunk;
}

// The rectangle of the x and y of the model's vertices after the chunk transform and map.
template <class Map>
std::vector<double> vertexBounds(const Chunk& chunk, const Map& map) {
    std::vector<double> r{DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX};
    const matrix4d m = chunk.frameBase()->transform().matrix();
    for (const MeshVertex& v : chunk.frame()->model()->mesh().vertices) {
        const vector3d p = map(transformPointProjective(m, vector3d{v.x, v.y, v.z}));
        r[0] = std::min(r[0], p.x), r[1] = std::min(r[1], p.y);
        r[2] = std::max(r[2], p.x), r[3] = std::max(r[3], p.y);
    }
    return r;
}

}  // namespace raster_dialogs_test
