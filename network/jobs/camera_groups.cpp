/*
 * Splits cameras into evenly filled groups by cutting them repeatedly across their direction of
 * largest spread, then hands depth work items to the group of their camera. Work enters through
 * groupWorkItems, which fetches the cameras from the frame and has groupCamerasSpatially number
 * them by recursive bisection. The points are reordered in place while the number array advances
 * in step, so a number belongs to whichever point ends up at the same index.
 */
#include "network/jobs/camera_groups.h"

#include <algorithm>
#include <map>
#include <ostream>

#include "document/frame.h"
#include "document/records/camera.h"
#include "network/jobs/job_cache.h"
#include "numerics/quick_select.h"
#include "numerics/svd.h"

namespace network::jobs {

namespace {

const std::uint64_t kMaxCameraGroups = 100;

}  // namespace

void groupCamerasSpatially(const std::vector<std::shared_ptr<Camera>>& cameras,
                           std::vector<CameraKeyGroup>& groups, std::uint64_t size) {
    const std::uint64_t n = cameras.size();
    const std::uint64_t per = std::max<std::uint64_t>(size, 1);
    // Rounds up: 41 cameras at size 20 give (41 + 19) / 20 = 3 groups. Where the cap applies,
    // groups outgrow size: 2500 cameras would take 125 groups but get 100 of 25.
    const std::uint64_t groupCount = std::min(kMaxCameraGroups, (n + per - 1) / per);
    groups.assign(groupCount, CameraKeyGroup());
    if (groupCount == 0)
        return;
    std::vector<CameraPoint> points;
    points.reserve(n);
    for (const std::shared_ptr<Camera>& camera : cameras) {
        const vector3d c = camera->base()->center();
        points.push_back({camera->key(), c.x, c.y, c.z});
    }
    std::vector<std::uint64_t> numbers(n, 0);
    assignBisectionGroups(points.data(), numbers.data(), n, groupCount, 0);
    // Keys must come from points rather than cameras, because the bisection has changed the order.
    for (std::uint64_t i = 0; i < n; ++i)
        groups[numbers[i]].insert(points[i].key);
}

void assignBisectionGroups(CameraPoint* points, std::uint64_t* numbers, std::uint64_t count,
                           std::uint64_t groupCount, std::uint64_t firstGroup) {
    while (groupCount > 1) {
        const std::uint64_t half = groupCount / 2;
        // Cutting in proportion to the groups on either side keeps sizes even: 41 points for 3
        // groups give d = 13 for the first group, and the other 28 then split into 14 and 14. If
        // count >= groupCount holds here, it holds for both parts too.
        const std::uint64_t d = count * half / groupCount;
        bisectAlongPrincipalAxis(points, d, count - d);
        assignBisectionGroups(points, numbers, d, half, firstGroup);
        // The left part was finished by the recursion. The loop carries on with the right part, so
        // pointers, count and group numbers all have to move past the left one together.
        points += d;
        numbers += d;
        count -= d;
        firstGroup += half;
        groupCount -= half;
    }
    std::fill(numbers, numbers + count, firstGroup);
}

void bisectAlongPrincipalAxis(CameraPoint* points, std::uint64_t a, std::uint64_t b) {
    // With one side empty there is nothing to separate; returning also keeps n above zero for the
    // division below.
    if (a == 0 || b == 0)
        return;
    const std::uint64_t n = a + b;
    double mean[3] = {0, 0, 0};
    for (std::uint64_t j = 0; j < n; ++j) {
        mean[0] += points[j].x;
        mean[1] += points[j].y;
        mean[2] += points[j].z;
    }
    for (double& m : mean)
        m /= static_cast<double>(n);
    // Left undivided by n, since scaling the matrix does not change its principal directions.
    double scatter[9] = {};
    for (std::uint64_t j = 0; j < n; ++j) {
        const double d[3] = {points[j].x - mean[0], points[j].y - mean[1], points[j].z - mean[2]};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                scatter[3 * r + c] += d[r] * d[c];
    }
    double w[3], u[9], v[9], work[6];
    computeSvd(scatter, 3, 3, 3, w, u, 3, v, 3, work);
    // Row 0 of V belongs to the largest singular value.
    const double axis[3] = {v[0], v[1], v[2]};
    std::vector<float> values(n);
    std::vector<std::int32_t> indices(n);
    for (std::uint64_t j = 0; j < n; ++j) {
        // The mean is not subtracted here: it would shift all projections equally and leave their
        // order as it is.
        values[j] = static_cast<float>(axis[0] * points[j].x + axis[1] * points[j].y + axis[2] * points[j].z);
        indices[j] = static_cast<std::int32_t>(j);
    }
    quickSelectByValue(values.data(), indices.data(), static_cast<int>(n), static_cast<int>(a));
    // The reordering reads from a copy, as writing in place would overwrite points that later
    // indices still refer to.
    const std::vector<CameraPoint> copy(points, points + n);
    for (std::uint64_t j = 0; j < n; ++j)
        points[j] = copy[static_cast<std::size_t>(indices[j])];
}

void groupWorkItems(const Frame& frame, const std::vector<DepthWorkItem>& workItems,
                    std::vector<DepthMapGroup>& groups, std::uint64_t size, std::ostream& log) {
    std::set<std::int32_t> keys;
    for (const DepthWorkItem& item : workItems)
        keys.insert(item.key);
    const std::vector<std::shared_ptr<Camera>> cameras = frame.camerasByKeys(keys);
    std::vector<CameraKeyGroup> cameraGroups;
    groupCamerasSpatially(cameras, cameraGroups, size);
    std::map<std::int32_t, std::size_t> groupOfKey;
    for (std::size_t g = 0; g < cameraGroups.size(); ++g)
        for (const std::int32_t key : cameraGroups[g])
            groupOfKey[key] = g;

    groups.assign(cameraGroups.size(), DepthMapGroup());
    // Items of cameras the frame lacks still need a home; group 0 takes them.
    if (groups.empty() && !workItems.empty())
        groups.resize(1);
    for (const DepthWorkItem& item : workItems) {
        const auto it = groupOfKey.find(item.key);
        groups[it == groupOfKey.end() ? 0 : it->second].push_back(item);
    }

    log << "groups:";
    for (const DepthMapGroup& group : groups)
        log << ' ' << group.size();
    log << std::endl;
    // A camera counts once in used for each group that touches it, but once overall in distinct.
    // Groups touching {0, 1, 2} and {1, 3} give 5 used of 4 distinct.
    std::uint64_t used = 0;
    std::set<std::int32_t> distinct;
    for (const DepthMapGroup& group : groups) {
        std::set<std::int32_t> touched;
        for (const DepthWorkItem& item : group) {
            touched.insert(item.key);
            for (const StereoPair& pair : item.pairs) {
                touched.insert(pair.firstKey);
                touched.insert(pair.secondKey);
            }
        }
        used += touched.size();
        distinct.insert(touched.begin(), touched.end());
    }
    log << usageLine(used, distinct.size()) << std::endl;
}

}  // namespace network::jobs
