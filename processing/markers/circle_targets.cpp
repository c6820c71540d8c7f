/*
 * Finds filled circles by resampling each dark blob of the binarised photo around its centre, so
 * that a circle's edge becomes a straight row. detectCircleTargets makes the candidates, and
 * checkCircleEdge labels each polar image afresh to accept or reject it.
 */
#include "processing/markers/circle_targets.h"

#include <cmath>
#include <cstdint>

namespace {

constexpr int kCircleAngles = 150;

}  // namespace

bool checkCircleEdge(const BinaryImage& polar, int edgeRow, int tolerance) {
    const std::vector<RegionStats> regions = regionStats(polar);
    const int count = static_cast<int>(regions.size());
    const double r0 = edgeRow, t = tolerance;
    // The surround and the disc: the largest light region beyond the edge and the largest dark one
    // inside it, the lower label on equal counts.
    int surround = -1, disc = -1;
    for (int i = 0; i < count; ++i) {
        const RegionStats& r = regions[static_cast<std::size_t>(i)];
        const double my = r.sumY / r.count;
        if (r.light && my > r0 &&
            (surround < 0 || r.count > regions[static_cast<std::size_t>(surround)].count))
            surround = i;
        if (!r.light && my < r0 && (disc < 0 || r.count > regions[static_cast<std::size_t>(disc)].count))
            disc = i;
    }
    // A polar image of one tone lacks one of the two regions and fails here.
    if (surround < 0 || disc < 0)
        return false;
    // Computed in doubles: tolerance 50 gives 3.5, so the disc may reach row 88 and the surround
    // may start at row 82.
    const double band = t * 5 / 100 + 1;
    if (regions[static_cast<std::size_t>(disc)].maxY > r0 + band ||
        regions[static_cast<std::size_t>(surround)].minY < r0 - band)
        return false;
    const double centre = t * 10 / 100 + 7;
    for (int i = 0; i < count; ++i) {
        const RegionStats& r = regions[static_cast<std::size_t>(i)];
        if (i == surround || i == disc || r.count < 10)
            continue;
        if (r.maxY > r0 + band)
            return false;
        // A region wholly inside the edge band passes even though it lies far from the centre.
        if (r.maxY > centre && r.minY < r0 - band)
            return false;
    }
    return true;
}

std::vector<TargetDetection> detectCircleTargets(const image<unsigned char>& photo, int tolerance,
                                                 bool inverted) {
    std::vector<TargetDetection> found;
    const CandidateConstants& constants = kCircleTargetCandidates;
    const BinaryImage binary = binarizePhoto(photo, constants.window, constants.offset, inverted);
    const std::vector<RegionStats> regions = findCandidateRegions(binary, constants.minimumCount);
    BinaryImage polar;
    for (const RegionStats& r : regions) {
        // The order matters: resamplePolar fills the shared polar buffer that checkCircleEdge then
        // reads.
        if (!r.candidate || !resamplePolar(binary, r, kCircleAngles, constants.radiusSamples, polar) ||
            !checkCircleEdge(polar, kCircleEdgeRow, tolerance))
            continue;
        // The half pixel turns pixel indices into coordinates where pixel i covers [i, i + 1). A
        // blob of 1257 pixels gets radius 20.
        found.push_back(TargetDetection{r.cx + 0.5, r.cy + 0.5, std::sqrt(r.count / M_PI)});
    }
    return found;
}
