// The undo record of one topological edit of a mesh model.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "document/products/mesh_model.h"

// The elements one edit takes out of or puts into one pair of lists (vertices and faces, or
// texture vertices and texture faces), with their positions in the list that holds them. "With"
// is the state that has the recorded elements, "without" the one that has not: for a removal the
// state before and after the edit, for an addition the reverse. Recorded faces keep the vertex
// indices of the with-state.
template <class Vertex, class Face>
struct MeshDelta {
    uint64_t facesWithout = 0;
    uint64_t facesWith = 0;
    uint64_t verticesWithout = 0;
    uint64_t verticesWith = 0;
    std::vector<std::pair<Vertex, uint32_t>> vertexRecords;  // ascending positions
    std::vector<std::pair<Face, uint32_t>> faceRecords;      // ascending positions
};

// Held by shared pointer on its model's stacks; refers to the model by a plain pointer (the model
// owns its commands). A command is recorded once, right after construction, and is then only
// applied: undo and redo change the model in place and only while its four counts (faces,
// vertices, texture faces, texture vertices) are those recorded for the state they start from.
class MeshModelCmd {
public:
    explicit MeshModelCmd(MeshModel* model) : model_(model) {}

    // Records the removal of the faces whose mask byte is non-zero (crop: zero), the texture faces
    // of the same positions, and the vertices and texture vertices no remaining face uses
    // (including ones no face used before).
    void removeFaces(const std::vector<uint8_t>& mask, bool crop);
    // Records appending the faces; with texture faces present also one texture vertex (0, 0) and
    // per face a texture face on it with page 0.
    void addFaces(const std::vector<MeshFace>& faces);

    bool canUndo() const;
    bool canRedo() const;
    // Apply or revert the recorded change and update the model's selection count; false, changing
    // nothing, when the counts do not match.
    bool undo();
    bool redo();

    const MeshDelta<MeshVertex, MeshFace>& geometry() const { return geometry_; }
    const MeshDelta<MeshTexVertex, MeshTexFace>& uv() const { return uv_; }

private:
    bool countsAre(bool withState) const;
    void takeOut();
    void putIn();

    MeshModel* model_;
    MeshDelta<MeshVertex, MeshFace> geometry_;
    MeshDelta<MeshTexVertex, MeshTexFace> uv_;
    bool addMode_ = false;
};
