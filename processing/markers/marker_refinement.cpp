/*
 * Finds the dark regions of the camera's photo once, then tests each marker's projection against
 * that one list, so no marker's result depends on another's. The photo is loaded before any marker
 * is touched, which is why a failed load leaves every projection as it was.
 */
#include "processing/markers/marker_refinement.h"

#include <cmath>

#include "document/records/camera.h"
#include "document/records/marker.h"
#include "processing/markers/target_blobs.h"
#include "processing/markers/target_photo.h"

namespace {

constexpr int kRefineWindow = 149;
constexpr int kRefineOffset = 10;
constexpr double kRefineMinimumCount = 50;

// The candidate with the fewest pixels whose ellipse holds (x, y); -1 when none does.
int smallestContainingRegion(const std::vector<RegionStats>& regions, double x, double y) {
    int best = -1;
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const RegionStats& r = regions[i];
        if (!r.candidate)
            continue;
        const double dx = x - r.cx, dy = y - r.cy;
        const double c = std::cos(r.angle), s = std::sin(r.angle);
        // Offset turned into the ellipse's own axes and scaled by its semi-axes. With a = 10 and b
        // = 5, an offset of (8, 4) along them gives 0.64 + 0.64 = 1.28, outside.
        const double u = (dx * c + dy * s) / r.a, v = (dy * c - dx * s) / r.b;
        if (u * u + v * v > 1.0)
            continue;
        // The strict comparison keeps the earlier region when counts are equal.
        if (best < 0 || r.count < regions[static_cast<std::size_t>(best)].count)
            best = static_cast<int>(i);
    }
    return best;
}

}  // namespace

bool refineMarkerProjections(const Camera& camera, const std::vector<std::shared_ptr<Marker>>& markers) {
    const std::unique_ptr<image<unsigned char>> photo = loadTargetPhoto(camera);
    if (!photo)
        return false;
    std::vector<RegionStats> regions;
    {
        const BinaryImage binary = binarizePhoto(*photo, kRefineWindow, kRefineOffset, false);
        regions = findCandidateRegions(binary, kRefineMinimumCount);
    }
    for (const std::shared_ptr<Marker>& marker : markers) {
        if (!marker->hasProjection(camera))
            continue;
        // A local copy: neither the move nor the pin flag reaches the marker until setProjection
        // below.
        MarkerProjection p = marker->projection(camera);
        const int found = smallestContainingRegion(regions, p.x, p.y);
        if (found >= 0) {
            const RegionStats& r = regions[static_cast<std::size_t>(found)];
            p.x = static_cast<float>(r.cx) + 0.5f;
            p.y = static_cast<float>(r.cy) + 0.5f;
            p.pinned = true;
        } else {
            p.pinned = false;
        }
        marker->setProjection(camera, p);
    }
    return true;
}
