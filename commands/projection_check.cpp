#include "commands/projection_check.h"

#include <map>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/marker.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"

namespace projection_check {

namespace {

// One bit per track: whether the list holds a valid point of it. Built once per point list, so
// that each projection costs one lookup rather than a walk through the points.
class ValidTracks {
public:
    explicit ValidTracks(const std::shared_ptr<PointCloud::Points>& points) {
        if (!points)
            return;
        for (const PointCloud::Point& point : points->records()) {
            if (!(point.flags & PointCloud::Valid) || point.track == PointCloud::NoTrack)
                continue;
            const std::size_t word = point.track / 64;
            if (word >= bits_.size())
                bits_.resize(word + 1, 0);
            bits_[word] |= std::uint64_t(1) << (point.track % 64);
        }
    }
    bool valid(std::uint32_t track) const {
        const std::size_t word = track / 64;
        return word < bits_.size() && (bits_[word] >> (track % 64) & 1) != 0;
    }

private:
    std::vector<std::uint64_t> bits_;
};

// Adds the projections whose track is valid to count, stopping at minimum.
void countValid(const PointCloud::Projections& projections, const ValidTracks& tracks, int minimum,
                int& count) {
    for (const PointCloud::Projection& projection : projections.records()) {
        if (count >= minimum)
            return;
        if (tracks.valid(projection.track))
            ++count;
    }
}

}  // namespace

std::set<std::int32_t> camerasShortOfProjections(const std::shared_ptr<Chunk>& chunk, int minimum) {
    std::set<std::int32_t> shortOf;
    if (!chunk)
        return shortOf;
    std::map<std::int32_t, int> counts;
    for (const std::shared_ptr<CameraBase>& camera : chunk->cameras())
        if (camera)
            counts.emplace(camera->key(), 0);
    for (const std::shared_ptr<Frame>& frame : chunk->frames()) {
        if (!frame || !frame->load())
            continue;
        for (const std::shared_ptr<Marker>& marker : frame->markers()) {
            if (!marker || !marker->isLocatable())
                continue;
            for (std::int32_t key : marker->cameraKeys()) {
                const auto counter = counts.find(key);
                if (counter != counts.end())
                    ++counter->second;
            }
        }
        const std::shared_ptr<PointCloud> cloud = frame->pointCloud();
        if (!cloud)
            continue;
        const ValidTracks common(cloud->points());
        std::map<std::int32_t, ValidTracks> groups;
        for (const std::shared_ptr<Camera>& camera : frame->cameras()) {
            if (!camera || !camera->base() || !camera->base()->aligned())
                continue;
            const auto counter = counts.find(camera->key());
            if (counter == counts.end() || counter->second >= minimum)
                continue;
            const std::shared_ptr<PointCloud::Projections> projections = cloud->projections(camera->key());
            if (!projections || projections->records().empty())
                continue;
            countValid(*projections, common, minimum, counter->second);
            const std::shared_ptr<CameraGroup> group = camera->group();
            if (!group || counter->second >= minimum)
                continue;
            auto groupTracks = groups.find(group->key());
            if (groupTracks == groups.end())
                groupTracks =
                    groups.emplace(group->key(), ValidTracks(cloud->groupPoints(group->key()))).first;
            countValid(*projections, groupTracks->second, minimum, counter->second);
        }
    }
    for (const std::shared_ptr<CameraBase>& camera : chunk->cameras())
        if (camera && camera->aligned() && counts[camera->key()] < minimum)
            shortOf.insert(camera->key());
    return shortOf;
}

}  // namespace projection_check
