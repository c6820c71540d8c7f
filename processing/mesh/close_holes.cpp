#include "processing/mesh/close_holes.h"

#include <iostream>
#include <limits>

#include "document/products/mesh_model.h"

namespace {

struct LoopEdge {
    int32_t face;
    int32_t edge;

    bool operator==(const LoopEdge& other) const { return face == other.face && edge == other.edge; }
};

void link(std::vector<AdjacencyFace>& faces, const LoopEdge& from, int32_t face, int32_t edge) {
    faces[static_cast<size_t>(from.face)].neighbourFaces[from.edge] = face;
    faces[static_cast<size_t>(from.face)].neighbourEdges[from.edge] = edge;
}

// The border edges of the loop through `start`, each next one found by turning around the end
// vertex of the one before through the faces that share it. False when the walk does not come
// round within the number of face edges, which a mesh with an edge of more than two faces or of
// inconsistent winding can cause.
bool walkLoop(const AdjacencyMesh& mesh, const LoopEdge& start, std::vector<LoopEdge>& loop) {
    const uint64_t limit = 3 * static_cast<uint64_t>(mesh.faces.size());
    loop.assign(1, start);
    LoopEdge current = start;
    for (;;) {
        LoopEdge e{current.face, (current.edge + 1) % 3};
        for (uint64_t turns = 0; !mesh.isBorderEdge(static_cast<size_t>(e.face), e.edge); ++turns) {
            if (turns > limit)
                return false;
            const AdjacencyFace& face = mesh.faces[static_cast<size_t>(e.face)];
            e = LoopEdge{face.neighbourFaces[e.edge], (face.neighbourEdges[e.edge] + 1) % 3};
        }
        if (e == start)
            return true;
        if (loop.size() > limit)
            return false;
        loop.push_back(e);
        current = e;
    }
}

// Walks the loop through the border edge `start` into `loop` and closes it by ear cutting: each
// step cuts the ear of the best triangleQuality, the first position on ties, among the positions
// whose two border edges belong to different faces. See AdjacencyMesh::fillHole.
bool fillLoop(AdjacencyMesh& mesh, const LoopEdge& start, std::vector<HoleTriangle>& triangles,
              size_t maxEdges, std::vector<LoopEdge>& loop) {
    loop.clear();
    if (!mesh.isBorderEdge(static_cast<size_t>(start.face), start.edge) || !walkLoop(mesh, start, loop))
        return false;
    if (maxEdges != 0 && loop.size() > maxEdges)
        return false;
    std::vector<AdjacencyFace>& faces = mesh.faces;
    const auto startOf = [&faces](const LoopEdge& e) {
        return faces[static_cast<size_t>(e.face)].vertices[e.edge];
    };
    const auto at = [&mesh](int32_t v) -> const vector3f& { return mesh.positions[static_cast<size_t>(v)]; };
    // The loop shrinks as ears are cut; `open` is what is left of it.
    std::vector<LoopEdge> open = loop;
    while (open.size() > 2) {
        const size_t n = open.size();
        size_t best = n;
        float bestQuality = -std::numeric_limits<float>::max();
        for (size_t i = 0; i < n; ++i) {
            const LoopEdge& prev = open[(i + n - 1) % n];
            // Cutting here would make the face of both edges again.
            if (prev.face == open[i].face)
                continue;
            const float quality =
                triangleQuality(at(startOf(prev)), at(startOf(open[i])), at(startOf(open[(i + 1) % n])));
            if (quality > bestQuality) {
                bestQuality = quality;
                best = i;
            }
        }
        if (best == n)
            return false;
        const size_t p = (best + n - 1) % n;
        const LoopEdge prev = open[p], chosen = open[best], next = open[(best + 1) % n];
        const auto m = static_cast<int32_t>(faces.size());
        AdjacencyFace ear;
        ear.vertices[0] = startOf(next);
        ear.vertices[1] = startOf(chosen);
        ear.vertices[2] = startOf(prev);
        ear.neighbourFaces[0] = chosen.face;
        ear.neighbourEdges[0] = chosen.edge;
        ear.neighbourFaces[1] = prev.face;
        ear.neighbourEdges[1] = prev.edge;
        ear.neighbourFaces[2] = m;
        ear.neighbourEdges[2] = 2;
        faces.push_back(ear);
        link(faces, chosen, m, 0);
        link(faces, prev, m, 1);
        if (n == 3) {
            faces.back().neighbourFaces[2] = next.face;
            faces.back().neighbourEdges[2] = next.edge;
            link(faces, next, m, 2);
            open.clear();
        } else {
            open[best] = LoopEdge{m, 2};
            open.erase(open.begin() + static_cast<std::ptrdiff_t>(p));
        }
        triangles.push_back({ear.vertices[0], ear.vertices[1], ear.vertices[2]});
    }
    return true;
}

}  // namespace

bool AdjacencyMesh::fillHoles(std::vector<std::vector<HoleTriangle>>& holes, size_t maxEdges) {
    const size_t initialFaces = faces.size();
    buildAdjacency();
    for (size_t i = 0; i < initialFaces; ++i) {
        for (int k = 0; k < 3; ++k) {
            const int32_t c = faces[i].neighbourFaces[k];
            if (c == static_cast<int32_t>(i))
                continue;
            const int32_t e = faces[i].neighbourEdges[k];
            const AdjacencyFace& other = faces[static_cast<size_t>(c)];
            if (other.neighbourFaces[e] != static_cast<int32_t>(i)) {
                std::cout << "Error: multiple edges detected" << std::endl;
                return false;
            }
            if (other.vertices[e] == faces[i].vertices[k]) {
                std::cout << "Error: flipped normals detected" << std::endl;
                return false;
            }
        }
    }
    std::vector<LoopEdge> loop;
    for (size_t i = 0; i < initialFaces; ++i) {
        if (!isValidFace(i))
            continue;
        // An attempt from this face that left its loop open is not repeated from the face's other
        // edges on the same loop; later faces on it try again.
        bool tried[3] = {false, false, false};
        for (int k = 0; k < 3; ++k) {
            if (tried[k] || !isBorderEdge(i, k))
                continue;
            std::vector<HoleTriangle> triangles;
            fillLoop(*this, LoopEdge{static_cast<int32_t>(i), k}, triangles, maxEdges, loop);
            for (const LoopEdge& e : loop)
                if (e.face == static_cast<int32_t>(i))
                    tried[e.edge] = true;
            holes.push_back(std::move(triangles));
        }
    }
    return true;
}

bool AdjacencyMesh::fillHole(int32_t face, int edge, std::vector<HoleTriangle>& triangles, size_t maxEdges) {
    if (face < 0 || static_cast<size_t>(face) >= faces.size() || edge < 0 || edge > 2 ||
        !isValidFace(static_cast<size_t>(face)))
        return false;
    std::vector<LoopEdge> loop;
    return fillLoop(*this, LoopEdge{face, edge}, triangles, maxEdges, loop);
}

bool CmdCloseHoles::run(ProgressCallback* /*progress*/) {
    if (!mesh_)
        return false;
    AdjacencyMesh working(mesh_->mesh());
    return working.fillHoles(holes_, 0);
}
