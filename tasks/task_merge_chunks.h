// The merge chunks task: one new chunk, "Merged Chunk", with copies of the sensors, camera
// groups, cameras, markers, scale bars, images and tie points of several chunks, and on request
// their dense clouds and meshes joined frame by frame.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tasks/task.h"

// Document level, type 28, name "MergeChunks". The flags travel as int 0/1, "chunks" as an
// ascending uint32 array.
class TaskMergeChunks : public AbstractTask {
public:
    bool merge_dense_clouds = true;
    bool merge_models = false;
    bool merge_markers = false;     // markers of equal label become one marker
    std::set<std::int32_t> chunks;  // empty: every chunk of the workspace

    int type() const override { return 28; }
    std::string name() const override { return "MergeChunks"; }
    int level() const override { return DocumentLevel; }

    // The workspace holds more than one chunk.
    bool isApplicableToDocument(const std::shared_ptr<Workspace>& workspace) const override;

    // Builds the merged chunk aside and adds it to the workspace under the next key; the sources
    // are only read. The merged chunk takes the first source's transform and coordinate system;
    // the others' geometry is carried over by the merged transform's inverse times theirs. A
    // source without a complete transform gives its cameras, untransformed, but no tie points,
    // dense clouds or meshes. False, with nothing changed, when the workspace holds fewer than two
    // chunks ("too few chunks to merge") or no source chunk holds a camera, marker, scale bar,
    // tie point, dense cloud or mesh ("nothing to merge"); an exception (aborted on cancel) also
    // leaves the workspace unchanged.
    bool applyToDocument(const std::shared_ptr<Workspace>& workspace, ProgressCallback* progress) override;

    // A record without "chunks" empties the chunk set.
    const std::vector<TaskParamRow>& paramRows() const override;
};
