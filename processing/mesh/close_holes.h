// Hole filling: every closed loop of border edges of a mesh and the triangles, on the loop's own
// vertices, that close it. The mesh is not changed; callers add the holes they choose.
#pragma once

#include <vector>

#include "processing/mesh/adjacency_mesh.h"

class MeshModel;
class ProgressCallback;

// Use: construct, setMesh, run once (it appends), then read holes(). The mesh must have no edge of
// more than two faces and no two faces running an edge the same way, which the topology repair
// ensures; run refuses such a mesh.
class CmdCloseHoles {
public:
    CmdCloseHoles() = default;

    void setMesh(MeshModel* mesh) { mesh_ = mesh; }
    MeshModel* mesh() const { return mesh_; }
    bool isValid() const { return mesh_ != nullptr; }

    // AdjacencyMesh::fillHoles on a copy of the mesh with no limit on the loop length, appending to
    // holes(); its result, false also without a mesh. The progress callback is not used.
    bool run(ProgressCallback* progress);

    // One entry per hole found, in the order of discovery: the new triangles (vertex indices of the
    // mesh) in the winding of the faces around the hole; empty for a hole that stayed open.
    const std::vector<std::vector<HoleTriangle>>& holes() const { return holes_; }

private:
    MeshModel* mesh_ = nullptr;
    std::vector<std::vector<HoleTriangle>> holes_;
};
