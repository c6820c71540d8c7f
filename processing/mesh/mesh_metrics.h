// Area and volume of a frame's mesh in the chunk's output units.
#pragma once

class MeshModel;
class ProgressCallback;

// Use: construct, setMesh, run, then read area and volume.
class CmdMeshMetrics {
public:
    // The enclosed volume; 0 for a mesh with a border edge. Negative for a mesh turned inside out.
    double volume = 0;
    double area = 0;
    // False for a mesh with a border edge (a hole), whose volume is given as 0.
    bool closed = true;

    CmdMeshMetrics() = default;

    void setMesh(MeshModel* mesh) { mesh_ = mesh; }
    MeshModel* mesh() const { return mesh_; }
    bool isValid() const { return mesh_ != nullptr; }

    // Measures a copy of the mesh; for a mesh of a chunk, area is scaled by s^2 and volume by s^3
    // with s the scale of the chunk transform's matrix. Faces with an index outside the vertex
    // array are left out. False only without a mesh. The progress callback is not used.
    bool run(ProgressCallback* progress);

private:
    MeshModel* mesh_ = nullptr;
};
