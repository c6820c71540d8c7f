/*
 * Detection runs on a scratch AdjacencyMesh and leaves only per-face flags and report lines in the
 * object. Removal later hands those flags to one command executed on the mesh, so run has to come
 * first.
 */
#include "processing/mesh/fix_mesh.h"

#include <algorithm>
#include <iostream>
#include <memory>

#include "document/products/mesh_model.h"
#include "document/products/mesh_model_cmd.h"
#include "processing/mesh/adjacency_mesh.h"

bool CmdFixMesh::run(ProgressCallback* /*progress*/) {
    if (!mesh_)
        return false;
    AdjacencyMesh working(mesh_->mesh());
    flags_.resize(mesh_->mesh().faces.size());
    working.findDefectiveFaces(flags_, report_);
    if (!reportDeferred_) {
        for (const std::string& line : report_)
            std::cout << line << std::endl;
        // Emptied once printed, so removeSelectedFaces has nothing to repeat; deferred lines stay
        // here until it prints them.
        report_.clear();
    }
    return true;
}

bool CmdFixMesh::removeSelectedFaces() {
    if (!mesh_)
        return true;
    // Before any run flags_ is empty, which makes this bound 0.
    const size_t faceCount = std::min(flags_.size(), mesh_->mesh().faces.size());
    uint64_t count = 0;
    for (size_t f = 0; f < faceCount; ++f)
        count += flags_[f] != 0 ? 1 : 0;
    if (count == 0)
        return true;
    auto command = std::make_shared<MeshModelCmd>(mesh_);
    command->removeFaces(flags_, false);
    mesh_->execute(command);
    for (const std::string& line : report_)
        std::cout << line << std::endl;
    report_.clear();
    std::cout << "total " << count << " faces removed" << std::endl;
    return true;
}
