#include "processing/mesh/defect_passes.h"

namespace {

// One face edge of a cycle.
struct EdgeRef {
    int32_t face;
    int32_t edge;

    bool operator==(const EdgeRef& other) const { return face == other.face && edge == other.edge; }
    bool operator!=(const EdgeRef& other) const { return !(*this == other); }
};

EdgeRef nextInCycle(const std::vector<AdjacencyFace>& faces, const EdgeRef& e) {
    const AdjacencyFace& face = faces[static_cast<size_t>(e.face)];
    return {face.neighbourFaces[e.edge], face.neighbourEdges[e.edge]};
}

int32_t vertexOf(const std::vector<AdjacencyFace>& faces, int32_t face, int corner) {
    return faces[static_cast<size_t>(face)].vertices[corner % 3];
}

}  // namespace

uint64_t flagInvalidFaces(const AdjacencyMesh& mesh, std::vector<uint8_t>& flags) {
    uint64_t flagged = 0;
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        if (!mesh.isValidFace(f)) {
            flags[f] = 1;
            ++flagged;
        }
    }
    return flagged;
}

uint64_t flagNullFaces(const std::vector<AdjacencyFace>& faces, std::vector<uint8_t>& flags) {
    uint64_t flagged = 0;
    for (size_t f = 0; f < faces.size(); ++f) {
        const int32_t* v = faces[f].vertices;
        if (!flags[f] && (v[0] == v[1] || v[1] == v[2] || v[2] == v[0])) {
            flags[f] = 1;
            ++flagged;
        }
    }
    return flagged;
}

// Every copy of a triangle goes, the first one included: on an edge of f, every other face whose
// vertex opposite the shared edge is f's opposite vertex spans the same three vertices.
uint64_t flagDuplicateFaces(const AdjacencyMesh& mesh, std::vector<uint8_t>& flags) {
    const std::vector<AdjacencyFace>& faces = mesh.faces;
    uint64_t flagged = 0;
    for (int32_t f = 0; f < static_cast<int32_t>(faces.size()); ++f) {
        if (flags[static_cast<size_t>(f)])
            continue;
        for (int k = 0; k < 3; ++k) {
            if (mesh.isBorderEdge(static_cast<size_t>(f), k))
                continue;
            const int32_t opposite = vertexOf(faces, f, k + 2);
            const EdgeRef start{f, k};
            bool found = false;
            for (EdgeRef e = nextInCycle(faces, start); e != start; e = nextInCycle(faces, e)) {
                if (e.face == f || flags[static_cast<size_t>(e.face)])
                    continue;
                if (vertexOf(faces, e.face, e.edge + 2) == opposite) {
                    flags[static_cast<size_t>(e.face)] = 1;
                    ++flagged;
                    found = true;
                }
            }
            if (found) {
                flags[static_cast<size_t>(f)] = 1;
                ++flagged;
                break;
            }
        }
    }
    return flagged;
}

// Of three or more faces on an edge the first ones in face order go until two are left; of two
// faces running an edge the same way the lower one goes.
void flagMultipleEdgesAndFlippedFaces(const std::vector<AdjacencyFace>& faces, std::vector<uint8_t>& flags,
                                      uint64_t& multiple, uint64_t& flipped) {
    for (int32_t f = 0; f < static_cast<int32_t>(faces.size()); ++f) {
        if (flags[static_cast<size_t>(f)])
            continue;
        for (int k = 0; k < 3; ++k) {
            const EdgeRef start{f, k};
            const int32_t from = vertexOf(faces, f, k);
            uint64_t unflagged = 1;
            uint64_t sameDirection = 0;
            for (EdgeRef e = nextInCycle(faces, start); e != start; e = nextInCycle(faces, e)) {
                if (flags[static_cast<size_t>(e.face)])
                    continue;
                ++unflagged;
                if (e.face != f && vertexOf(faces, e.face, e.edge) == from)
                    ++sameDirection;
            }
            if (unflagged > 2) {
                flags[static_cast<size_t>(f)] = 1;
                ++multiple;
                break;
            }
            if (sameDirection != 0) {
                flags[static_cast<size_t>(f)] = 1;
                ++flipped;
                break;
            }
        }
    }
}

// A face none of whose edges leads to an unflagged face: a single triangle, possibly touching the
// rest at a vertex.
uint64_t flagFloatingFaces(const std::vector<AdjacencyFace>& faces, std::vector<uint8_t>& flags) {
    uint64_t flagged = 0;
    for (int32_t f = 0; f < static_cast<int32_t>(faces.size()); ++f) {
        if (flags[static_cast<size_t>(f)])
            continue;
        int free = 0;
        for (int k = 0; k < 3; ++k) {
            const EdgeRef start{f, k};
            EdgeRef e = nextInCycle(faces, start);
            while (e != start && flags[static_cast<size_t>(e.face)])
                e = nextInCycle(faces, e);
            free += e.face == f ? 1 : 0;
        }
        if (free == 3) {
            flags[static_cast<size_t>(f)] = 1;
            ++flagged;
        }
    }
    return flagged;
}
