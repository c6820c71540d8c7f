/*
 * Gives the target mesh texture coordinates sampled from the source's surface. The source faces go
 * into a triangle grid, and each target face looks up the one nearest to its centroid, which fixes
 * its page and a small set of candidate faces connected to it in UV space. Each corner then takes
 * the closest candidate and gets its coordinates from that face's plane. The result is built aside
 * and replaces the target's UV mesh at the end; a source without usable UVs clears it instead.
 */
#include "processing/texture/uv_transfer.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <utility>

#include "document/products/mesh_model.h"
#include "foundation/progress.h"
#include "processing/texture/triangle_grid.h"

namespace {

vector3d positionOf(const MeshVertex& v) {
    return {double(v.x), double(v.y), double(v.z)};
}

double determinant(const vector3d& a, const vector3d& b, const vector3d& c) {
    return dot(a, cross(b, c));
}

// The coordinates of P in source face f: P - A = λ (B - A) + μ (C - A) + s n, solved by Cramer's
// rule; a face without area gives its first corner's coordinates.
MeshTexVertex carryCoordinates(const Mesh& mesh, const TexMesh& uv, std::size_t f, const vector3d& P) {
    const MeshFace& face = mesh.faces[f];
    const vector3d A = positionOf(mesh.vertices[std::size_t(face.vertices[0])]);
    const vector3d B = positionOf(mesh.vertices[std::size_t(face.vertices[1])]);
    const vector3d C = positionOf(mesh.vertices[std::size_t(face.vertices[2])]);
    const vector3d ab = B - A, ac = C - A, ap = P - A;
    // The direction of n does not matter: it enters the numerators and det alike, so its sign
    // cancels.
    vector3d n = cross(ac, ab);
    const double length = std::sqrt(dot(n, n));
    // A zero n makes det 0, so λ and μ stay 0 and the first corner gets the full weight.
    n = length < 1e-20 ? vector3d() : (1.0 / length) * n;
    const double det = determinant(ab, ac, n);
    double lambda = 0, mu = 0;
    if (det != 0) {
        // Height above the plane drops out: with A = (0, 0, 0), B = (1, 0, 0), C = (0, 1, 0) and P
        // = (0.25, 0.5, 3), det is -1, λ = 0.25 and μ = 0.5.
        lambda = determinant(ap, ac, n) / det;
        mu = determinant(ab, ap, n) / det;
    }
    const MeshTexFace& uvFace = uv.texFaces[f];
    const MeshTexVertex& a = uv.texVertices[std::size_t(uvFace.texVertices[0])];
    const MeshTexVertex& b = uv.texVertices[std::size_t(uvFace.texVertices[1])];
    const MeshTexVertex& c = uv.texVertices[std::size_t(uvFace.texVertices[2])];
    // The weights sum to 1 but are not clamped, so a P that projects outside the face extrapolates
    // its coordinates linearly.
    const double wa = 1 - lambda - mu;
    return {static_cast<float>(wa * a.u + lambda * b.u + mu * c.u),
            static_cast<float>(wa * a.v + lambda * b.v + mu * c.v)};
}

// Whether the source has one UV face per face, all pointing at existing UV vertices.
bool hasUsableUv(const MeshModel& source) {
    const std::size_t faces = source.mesh().faces.size();
    const TexMesh& uv = source.texMesh();
    // UV faces are looked up by the index of the mesh face, so the counts must agree.
    if (faces == 0 || uv.texFaces.size() != faces)
        return false;
    for (const MeshTexFace& f : uv.texFaces)
        for (std::int32_t k : f.texVertices)
            if (k < 0 || std::size_t(k) >= uv.texVertices.size())
                return false;
    return true;
}

}  // namespace

// Faces are neighbours when they share a UV vertex, not a mesh vertex, so the ring does not cross
// a seam where the UV vertices are split. out must be a different set from faces, since it is
// cleared before faces is read.
void expandFaceRing(const std::set<int>& faces, const std::vector<MeshTexFace>& uvFaces,
                    const std::vector<std::vector<int>>& incidence, std::set<int>& out) {
    out.clear();
    for (int f : faces)
        for (std::int32_t uvVertex : uvFaces[std::size_t(f)].texVertices)
            out.insert(incidence[std::size_t(uvVertex)].begin(), incidence[std::size_t(uvVertex)].end());
}

// Corners are written in face order, so the indices the grid returns are face indices of the mesh.
bool buildTriangleSearch(TriangleGrid& grid, const Mesh& mesh, const box3f& box) {
    std::vector<float> corners;
    corners.reserve(9 * mesh.faces.size());
    for (const MeshFace& f : mesh.faces)
        for (std::int32_t v : f.vertices) {
            const MeshVertex& p = mesh.vertices[std::size_t(v)];
            corners.insert(corners.end(), {p.x, p.y, p.z});
        }
    return grid.build(corners.data(), mesh.faces.size(), box);
}

