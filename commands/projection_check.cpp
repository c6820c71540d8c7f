#include "commands/projection_check.h"

#include <algorithm>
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

// Per track the number of the given point lists that hold a valid point of it: one byte each,
// so that a projection costs one load rather than a walk through the points.
class ValidTracks {
public:
    void add(const std::shared_ptr<PointCloud::Points>& points) {
        if (!points)
            return;
        for (const PointCloud::Point& point : points->records()) {
            if (!(point.flags & PointCloud::Valid) || point.track == PointCloud::NoTrack)
                continue;
            if (point.track >= counts_.size())
                counts_.resize(std::size_t(point.track) + 1, 0);
            if (counts_[point.track] < 255)
                ++counts_[point.track];
        }
    }
    bool empty() const { return counts_.empty(); }

    // Adds to count the valid points of the projections' tracks, stopping at minimum. Blocks are
    // summed without branches and the limit is checked between them.
    void count(const PointCloud::Projections& projections, int minimum, int& count) const {
        if (counts_.empty())
            return;
        const std::vector<PointCloud::Projection>& records = projections.records();
        const std::uint8_t* table = counts_.data();
        const std::size_t size = counts_.size();
        constexpr std::size_t kBlock = 256;
        for (std::size_t begin = 0; begin < records.size() && count < minimum; begin += kBlock) {
            const std::size_t end = std::min(records.size(), begin + kBlock);
            std::uint32_t sum = 0;
            for (std::size_t i = begin; i < end; ++i) {
                const std::uint32_t track = records[i].track;
                sum += track < size ? table[track] : 0;
            }
            count += int(std::min<std::uint32_t>(sum, std::uint32_t(minimum)));
        }
    }

private:
    std::vector<std::uint8_t> counts_;  // saturated: a clean list holds a track once
};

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
        ValidTracks common;
        common.add(cloud->points());
        // The common points together with a group's, made on the first camera of the group.
        std::map<std::int32_t, ValidTracks> withGroup;
        for (const std::shared_ptr<Camera>& camera : frame->cameras()) {
            if (!camera || !camera->base() || !camera->base()->aligned())
                continue;
            const auto counter = counts.find(camera->key());
            if (counter == counts.end() || counter->second >= minimum)
                continue;
            const std::shared_ptr<PointCloud::Projections> projections = cloud->projections(camera->key());
            if (!projections || projections->records().empty())
                continue;
            const ValidTracks* tracks = &common;
            if (const std::shared_ptr<CameraGroup> group = camera->group()) {
                auto found = withGroup.find(group->key());
                if (found == withGroup.end()) {
                    found = withGroup.emplace(group->key(), common).first;
                    found->second.add(cloud->groupPoints(group->key()));
                }
                tracks = &found->second;
            }
            tracks->count(*projections, minimum, counter->second);
        }
    }
    for (const std::shared_ptr<CameraBase>& camera : chunk->cameras())
        if (camera && camera->aligned() && counts[camera->key()] < minimum)
            shortOf.insert(camera->key());
    return shortOf;
}

}  // namespace projection_check
