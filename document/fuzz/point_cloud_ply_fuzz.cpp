// Fuzz target: the readers of the sparse cloud's part files (tracks, points, projections and the
// merged layout of older projects) on outside bytes, each from the start of the input.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "document/tie_points/point_cloud_parts.h"
#include "document/tie_points/point_cloud_ply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        std::istringstream in(bytes);
        PointCloudTracks tracks;
        readTrackColorsPly(&tracks, nullptr, in);
    }
    {
        std::istringstream in(bytes);
        PointCloudPoints points;
        readPointsPly(&points, nullptr, in);
    }
    {
        std::istringstream in(bytes);
        PointCloudProjections projections;
        readProjectionsPly(&projections, in);
    }
    {
        std::istringstream in(bytes);
        PointCloudTracks tracks;
        PointCloudPoints points;
        std::vector<uint32_t> frames;
        readLegacyPointsPly(&tracks, &points, nullptr, in, &frames);
    }
    return 0;
}