void transferTextureCoordinates(const MeshModel& source, MeshModel& target, ProgressCallback* progress) {
    if (!hasUsableUv(source)) {
        if (progress)
            progress->progress(65);
        target.clearTexMesh();
        if (progress)
            progress->progress(100);
        return;
    }
    const Mesh& from = source.mesh();
    const TexMesh& fromUv = source.texMesh();
    const Mesh& to = target.mesh();

    // Each pass over a mesh of millions of faces takes seconds: they report every so many faces.
    const auto heard = [progress](std::size_t f, double percent) {
        if (progress && f % kTransferFacesPerReport == 0)
            progress->progress(percent);
    };
    heard(0, 0);
    // The grid needs each source corner inside the box; adding the target keeps the queried
    // centroids within it too, up to rounding.
    box3f box = meshBoundingBox(to.vertices);
    expandBoundingBox(box, meshBoundingBox(from.vertices));
    TriangleGrid grid;
    buildTriangleSearch(grid, from, box);
    if (progress)
        progress->progress(65);

    // Faces sharing UV vertices, two rounds out from each face: the candidates of its corners.
    std::vector<std::vector<int>> incidence(fromUv.texVertices.size());
    for (std::size_t f = 0; f < fromUv.texFaces.size(); ++f)
        for (std::int32_t k : fromUv.texFaces[f].texVertices)
            incidence[std::size_t(k)].push_back(static_cast<int>(f));
    std::vector<std::vector<int>> twoRing(from.faces.size());
    std::set<int> seed, ring, ring2;
    for (std::size_t f = 0; f < from.faces.size(); ++f) {
        heard(f, 65);
        seed = {static_cast<int>(f)};
        expandFaceRing(seed, fromUv.texFaces, incidence, ring);
        expandFaceRing(ring, fromUv.texFaces, incidence, ring2);
        // The ring includes f itself, as its own UV vertices list it, so no candidate list is
        // empty. Set order makes the list ascending.
        twoRing[f].assign(ring2.begin(), ring2.end());
    }
    const std::vector<GridTriangle>& distances = grid.triangles();

    TexMesh result;
    result.texFaces.resize(to.faces.size());
    std::map<std::pair<std::int32_t, int>, std::int32_t> carried;
    std::vector<std::int32_t> scratch;
    for (std::size_t f = 0; f < to.faces.size(); ++f) {
        heard(f, 65 + 35 * double(f) / double(to.faces.size()));
        const MeshFace& face = to.faces[f];
        const MeshVertex* corner[3];
        for (int k = 0; k < 3; ++k)
            corner[k] = &to.vertices[std::size_t(face.vertices[k])];
        // One lookup per face, rather than per corner, ties the three corners to one connected UV
        // patch, so a face near a seam is not stretched between two.
        const float cx = (corner[0]->x + corner[1]->x + corner[2]->x) / 3.0f;
        const float cy = (corner[0]->y + corner[1]->y + corner[2]->y) / 3.0f;
        const float cz = (corner[0]->z + corner[1]->z + corner[2]->z) / 3.0f;
        std::int32_t nearest = grid.nearestTriangle({double(cx), double(cy), double(cz)}, scratch, 0);
        if (nearest < 0)
            nearest = 0;  // cannot happen with faces in the grid
        result.texFaces[f].page = fromUv.texFaces[std::size_t(nearest)].page;
        for (int k = 0; k < 3; ++k) {
            const vector3d P = positionOf(*corner[k]);
            int best = -1;
            double bestDistance = 0;
            for (int g : twoRing[std::size_t(nearest)]) {
                const double d = distances[std::size_t(g)].squaredDistance(P);
                // Equal distances keep the lowest face index, because candidates come in ascending
                // order.
                if (best < 0 || d < bestDistance) {
                    best = g;
                    bestDistance = d;
                }
            }
            // Target faces share a UV vertex only where they meet at the same mesh vertex and
            // chose the same source face. Vertex 7 reached twice through source face 3 gives one
            // UV vertex; reached through face 9 as well, it gives a second.
            const auto key = std::make_pair(face.vertices[k], best);
            auto it = carried.find(key);
            if (it == carried.end()) {
                // The size before the push is the index of the new vertex, so the push must follow
                // directly.
                it = carried.emplace(key, static_cast<std::int32_t>(result.texVertices.size())).first;
                result.texVertices.push_back(carryCoordinates(from, fromUv, std::size_t(best), P));
            }
            result.texFaces[f].texVertices[k] = it->second;
        }
    }
    target.texMesh() = std::move(result);
    if (progress)
        progress->progress(100);
}
