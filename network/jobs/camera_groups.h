#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <set>
#include <vector>

#include "processing/dense/depth_device_context.h"

class Camera;
class Frame;

// Cameras cut into groups of nearby cameras by recursive bisection of their centres along the
// direction of largest spread, so that each dense cloud subtask loads photos that lie together.
namespace network::jobs {

struct CameraPoint {
    std::int32_t key = 0;
    double x = 0, y = 0, z = 0;
};

using CameraKeyGroup = std::set<std::int32_t>;
using DepthMapGroup = std::vector<DepthWorkItem>;

// ceil(n / size) groups, at most 100, whose sizes differ by at most one; none for no camera. A
// size of 0 counts as 1.
void groupCamerasSpatially(const std::vector<std::shared_ptr<Camera>>& cameras,
                           std::vector<CameraKeyGroup>& groups, std::uint64_t size);

// Gives each of the count points a group number from firstGroup to firstGroup + groupCount - 1,
// reordering the points; needs count >= groupCount for every group to get a point.
void assignBisectionGroups(CameraPoint* points, std::uint64_t* numbers, std::uint64_t count,
                           std::uint64_t groupCount, std::uint64_t firstGroup);

// Reorders the a + b points so that the first a have the smallest projections on the direction
// of largest spread of all of them.
void bisectAlongPrincipalAxis(CameraPoint* points, std::uint64_t a, std::uint64_t b);

// The work items cut into groups by the spatial groups of their cameras, in input order within
// a group (a camera the frame lacks goes to group 0). Prints the group sizes and how often a
// camera's photo is loaded across the groups to log.
void groupWorkItems(const Frame& frame, const std::vector<DepthWorkItem>& workItems,
                    std::vector<DepthMapGroup>& groups, std::uint64_t size, std::ostream& log);

}  // namespace network::jobs
