/*
 * Brings several chunks into one common frame by solving for one transform per chunk from points
 * that the chunks share. The camera and marker variants follow the same scheme: a first pass
 * numbers the shared points, a second adds each chunk's observations in that chunk's world frame,
 * and a common last step solves the problem and stores the matrices. Part i of the problem belongs
 * to chunks[i] throughout, so the list must keep its order during a run.
 */
#include "processing/align/chunk_alignment.h"

#include <string>
#include <tuple>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "processing/sfm/part_aligner.h"

bool ChunkAligner::transform(std::int32_t chunkKey, matrix4d& matrix) const {
    const auto it = result.find(chunkKey);
    if (it == result.end())
        return false;
    matrix = it->second;
    return true;
}

std::size_t referenceChunkIndex(const ChunkAligner& aligner,
                                const std::vector<std::shared_ptr<Chunk>>& chunks) {
    // An empty reference stops the loop before any comparison, so it cannot match an empty entry
    // of chunks.
    for (std::size_t i = 0; aligner.reference && i < chunks.size(); ++i)
        if (chunks[i] == aligner.reference)
            return i;
    return 0;
}

namespace {

// One marker in one frame: the unit the marker-based method pairs between chunks. Ordered by
// label (byte-wise) and then by frame index.
struct MarkerPointKey {
    std::string label;
    std::size_t frame = 0;
    // Both fields take part in the order: by label alone, the map would merge one label's points
    // from different frames.
    bool operator<(const MarkerPointKey& other) const {
        return std::tie(label, frame) < std::tie(other.label, other.frame);
    }
};

matrix4d chunkMatrix(const Chunk& chunk) {
    return chunk.frameBase()->transform().matrix();
}

void addObservation(AlignerPart& part, std::uint64_t point, const matrix4d& M, double x, double y, double z) {
    // Multiplies M by (x, y, z, 1) and divides by the fourth component, so that the part receives
    // plain world coordinates.
    double w[4];
    for (int r = 0; r < 4; ++r)
        w[r] = M(r, 0) * x + M(r, 1) * y + M(r, 2) * z + M(r, 3);
    part.observations.push_back({point, w[0] / w[3], w[1] / w[3], w[2] / w[3]});
}

// Solves the filled problem and stores S_i·M_i for every placed part.
void solveChunks(ChunkAligner& aligner, const std::vector<std::shared_ptr<Chunk>>& chunks,
                 ChunkSimilarityProblem& problem) {
    problem.run(referenceChunkIndex(aligner, chunks));
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (!problem.parts[i].placed)
            continue;
        matrix4d S;
        std::copy(problem.parts[i].transform.begin(), problem.parts[i].transform.end(), S.data());
        // The observations had already passed through M, so S acts on world coordinates. Hence M
        // stands on the right: the product takes internal coordinates to the chunk's world frame
        // first and then to the common one.
        aligner.result[chunks[i]->key()] = multiplyMatrix4x4(S, chunkMatrix(*chunks[i]));
    }
}

}  // namespace

bool alignChunksByCameras(ChunkAligner& aligner, ProgressCallback* /*progress*/,
                          const std::vector<std::shared_ptr<Chunk>>& chunks) {
    // Ids run from 0 without gaps, since emplace keeps the id of a known label: A, B, A give 0, 1,
    // 0 and a point count of 2. Cameras skipped later are numbered too; their labels may end up
    // with no observation.
    std::map<std::string, std::uint64_t> labels;
    for (const auto& chunk : chunks)
        for (std::size_t c = 0; c < chunk->cameraCount(); ++c)
            labels.emplace(chunk->cameraAt(c)->label(), labels.size());

    ChunkSimilarityProblem problem(chunks.size(), labels.size());
    problem.fitScale = aligner.fitScale;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const matrix4d M = chunkMatrix(*chunks[i]);
        for (std::size_t c = 0; c < chunks[i]->cameraCount(); ++c) {
            const auto camera = chunks[i]->cameraAt(c);
            if (!camera->aligned() || !camera->enabled())
                continue;
            const vector3d centre = camera->center();
            addObservation(problem.parts[i], labels.at(camera->label()), M, centre.x, centre.y, centre.z);
        }
    }
    solveChunks(aligner, chunks, problem);
    return true;
}

bool alignChunksByMarkers(ChunkAligner& aligner, ProgressCallback* /*progress*/,
                          const std::vector<std::shared_ptr<Chunk>>& chunks) {
    // Only locatable markers are numbered here, and the second pass must apply the same test,
    // because keys.at throws for a point that was not numbered.
    std::map<MarkerPointKey, std::uint64_t> keys;
    for (const auto& chunk : chunks)
        for (std::size_t f = 0; f < chunk->frameCount(); ++f)
            for (const auto& marker : chunk->frameAt(f)->markers())
                if (marker->isLocatable())
                    keys.emplace(MarkerPointKey{marker->label(), f}, keys.size());

    ChunkSimilarityProblem problem(chunks.size(), keys.size());
    problem.fitScale = aligner.fitScale;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const matrix4d M = chunkMatrix(*chunks[i]);
        for (std::size_t f = 0; f < chunks[i]->frameCount(); ++f) {
            for (const auto& marker : chunks[i]->frameAt(f)->markers()) {
                if (!marker->isLocatable())
                    continue;
                vector4d p = marker->estimatedPosition();
                // A position (4, 6, 8, 2) becomes (2, 3, 4, 1). The fourth component is not passed
                // on, as addObservation puts 1 in its place.
                if (p[3] != 0.0)
                    p = {p[0] / p[3], p[1] / p[3], p[2] / p[3], 1.0};
                addObservation(problem.parts[i], keys.at({marker->label(), f}), M, p[0], p[1], p[2]);
            }
        }
    }
    solveChunks(aligner, chunks, problem);
    return true;
}
