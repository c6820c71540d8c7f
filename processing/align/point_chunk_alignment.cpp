// Chunk alignment through tie points matched between the chunks' photos.

#include <cmath>
#include <cstdio>
#include <iostream>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/stored_images.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "foundation/progress.h"
#include "numerics/random.h"
#include "processing/align/camera_block_loading.h"
#include "processing/align/camera_block_tracks.h"
#include "processing/align/chunk_alignment.h"
#include "processing/sfm/camera_block.h"

namespace {

// The stage constant of the chunks' similarity draws.
constexpr std::uint64_t kChunkDraws = 0x6368756e6b000001ull;

// (source camera key, key of its copy in the working chunk).
using CameraCopies = std::vector<std::pair<std::int32_t, std::int32_t>>;

// Copies the sensors and cameras of source into the working chunk.
CameraCopies copySensorsAndCameras(const Chunk& source, Chunk& target) {
    std::map<const Sensor*, std::shared_ptr<Sensor>> sensors;
    for (std::size_t s = 0; s < source.sensorCount(); ++s) {
        const auto sensor = source.sensorAt(s);
        const auto copy = target.addSensor();
        copy->copyFrom(*sensor);
        sensors[sensor.get()] = copy;
    }
    CameraCopies copies;
    for (std::size_t c = 0; c < source.cameraCount(); ++c) {
        const auto camera = source.cameraAt(c);
        const auto copy = target.addCamera();
        const auto sensor = camera->sensor();
        const auto found = sensor ? sensors.find(sensor.get()) : sensors.end();
        copy->setSensor(found != sensors.end() ? found->second : nullptr);
        copy->copyFrom(*camera);
        copies.emplace_back(camera->key(), copy->key());
    }
    return copies;
}

// Gives the copies of source's cameras clones of their photos and masks, frame by frame.
void clonePhotos(const Chunk& source, const Chunk& target, const CameraCopies& copies) {
    for (std::size_t f = 0; f < source.frameCount(); ++f) {
        const auto from = source.frameAt(f);
        const auto to = target.frameAt(f);
        for (const auto& entry : copies) {
            const auto camera = from->camera(entry.first);
            const auto copy = to->camera(entry.second);
            if (!camera || !copy)
                continue;
            if (const auto photo = camera->photo())
                copy->setPhoto(photo->clone());
            if (const auto mask = camera->mask())
                copy->setMask(mask->clone());
        }
    }
}

// A block of the working chunk's cameras of one source chunk, with its tie points triangulated.
std::shared_ptr<CameraBlock> loadChunkBlock(const std::shared_ptr<Chunk>& working,
                                            const std::set<std::int32_t>& keys,
                                            const AlignSettings& settings) {
    auto block = std::make_shared<CameraBlock>();
    loadCameras(*block, working, keys);
    loadPoints(*block, working);
    block->retriangulate(settings);
    return block;
}

matrix4d identityMatrix() {
    matrix4d I;
    I(0, 0) = I(1, 1) = I(2, 2) = I(3, 3) = 1.0;
    return I;
}

// Matches every frame of the working chunk over the pairs; false when a frame fails.
bool matchFrames(const ChunkAligner& aligner, ProgressCallback* progress,
                 const std::shared_ptr<Chunk>& working, const std::set<std::int32_t>& aligned,
                 const std::vector<std::pair<int, int>>& pairs, const ChunkPhotoMatching& match) {
    const std::size_t frames = working->frameCount();
    for (std::size_t f = 0; f < frames; ++f) {
        ProgressCallbackAdaptor frameProgress(progress, 90.0 * f / frames, 90.0 * (f + 1) / frames, false);
        auto cloud = std::make_shared<PointCloud>();
        const auto frame = working->frameAt(f);
        const auto cameras = frame->camerasByKeys(aligned);
        if (!match || !match(aligner, cameras, pairs, cloud, &frameProgress))
            return false;
        cloud->cleanup();
        frame->setPointCloud(cloud);
    }
    return true;
}

// Joins the blocks to the reference block pass after pass while one joins; working result gets
// each joined chunk's transform into the reference block.
void mergeBlocks(std::shared_ptr<CameraBlock> reference,
                 std::vector<std::pair<std::size_t, std::shared_ptr<CameraBlock>>>& work,
                 const std::shared_ptr<Chunk>& working, const AlignSettings& settings,
                 std::map<std::size_t, matrix4d>& result) {
    const matrix4d I = identityMatrix();
    bool joined = true;
    while (!work.empty() && joined) {
        joined = false;
        for (auto it = work.begin(); it != work.end();) {
            double T[16] = {};
            // The chunk's draws follow from its index, not from what the thread drew before.
            const ScopedRandom15 draws(itemSeed(kChunkDraws, static_cast<std::uint64_t>(it->first)));
            if (reference->estimateTransformTo(*it->second, T, settings) == 0) {
                ++it;
                continue;
            }
            auto merged = std::make_shared<CameraBlock>();
            merged->appendBlock(*reference, I.data());
            merged->appendBlock(*it->second, T);
            loadPoints(*merged, working);
            // The loaded tracks have no coordinates yet; later blocks are tied to these points.
            merged->retriangulate(settings);
            std::copy(T, T + 16, result[it->first].data());
            reference = merged;
            it = work.erase(it);
            joined = true;
        }
    }
}

}  // namespace

