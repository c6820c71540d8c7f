// The align chunks task: chunks of the workspace placed in one common frame by their tie points,
// markers or cameras, each receiving its transform, optionally with the reference chunk's
// coordinate system.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tasks/task.h"

// Document level, type 2, name "AlignChunks". Parameters travel under the keys of the fields'
// names; "chunks" as an ascending uint32 array, "reference" as uint32 (0xFFFFFFFF for none).
class TaskAlignChunks : public AbstractTask {
public:
    enum Method : std::int32_t { PointBased = 0, MarkerBased = 1, CameraBased = 2 };

    std::int32_t align_method = PointBased;  // a Method
    bool fit_scale = true;                   // marker and camera methods: scale the chunks too
    // Photo matching of the point-based method.
    std::int32_t match_downscale = 1;
    float match_blob_threshold = 0.03f;
    std::int32_t match_ntrees = 0;
    std::int32_t match_neighbour_checks = 200;
    std::int32_t match_point_limit = 40000;  // keypoints per photo, 0 keeps all
    bool match_filter_mask = false;
    bool match_select_pairs = false;  // generic preselection
    std::set<std::int32_t> chunks;    // empty: every chunk of the workspace
    std::int32_t reference = -1;      // chunk key; -1 none

    int type() const override { return 2; }
    std::string name() const override { return "AlignChunks"; }
    int level() const override { return DocumentLevel; }

    // Two chunks or more to align; for the marker method two of them with three markers or more.
    bool isApplicableToDocument(const std::shared_ptr<Workspace>& workspace) const override;

    // Runs the chosen method over the chunks. Each chunk it placed gets its matrix as transform
    // (translation, rotation and scale set), and, when the reference chunk was placed and its
    // system is not local, the reference chunk's coordinate system; a listed chunk it could not
    // place loses its transform. False, with nothing changed, when not applicable ("too few
    // chunks to align", "too few chunks with markers to align"), for a method outside 0 to 2
    // ("unknown alignment method") or when the method fails.
    bool applyToDocument(const std::shared_ptr<Workspace>& workspace, ProgressCallback* progress) override;

    const std::vector<TaskParamRow>& paramRows() const override;

    // The chunks of `chunks`, or every chunk, in key order.
    std::vector<std::shared_ptr<Chunk>> chunkList(const Workspace& workspace) const;
};
