#include "processing/mesh/adjacency_mesh.h"

#include <iostream>

#include "document/products/mesh_model.h"
#include "processing/mesh/face_edge_index.h"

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

// The passes of findDefectiveFaces; each returns the number of faces it flagged.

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

}  // namespace

AdjacencyMesh::AdjacencyMesh(const Mesh& mesh) {
    positions.reserve(mesh.vertices.size());
    for (const MeshVertex& v : mesh.vertices)
        positions.push_back({v.x, v.y, v.z});
    faces.resize(mesh.faces.size());
    for (size_t f = 0; f < mesh.faces.size(); ++f)
        for (int k = 0; k < 3; ++k)
            faces[f].vertices[k] = mesh.faces[f].vertices[k];
}

uint64_t AdjacencyMesh::countInvalidFaces() const {
    uint64_t count = 0;
    for (size_t f = 0; f < faces.size(); ++f)
        count += isValidFace(f) ? 0 : 1;
    return count;
}

bool AdjacencyMesh::buildAdjacency() {
    const FaceEdgeIndex index(*this);
    for (size_t f = 0; f < faces.size(); ++f) {
        for (int k = 0; k < 3; ++k) {
            faces[f].neighbourFaces[k] = static_cast<int32_t>(f);
            faces[f].neighbourEdges[k] = k;
        }
    }
    index.forEachRun([this](int32_t, const FaceEdgeIndex::Entry* first, const FaceEdgeIndex::Entry* last) {
        for (const FaceEdgeIndex::Entry* e = first; e != last; ++e) {
            const FaceEdgeIndex::Entry& to = e + 1 != last ? *(e + 1) : *first;
            AdjacencyFace& face = faces[e->faceEdge / 3];
            face.neighbourFaces[e->faceEdge % 3] = static_cast<int32_t>(to.faceEdge / 3);
            face.neighbourEdges[e->faceEdge % 3] = static_cast<int32_t>(to.faceEdge % 3);
        }
    });
    return true;
}

bool AdjacencyMesh::findDefectiveFaces(std::vector<uint8_t>& flags, bool report) {
    buildAdjacency();
    flags.assign(faces.size(), 0);
    flagInvalidFaces(*this, flags);
    const uint64_t nullFaces = flagNullFaces(faces, flags);
    const uint64_t duplicateFaces = flagDuplicateFaces(*this, flags);
    uint64_t multipleEdges = 0, flippedNormals = 0;
    flagMultipleEdgesAndFlippedFaces(faces, flags, multipleEdges, flippedNormals);
    const uint64_t floatingFaces = flagFloatingFaces(faces, flags);
    if (report) {
        if (nullFaces)
            std::cout << "null faces detected - fixed" << std::endl;
        if (duplicateFaces)
            std::cout << "duplicate faces detected - fixed" << std::endl;
        if (multipleEdges)
            std::cout << "multiple edges detected - fixed" << std::endl;
        if (flippedNormals)
            std::cout << "flipped normals detected - fixed" << std::endl;
        if (floatingFaces)
            std::cout << "floating faces detected - fixed" << std::endl;
    }
    return true;
}