std::shared_ptr<Chunk> buildCombinedChunk(const std::vector<std::shared_ptr<Chunk>>& chunks,
                                          std::vector<std::set<std::int32_t>>& cameraKeys) {
    cameraKeys.assign(chunks.size(), {});
    auto working = Chunk::create();
    if (!working)
        return working;
    std::size_t frames = 0;
    for (const auto& chunk : chunks)
        frames = std::max(frames, chunk->frameCount());
    while (working->frameCount() < frames)
        working->addFrame();
    std::vector<CameraCopies> copies;
    for (const auto& chunk : chunks)
        copies.push_back(copySensorsAndCameras(*chunk, *working));
    for (std::size_t j = 0; j < chunks.size(); ++j) {
        clonePhotos(*chunks[j], *working, copies[j]);
        for (const auto& entry : copies[j])
            cameraKeys[j].insert(entry.second);
    }
    return working;
}

AlignSettings chunkBlockSettings(const ChunkAligner& aligner) {
    AlignSettings settings;
    settings.filterThreshold = aligner.filterThreshold;
    settings.modelThreshold = aligner.modelThreshold;
    settings.angleThreshold = aligner.angleThreshold * M_PI / 180.0;
    settings.confidence = aligner.confidence;
    settings.minPairInliers = static_cast<std::uint64_t>(std::max(aligner.matchLevel, 0));
    settings.filterSigma = 1;
    settings.minCameras = static_cast<std::uint64_t>(std::max(aligner.minImages, 0));
    settings.verbose = 1;
    return settings;
}

bool alignChunksByPoints(ChunkAligner& aligner, ProgressCallback* progress,
                         const std::vector<std::shared_ptr<Chunk>>& chunks, const ChunkPhotoMatching& match) {
    std::vector<std::set<std::int32_t>> keys;
    const std::shared_ptr<Chunk> working = buildCombinedChunk(chunks, keys);
    if (!working)
        return false;

    const std::set<std::int32_t> aligned = working->alignedCameraKeys();
    std::map<std::int32_t, int> index;
    for (std::int32_t key : aligned)
        index.emplace(key, static_cast<int>(index.size()));
    std::vector<std::pair<int, int>> pairs;
    for (std::size_t i = 0; i < keys.size(); ++i)
        for (std::size_t j = i + 1; j < keys.size(); ++j)
            for (std::int32_t g : keys[i])
                for (std::int32_t h : keys[j])
                    if (index.count(g) && index.count(h))
                        pairs.emplace_back(index[g], index[h]);
    if (pairs.empty()) {
        std::cout << "no aligned cameras to match between the chunks" << std::endl;
        return false;
    }
    if (!matchFrames(aligner, progress, working, aligned, pairs, match))
        return false;

    const std::size_t r = referenceChunkIndex(aligner, chunks);
    const AlignSettings settings = chunkBlockSettings(aligner);
    std::map<std::size_t, matrix4d> result;
    const auto reference = loadChunkBlock(working, keys[r], settings);
    result[r] = identityMatrix();
    std::vector<std::pair<std::size_t, std::shared_ptr<CameraBlock>>> work;
    for (std::size_t n = 0; n < chunks.size(); ++n)
        if (n != r)
            work.emplace_back(n, loadChunkBlock(working, keys[n], settings));
    mergeBlocks(reference, work, working, settings, result);

    for (const auto& entry : result)
        aligner.result[chunks[entry.first]->key()] = entry.second;
    const auto ref = aligner.reference ? aligner.result.find(aligner.reference->key()) : aligner.result.end();
    if (ref != aligner.result.end() && aligner.reference->hasFullReference()) {
        const matrix4d P = multiplyMatrix4x4(aligner.reference->frameBase()->transform().matrix(),
                                             invertMatrix4x4(ref->second));
        for (auto& entry : aligner.result)
            entry.second = multiplyMatrix4x4(P, entry.second);
    }
    return true;
}
