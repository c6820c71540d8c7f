#include "tasks/task_align_chunks.h"

#include <iostream>
#include <map>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/records/chunk_transform.h"
#include "document/workspace.h"
#include "processing/align/chunk_alignment.h"
#include "tasks/photo_matcher/chunk_photo_matching.h"

void TaskAlignChunks::encodeParams(TaskParams& params) const {
    const TaskAlignChunks d;
    encodeIntParam(params, "align_method", align_method, d.align_method);
    encodeBoolParam(params, "fit_scale", fit_scale, d.fit_scale);
    encodeIntParam(params, "match_downscale", match_downscale, d.match_downscale);
    encodeFloatParam(params, "match_blob_threshold", match_blob_threshold, d.match_blob_threshold);
    encodeIntParam(params, "match_ntrees", match_ntrees, d.match_ntrees);
    encodeIntParam(params, "match_neighbour_checks", match_neighbour_checks, d.match_neighbour_checks);
    encodeIntParam(params, "match_point_limit", match_point_limit, d.match_point_limit);
    encodeBoolParam(params, "match_filter_mask", match_filter_mask, d.match_filter_mask);
    encodeBoolParam(params, "match_select_pairs", match_select_pairs, d.match_select_pairs);
    encodeKeySetParam(params, "chunks", chunks);
    encodeUIntParam(params, "reference", static_cast<std::uint32_t>(reference),
                    static_cast<std::uint32_t>(d.reference));
}

void TaskAlignChunks::decodeParams(const TaskParams& params) {
    decodeIntParam(params, "align_method", align_method);
    decodeBoolParam(params, "fit_scale", fit_scale);
    decodeIntParam(params, "match_downscale", match_downscale);
    decodeFloatParam(params, "match_blob_threshold", match_blob_threshold);
    decodeIntParam(params, "match_ntrees", match_ntrees);
    decodeIntParam(params, "match_neighbour_checks", match_neighbour_checks);
    decodeIntParam(params, "match_point_limit", match_point_limit);
    decodeBoolParam(params, "match_filter_mask", match_filter_mask);
    decodeBoolParam(params, "match_select_pairs", match_select_pairs);
    std::uint32_t key = static_cast<std::uint32_t>(reference);
    decodeUIntParam(params, "reference", key);
    reference = static_cast<std::int32_t>(key);
    // A map without "chunks" always means every chunk.
    decodeKeySetParam(params, "chunks", chunks);
}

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
        std::cout << (list.size() < 2 ? "too few chunks to align" : "too few chunks with markers to align")
                  << std::endl;
        return false;
    }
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
        ChunkTransform transform;
        transform.setMatrix(found->second);
        chunk->setTransform(transform);
    }
    return true;
}
