#include "processing/align/neighbour_matches.h"

#include <cstdint>
#include <set>

#include "processing/align/camera_block_loading.h"
#include "processing/align/camera_block_tracks.h"

namespace {

// Keys of the cameras outside the block that share matches with an aligned block camera.
std::set<std::int32_t> neighbourKeys(const CameraBlock& block, const MatchCounts& matchCounts) {
    std::set<std::int32_t> inBlock, aligned;
    for (const BlockCamera& camera : block.cameras) {
        const std::int32_t key = static_cast<std::int32_t>(camera.key);
        inBlock.insert(key);
        if (camera.valid)
            aligned.insert(key);
    }
    std::set<std::int32_t> neighbours;
    for (const auto& entry : matchCounts) {
        if (entry.second == 0)
            continue;
        const std::int32_t first = entry.first.first, second = entry.first.second;
        const bool firstIn = inBlock.count(first) != 0, secondIn = inBlock.count(second) != 0;
        if (firstIn == secondIn)
            continue;
        const std::int32_t own = firstIn ? first : second;
        if (aligned.count(own) != 0)
            neighbours.insert(firstIn ? second : first);
    }
    return neighbours;
}

}  // namespace

bool loadMatches(CameraBlock& block, const std::shared_ptr<Chunk>& chunk, const MatchCounts& matchCounts,
                 const AlignSettings& settings) {
    const std::set<std::int32_t> neighbours = neighbourKeys(block, matchCounts);
    const std::size_t cameraCount = block.cameras.size();
    const std::size_t sensorCount = block.sensors.size();
    const std::size_t stationCount = block.stations.size();

    appendCameras(block, chunk, neighbours);
    extendTracks(block, chunk, neighbours);
    block.rebuildPoints();
    block.filterPoints(settings.modelThreshold, settings);
    if (block.addPhotosOnce(settings) > 0)
        block.filterPoints(settings.modelThreshold, settings);
    block.computePointScales();

    block.cameras.resize(cameraCount);
    block.sensors.resize(sensorCount);
    block.stations.resize(stationCount);
    return true;
}
