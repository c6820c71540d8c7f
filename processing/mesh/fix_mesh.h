// Topology repair of a frame's mesh: the faces that keep it from being a clean, consistently
// oriented two-manifold surface, removed as one undoable edit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class MeshModel;
class ProgressCallback;

// Use: construct, setMesh, run, and only when run returned true removeSelectedFaces. The object
// holds a plain pointer to the mesh, which its caller keeps alive and unchanged in between.
class CmdFixMesh {
public:
    CmdFixMesh() = default;

    void setMesh(MeshModel* mesh) { mesh_ = mesh; }
    MeshModel* mesh() const { return mesh_; }
    bool isValid() const { return mesh_ != nullptr; }

    // Flags the defective faces (AdjacencyMesh::findDefectiveFaces), printing one line per kind
    // found. False only without a mesh. Reports no progress and has no cancel point; the mesh is
    // not changed.
    bool run(ProgressCallback* progress);
    // With deferred reports, run prints nothing and removeSelectedFaces prints its lines first:
    // for a repair that reaches the mesh only when the user accepts it (Close Holes), the Console
    // then says "fixed" only of what was fixed.
    void setReportDeferred(bool deferred) { reportDeferred_ = deferred; }
    // Removes the flagged faces, and the vertices no remaining face uses, as one edit on the mesh's
    // undo stack, and prints "total <n> faces removed". With no flagged face (or no run before) the
    // mesh, its history and the output stay untouched. Always true.
    bool removeSelectedFaces();

    // One byte per face of the mesh at the last run; 1 marks a face to remove.
    const std::vector<uint8_t>& flags() const { return flags_; }

private:
    MeshModel* mesh_ = nullptr;
    std::vector<uint8_t> flags_;
    bool reportDeferred_ = false;
    std::vector<std::string> report_;
};
