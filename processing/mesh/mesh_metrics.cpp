#include "processing/mesh/mesh_metrics.h"

#include <cmath>
#include <memory>

#include "document/chunk.h"
#include "document/products/mesh_model.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "processing/mesh/adjacency_mesh.h"

namespace {

float halfCrossLength(const vector3f& a, const vector3f& b, const vector3f& c) {
    const vector3f n = cross(b - a, c - a);
    return 0.5f * std::sqrt(dot(n, n));
}

}  // namespace

double AdjacencyMesh::surfaceArea() const {
    double sum = 0;
    for (size_t f = 0; f < faces.size(); ++f) {
        if (!isValidFace(f))
            continue;
        const int32_t* v = faces[f].vertices;
        sum += halfCrossLength(positions[static_cast<size_t>(v[0])], positions[static_cast<size_t>(v[1])],
                               positions[static_cast<size_t>(v[2])]);
    }
    return sum;
}

double AdjacencyMesh::volume() const {
    // About the middle of the mesh's own box, so that a mesh far from the origin keeps its digits.
    const vector3f o = bounds().center();
    double sum = 0;
    for (size_t f = 0; f < faces.size(); ++f) {
        if (!isValidFace(f))
            continue;
        const int32_t* v = faces[f].vertices;
        const vector3f& a = positions[static_cast<size_t>(v[0])];
        const vector3f& b = positions[static_cast<size_t>(v[1])];
        const vector3f& c = positions[static_cast<size_t>(v[2])];
        const float area = halfCrossLength(a, b, c);
        const float height = dot(triangleNormal(a, b, c), triangleCentroid(a, b, c) - o);
        sum += static_cast<double>(area) * static_cast<double>(height);
    }
    return sum / 3;
}

BoundingBox AdjacencyMesh::bounds() const {
    BoundingBox box;
    for (const vector3f& p : positions)
        box.add(p);
    return box;
}

uint64_t AdjacencyMesh::countBorderEdges() const {
    uint64_t count = 0;
    for (size_t f = 0; f < faces.size(); ++f)
        if (isValidFace(f))
            for (int k = 0; k < 3; ++k)
                count += isBorderEdge(f, k) ? 1 : 0;
    return count;
}

bool CmdMeshMetrics::run(ProgressCallback* /*progress*/) {
    if (!mesh_)
        return false;
    AdjacencyMesh working(mesh_->mesh());
    working.buildAdjacency();
    area = working.surfaceArea();
    volume = working.countBorderEdges() != 0 ? 0.0 : working.volume();
    if (const std::shared_ptr<Chunk> chunk = mesh_->chunk()) {
        const double s = matrixScale(chunk->frameBase()->transform().matrix());
        area *= s * s;
        volume *= s * s * s;
    }
    return true;
}
