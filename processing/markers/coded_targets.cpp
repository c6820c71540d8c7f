/*
 * Turns a photo into numbered dot centres by binarising it, unrolling the surroundings of each
 * candidate blob into a polar image and reading the ring there as bits. The polar image is first
 * turned to a gap, then its dark regions are tested as ring sectors, and the sectors found set the
 * bits of a code. The code depends on where the reading started, so it is reduced to its minimal
 * rotation before the table lookup. A code or number of 0 means a failed reading and drops the
 * blob.
 */
#include "processing/markers/coded_targets.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// detectCodedTargets samples with this width and readCodeRing divides by it to recover the sector
// count (180 columns give 12), so both must use the same value.
constexpr int kSamplesPerSector = 15;
// First row below the dot's end (row 18) and above the ring's start (row 36 or 40.5).
constexpr int kGapSearchRow = 30;

// Whether a polar region passes as a ring sector; also gives its moment box in columns.
bool isRingSector(const RegionStats& r, int columns, double inner, double outer, double tolerance, double& x0,
                  double& x1) {
    // The lower limit on the count also keeps the divisions below away from zero.
    if (r.light || r.count < 200)
        return false;
    const double mx = r.sumX / r.count, my = r.sumY / r.count;
    // A uniform run of half-width h has variance h²/3, so the root of three times the variance
    // gives the half-width back: 15 full columns give about 7.48.
    const double hx = std::sqrt(std::max(0.0, 3.0 * (r.sumX2 / r.count - mx * mx)));
    const double hy = std::sqrt(std::max(0.0, 3.0 * (r.sumY2 / r.count - my * my)));
    x0 = std::max(mx - hx, 0.0);
    x1 = std::min(mx + hx, static_cast<double>(columns));
    const double y0 = my - hy, y1 = my + hy;
    // With tolerance 50 the bands reach 5 rows inwards and 15 outwards, so an inner edge at 40.5
    // may lie from row 35.5 to 55.5.
    const double inside = tolerance * 10 / 100, outside = tolerance * 30 / 100;
    const double middle = (inner + outer) / 2;
    // Near 1 for a filled rectangle: 15 columns by 23 rows give 14.97 · 22.98 / 345, about 0.997.
    // An L-shape has a moment box larger than its area.
    const double boxFill = (x1 - x0) * (y1 - y0) / r.count;
    return r.minY >= inner - inside && r.minY <= inner + outside && r.maxY >= outer - inside &&
           r.maxY <= outer + outside && my >= middle - inside && my <= middle + outside && boxFill >= 0.9 &&
           boxFill <= 1.1;
}

}  // namespace

RingEdges codeRingEdges(int sectors) {
    return sectors == 8 ? RingEdges{36, 63} : RingEdges{40.5, 63};
}

BinaryImage alignRingToGap(const BinaryImage& polar) {
    const int columns = polar.width;
    int best = 0, bestReach = -1;
    for (int k = 0; k < columns; ++k) {
        int reach = kPolarRows - 1;
        for (int j = kGapSearchRow; j < polar.height; ++j)
            if (polar.at(k, j) == 0) {
                reach = j;
                break;
            }
        // Strictly greater, so the first of equally far-reaching columns is kept.
        if (reach > bestReach) {
            bestReach = reach;
            best = k;
        }
    }
    BinaryImage out(columns, polar.height, 0);
    for (int j = 0; j < polar.height; ++j)
        for (int k = 0; k < columns; ++k)
            out.at(k, j) = polar.at((k + best) % columns, j);
    return out;
}

std::int32_t readCodeRing(const BinaryImage& polar, double inner, double outer, int tolerance) {
    const int columns = polar.width;
    const int sectors = columns / kSamplesPerSector;
    if (sectors <= 0)
        return 0;
    const std::vector<RegionStats> regions = regionStats(polar);

    struct Sector {
        double x0, x1;
    };
    // One entry can span several sectors, because neighbouring dark sectors merge into one region;
    // code 71 gives a run of three and a single one.
    std::vector<Sector> ring;
    std::vector<char> isSector(regions.size(), 0);
    int outerRow = INT_MIN;
    for (std::size_t i = 0; i < regions.size(); ++i) {
        double x0 = 0, x1 = 0;
        if (!isRingSector(regions[i], columns, inner, outer, tolerance, x0, x1))
            continue;
        isSector[i] = 1;
        ring.push_back({x0, x1});
        outerRow = std::max(outerRow, regions[i].maxY);
    }
    if (ring.empty())
        return 0;
    // Dark structure between the dot and the ring's outer edge that is no sector: a smudge or a
    // neighbouring shape, not a clean target.
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const RegionStats& r = regions[i];
        // Needs its own pass, since outerRow is final only after all sectors are known. The limit
        // of row 4 leaves out the dot, which starts at the centre.
        if (!isSector[i] && !r.light && r.count >= 20 && r.minY >= 4 && r.minY <= outerRow)
            return 0;
    }
    // Sector boundaries lie at a common phase modulo 15 columns.
    int histogram[kSamplesPerSector] = {};
    for (const Sector& s : ring) {
        ++histogram[static_cast<int>(s.x0 + 0.5) % kSamplesPerSector];
        ++histogram[static_cast<int>(s.x1 + 0.5) % kSamplesPerSector];
    }
    const int phase =
        static_cast<int>(std::max_element(histogram, histogram + kSamplesPerSector) - histogram);
    std::int32_t code = 0;
    for (const Sector& s : ring) {
        // Adding 15 keeps the numerator positive for any phase. With phase 0, a box from 59.5 to
        // 74.5 gives first 5 and end 6, so bit 5 is set; indices past the last sector wrap round
        // in the loop.
        const int first = static_cast<int>((s.x0 + kSamplesPerSector - phase) / kSamplesPerSector + 0.5);
        const int end = static_cast<int>((s.x1 + kSamplesPerSector - phase) / kSamplesPerSector + 0.5);
        for (int k = first; k < end; ++k)
            code |= std::int32_t(1) << (k % sectors);
    }
    return code;
}

std::map<int, TargetPoint> detectCodedTargets(const image<unsigned char>& photo, const CodeTable& table,
                                              int sectors, int tolerance, bool inverted) {
    std::map<int, TargetPoint> found;
    // The upper limit keeps each bit of the code below the sign bit of the 32-bit value.
    if (sectors <= 0 || sectors > 30 || table.codes.empty())
        return found;
    const CandidateConstants& constants = kCodedTargetCandidates;
    const BinaryImage binary = binarizePhoto(photo, constants.window, constants.offset, inverted);
    std::vector<RegionStats> regions = findCandidateRegions(binary, constants.minimumCount);
    const RingEdges edges = codeRingEdges(sectors);
    BinaryImage polar;
    for (RegionStats& r : regions) {
        if (!r.candidate)
            continue;
        if (!resamplePolar(binary, r, kSamplesPerSector * sectors, constants.radiusSamples, polar))
            continue;
        const std::int32_t code = minimalRotation(
            readCodeRing(alignRingToGap(polar), edges.inner, edges.outer, tolerance), sectors);
        if (code == 0)
            continue;
        r.number = table.numberOf(code);
        if (r.number == 0)
            continue;
        found[r.number] = TargetPoint{static_cast<float>(r.cx) + 0.5f, static_cast<float>(r.cy) + 0.5f};
    }
    return found;
}
