/*
 * Copies a mesh into bare positions and faces, links face edges to one another and runs the defect
 * passes over the result. The links live in the faces themselves, and the passes share one flag
 * array, so the search rebuilds the links and resets the flags before the first pass.
 */
#include "processing/mesh/adjacency_mesh.h"

#include <iostream>

#include "document/products/mesh_model.h"
#include "processing/mesh/defect_passes.h"
#include "processing/mesh/face_edge_index.h"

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
    // Each edge starts out linked to itself, so an edge that no run covers still holds valid
    // indices.
    for (size_t f = 0; f < faces.size(); ++f) {
        for (int k = 0; k < 3; ++k) {
            faces[f].neighbourFaces[k] = static_cast<int32_t>(f);
            faces[f].neighbourEdges[k] = k;
        }
    }
    // Links a run into a ring, each entry to the next and the last to the first. Two entries point
    // at each other, three go a to b to c to a, and a single one points at itself.
    index.forEachRun([this](int32_t, const FaceEdgeIndex::Entry* first, const FaceEdgeIndex::Entry* last) {
        for (const FaceEdgeIndex::Entry* e = first; e != last; ++e) {
            const FaceEdgeIndex::Entry& to = e + 1 != last ? *(e + 1) : *first;
            // An entry packs face and edge as 3 f + k, so 7 means edge 1 of face 2.
            AdjacencyFace& face = faces[e->faceEdge / 3];
            face.neighbourFaces[e->faceEdge % 3] = static_cast<int32_t>(to.faceEdge / 3);
            face.neighbourEdges[e->faceEdge % 3] = static_cast<int32_t>(to.faceEdge % 3);
        }
    });
    return true;
}

bool AdjacencyMesh::findDefectiveFaces(std::vector<uint8_t>& flags, bool report) {
    std::vector<std::string> lines;
    findDefectiveFaces(flags, lines);
    if (report)
        for (const std::string& line : lines)
            std::cout << line << std::endl;
    return true;
}

bool AdjacencyMesh::findDefectiveFaces(std::vector<uint8_t>& flags, std::vector<std::string>& reportLines) {
    buildAdjacency();
    // Drops whatever the caller left in the flags and sizes them to one byte per face.
    flags.assign(faces.size(), 0);
    flagInvalidFaces(*this, flags);
    const uint64_t nullFaces = flagNullFaces(faces, flags);
    const uint64_t duplicateFaces = flagDuplicateFaces(*this, flags);
    uint64_t multipleEdges = 0, flippedNormals = 0;
    flagMultipleEdgesAndFlippedFaces(faces, flags, multipleEdges, flippedNormals);
    const uint64_t floatingFaces = flagFloatingFaces(faces, flags);
    // Old lines are discarded, and each kind of defect adds at most one line however many faces it
    // affects.
    reportLines.clear();
    if (nullFaces)
        reportLines.emplace_back("null faces detected - fixed");
    if (duplicateFaces)
        reportLines.emplace_back("duplicate faces detected - fixed");
    if (multipleEdges)
        reportLines.emplace_back("multiple edges detected - fixed");
    if (flippedNormals)
        reportLines.emplace_back("flipped normals detected - fixed");
    if (floatingFaces)
        reportLines.emplace_back("floating faces detected - fixed");
    return true;
}
