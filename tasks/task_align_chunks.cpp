/*
 * Places a set of chunks in one common frame and writes the result back to them. The parameter
 * rows tie the task's fields to stored keys and dialog labels. The applicability check and the run
 * both take their chunks from chunkList(), so they judge the same set. A run hands its settings to
 * one ChunkAligner, calls the chosen method and reads the matrices back from that same object, and
 * it writes transforms only after the method has succeeded.
 */
#include "tasks/task_align_chunks.h"

#include <cmath>
#include <iostream>
#include <map>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/records/chunk_transform.h"
#include "document/workspace.h"
#include "processing/align/chunk_alignment.h"
#include "tasks/photo_matcher/chunk_photo_matching.h"
#include "tasks/task_params.h"

const std::vector<TaskParamRow>& TaskAlignChunks::paramRows() const {
    using T = TaskAlignChunks;
    const char* dialog = "AlignChunksDialog";
    // Built on the first call and shared by all tasks of this type, so the rows hold no instance:
    // the getter and setter below get the task as an argument and cast it to this class.
    static const TaskParamRows rows = {
        param("align_method", &T::align_method)
            .labelled(dialog, "Method")
            .choices({{"Point based", 0}, {"Marker based", 1}, {"Camera based", 2}})
            .range(PointBased, CameraBased),
        param("fit_scale", &T::fit_scale),
        param("match_downscale", &T::match_downscale)
            .stored("main/match_downscale")
            .labelled(dialog, "Accuracy")
            .choices({{"High", 1}, {"Medium", 2}, {"Low", 4}}, true),
        param("match_blob_threshold", &T::match_blob_threshold)
            .range(0, NAN)
            .stored("main/match_blob_threshold"),
        param("match_ntrees", &T::match_ntrees).range(0, 64).stored("main/match_ntrees"),
        param("match_neighbour_checks", &T::match_neighbour_checks)
            .range(1, 1000000)
            .stored("main/match_neighbour_checks"),
        param("match_point_limit", &T::match_point_limit)
            .range(0, NAN)
            .stored("main/match_point_limit")
            .labelled(dialog, "Point limit"),
        param("match_filter_mask", &T::match_filter_mask).labelled(dialog, "Constrain features by mask"),
        // The photo alignment keeps this key as a choice number: any non-zero value is on.
        param("match_select_pairs", &T::match_select_pairs)
            .stored("main/match_select_pairs", SettingsLoad | SettingsSave | SettingsBoolText)
            .labelled(dialog, "Preselect image pairs"),
        param("chunks", &T::chunks),
        // The key travels as uint32: no reference (-1) as 0xFFFFFFFF.
        TaskParamRow(
            "reference", ParamKind::UInt,
            [](const AbstractTask& t) {
                return TypedValue::fromUInt(std::uint32_t(static_cast<const T&>(t).reference));
            },
            [](AbstractTask& t, const TypedValue& v) {
                static_cast<T&>(t).reference = std::int32_t(v.toUInt());
            },
            TypedValue::fromUInt(std::uint32_t(T().reference)))
            .labelled(dialog, "Reference chunk"),
    };
    return rows;
}

// The reference chunk is not added to the list, so a reference outside the key set is passed to
// the aligner but gets no transform from applyToDocument().
std::vector<std::shared_ptr<Chunk>> TaskAlignChunks::chunkList(const Workspace& workspace) const {
    return chunks.empty() ? workspace.chunks() : workspace.chunksByKeys(chunks);
}

bool TaskAlignChunks::isApplicableToDocument(const std::shared_ptr<Workspace>& workspace) const {
    if (!workspace)
        return false;
    const std::vector<std::shared_ptr<Chunk>> list = chunkList(*workspace);
    if (list.size() < 2)
        return false;
    if (align_method != MarkerBased)
        return true;
    // Three point pairs are the fewest that fix a rotation, so chunks with fewer markers do not
    // count. Marker counts of 3, 1 and 0 give withMarkers = 1 and the answer false; 3, 3 and 0
    // give 2 and true.
    int withMarkers = 0;
    for (const auto& chunk : list)
        if (chunk && chunk->markerCount() >= 3)
            ++withMarkers;
    return withMarkers >= 2;
}

bool TaskAlignChunks::applyToDocument(const std::shared_ptr<Workspace>& workspace,
                                      ProgressCallback* progress) {
    if (!workspace)
        return false;
    const std::vector<std::shared_ptr<Chunk>> list = chunkList(*workspace);
    if (!isApplicableToDocument(workspace)) {
        // The check above answers only yes or no, so the list size tells the two reasons apart:
        // with two chunks or more, only the marker test can have failed.
        std::cout << (list.size() < 2 ? "too few chunks to align" : "too few chunks with markers to align")
                  << std::endl;
        return false;
    }
    // The field is a plain integer and the applicability check passes any value but MarkerBased
    // once there are two chunks, so a value such as 5 is caught here.
    if (align_method != PointBased && align_method != MarkerBased && align_method != CameraBased) {
        std::cout << "unknown alignment method" << std::endl;
        return false;
    }
    const std::shared_ptr<Chunk> referenceChunk =
        reference == -1 ? nullptr : workspace->chunkByKey(reference);

    ChunkAligner aligner;
    aligner.keypointLimit = match_point_limit;
    aligner.ntrees = match_ntrees;
    aligner.neighbourChecks = match_neighbour_checks;
    aligner.downscale = match_downscale;
    aligner.blobThreshold = match_blob_threshold;
    aligner.filterMask = match_filter_mask;
    aligner.preselectPairs = match_select_pairs;
    aligner.reference = referenceChunk;
    aligner.fitScale = fit_scale;

    bool ok = false;
    if (align_method == PointBased)
        ok = alignChunksByPoints(aligner, progress, list, chunkPhotoMatching());
    else if (align_method == MarkerBased)
        ok = alignChunksByMarkers(aligner, progress, list);
    else if (align_method == CameraBased)
        ok = alignChunksByCameras(aligner, progress, list);
    if (!ok)
        return false;

    std::map<std::int32_t, matrix4d> placed;
    for (const auto& chunk : list) {
        matrix4d M;
        if (aligner.transform(chunk->key(), M))
            placed.emplace(chunk->key(), M);
    }
    CoordinateSystem crs;
    bool assign = false;
    // The map holds only listed chunks, so a reference that is null, unlisted or unplaced leaves
    // assign false and the chunks keep their own systems.
    if (referenceChunk && placed.count(referenceChunk->key())) {
        crs = referenceChunk->crs();
        assign = !crs.isLocal();
    }
    for (const auto& chunk : list) {
        const auto found = placed.find(chunk->key());
        if (found == placed.end()) {
            chunk->resetTransform();
            continue;
        }
        if (assign)
            chunk->setCrs(crs);
        // A fresh record for each chunk keeps flags and values of its old transform from carrying
        // over.
        ChunkTransform transform;
        transform.setMatrix(found->second);
        chunk->setTransform(transform);
    }
    return true;
}
