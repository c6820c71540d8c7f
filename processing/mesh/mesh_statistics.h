// Mesh statistics: twelve counts of what is wrong or unusual in a mesh, and per face the defects
// the topology repair would remove.
#pragma once

#include <cstdint>
#include <vector>

class AdjacencyMesh;
class MeshModel;
class ProgressCallback;

// Use: construct, setMesh, run; the object may be run again after the mesh changed (every run
// overwrites all counts and flags). Faces with an index outside the vertex array are counted in
// outOfRangeIndices (and totalFaces) and left out of every other count.
class CmdMeshStatistics {
public:
    uint64_t totalFaces = 0;
    uint64_t totalVertices = 0;
    // Face vertex indices, three per face, that are negative or not below totalVertices.
    uint64_t outOfRangeIndices = 0;
    uint64_t freeVertices = 0;
    // Vertices at exactly the position of another (a group of k counts k - 1).
    uint64_t similarVertices = 0;
    // Copies of a face with the same winding (a group of k counts k - 1).
    uint64_t duplicateFaces = 0;
    // Faces with two equal vertex indices.
    uint64_t zeroFaces = 0;
    // Faces of area below 1e-30, zero faces included.
    uint64_t degeneratedFaces = 0;
    // Per vertex pair: one face edge (open), three or more (multiple), two running it the same way
    // (flipped).
    uint64_t openEdges = 0;
    uint64_t multipleEdges = 0;
    uint64_t flippedNormals = 0;
    // Pieces of faces joined through shared edges, whatever their winding.
    uint64_t connectedComponents = 0;

    CmdMeshStatistics() = default;

    void setMesh(MeshModel* mesh) { mesh_ = mesh; }
    MeshModel* mesh() const { return mesh_; }
    bool isValid() const { return mesh_ != nullptr; }

    // Counts (accumulate) on a copy of the mesh, then sets the flags by the repair's rules without
    // printing them. False only without a mesh. A cancel raises aborted from a progress report;
    // counts set so far stay, the flags are not recomputed.
    bool run(ProgressCallback* progress);
    // Fills the twelve counts, with the stage text "Accumulating mesh statistics..." and 0, 5, 10,
    // 40 and 100 percent when progress is given, and prints one line of the seconds each count
    // took ("timings: out_of_range: ... components: ..."). Always true.
    bool accumulate(const AdjacencyMesh& mesh, ProgressCallback* progress);

    // One byte per face at the last run; 1 for a face the topology repair would remove.
    const std::vector<uint8_t>& flags() const { return flags_; }

private:
    MeshModel* mesh_ = nullptr;
    std::vector<uint8_t> flags_;
};
