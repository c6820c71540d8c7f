#include "processing/mesh/mesh_metrics.h"

#include <cmath>
#include <memory>

#include "document/chunk.h"
#include "document/products/mesh_model.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "processing/mesh/adjacency_mesh.h"

namespace {

// One face's share of the two sums, from one cross product: its area, 0.5 |(b - a) x (c - a)| in
// single precision, and A (n . (g - o)) with the unit normal n and the centroid g as
// triangleNormal and triangleCentroid give them (the same operations, so the same bits).
struct FaceTerms {
    float area;
    double volume;
};

FaceTerms faceTerms(const vector3f& a, const vector3f& b, const vector3f& c, const vector3f& o) {
    const vector3f n = cross(b - a, c - a);
    const float length = std::sqrt(dot(n, n));
    const float area = 0.5f * length;
    const vector3f normal =
        static_cast<double>(length) < 1e-20 ? vector3f{0.0f, 0.0f, 0.0f} : (1.0f / length) * n;
    const float height = dot(normal, triangleCentroid(a, b, c) - o);
    return {area, static_cast<double>(area) * static_cast<double>(height)};
}

}  // namespace

template <class Use>
void AdjacencyMesh::forEachFaceTerms(const vector3f& o, Use use) const {
    for (size_t f = 0; f < faces.size(); ++f) {
        if (!isValidFace(f))
            continue;
        const int32_t* v = faces[f].vertices;
        use(faceTerms(positions[static_cast<size_t>(v[0])], positions[static_cast<size_t>(v[1])],
                      positions[static_cast<size_t>(v[2])], o));
    }
}

double AdjacencyMesh::surfaceArea() const {
    double sum = 0;
    forEachFaceTerms(vector3f{0, 0, 0}, [&sum](const FaceTerms& t) { sum += t.area; });
    return sum;
}

double AdjacencyMesh::volume() const {
    return areaAndVolume().volume;
}

AdjacencyMesh::AreaVolume AdjacencyMesh::areaAndVolume() const {
    // About the middle of the mesh's own box, so that a mesh far from the origin keeps its digits.
    double area = 0, volume = 0;
    forEachFaceTerms(bounds().center(), [&](const FaceTerms& t) {
        area += t.area;
        volume += t.volume;
    });
    return {area, volume / 3};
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
    const AdjacencyMesh::AreaVolume measured = working.areaAndVolume();
    area = measured.area;
    closed = working.countBorderEdges() == 0;
    volume = closed ? measured.volume : 0.0;
    if (const std::shared_ptr<Chunk> chunk = mesh_->chunk()) {
        const double s = matrixScale(chunk->frameBase()->transform().matrix());
        area *= s * s;
        volume *= s * s * s;
    }
    return true;
}
