/*
 * Grows a common frame outward from one reference part by alternating two estimates: shared points
 * as means over the placed parts, and part transforms fitted to those points. The two steps
 * exchange data through the points, their known flags and each part's placed flag, so a fit
 * reflects the last updatePoints. run repeats the cycle until a pass places nothing, then
 * expresses the transforms relative to the reference.
 */
#include "processing/sfm/part_aligner.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "numerics/geometry/similarity.h"
#include "numerics/matrix4_inverse.h"

namespace {

constexpr int kRefineRounds = 5;

// M·(x, y, z, 1) divided by its fourth component.
void mapPoint(const std::array<double, 16>& M, double x, double y, double z, double* out) {
    // A similarity has the fourth row (0, 0, 0, 1), which makes w 1. The all-zero transform of a
    // part not yet placed would make it 0, so such parts must be skipped before mapping.
    const double w = M[12] * x + M[13] * y + M[14] * z + M[15];
    for (int i = 0; i < 3; ++i)
        out[i] = (M[4 * i] * x + M[4 * i + 1] * y + M[4 * i + 2] * z + M[4 * i + 3]) / w;
}

// The mean is per point pair, not per coordinate: a summed squared distance of 1.0 over 4 pairs
// gives 0.5.
double rms(double squaredError, std::uint64_t pairs) {
    return pairs > 0 ? std::sqrt(squaredError / static_cast<double>(pairs)) : 0.0;
}

}  // namespace

PartAligner::PartAligner(std::uint64_t partCount, std::uint64_t pointCount)
    : parts(partCount), points(pointCount, std::array<double, 3>{0.0, 0.0, 0.0}), known(pointCount, 0) {}

bool PartAligner::run(std::uint64_t reference) {
    for (AlignerPart& part : parts)
        part.placed = false;
    // Coordinates in points may remain from an earlier run, since fitPart reads only those marked
    // known.
    std::fill(known.begin(), known.end(), 0);
    if (reference >= parts.size())
        return true;
    AlignerPart& base = parts[reference];
    base.transform.fill(0.0);
    for (int i = 0; i < 4; ++i)
        base.transform[5 * i] = 1.0;
    base.placed = true;
    // There are at most as many passes as parts: the reference is placed already, placed is not
    // cleared inside the loop, and each repeat needs a newly placed part.
    do {
        updatePoints();
        optimize();
    } while (addParts() > 0);

    // optimize refits the reference like the other placed parts, so its transform can drift from
    // the identity. Multiplying by the inverse on the left removes that drift and keeps the parts'
    // relative placement; points still holds the estimates from before this step.
    std::array<double, 16> inverse;
    if (tryInvertMatrix4x4(parts[reference].transform.data(), inverse.data())) {
        for (AlignerPart& part : parts)
            multiplyMatrix4x4(inverse.data(), part.transform.data(), part.transform.data());
    }
    return true;
}

void PartAligner::updatePoints() {
    std::vector<std::array<double, 3>> sums(points.size(), std::array<double, 3>{0.0, 0.0, 0.0});
    std::vector<std::uint64_t> counts(points.size(), 0);
    for (const AlignerPart& part : parts) {
        if (!part.placed)
            continue;
        for (const PartObservation& o : part.observations) {
            if (o.point >= points.size())
                continue;
            double p[3];
            mapPoint(part.transform, o.x, o.y, o.z, p);
            for (int i = 0; i < 3; ++i)
                sums[o.point][i] += p[i];
            // Each observation has equal weight, so a part listing a point twice counts twice in
            // its mean.
            ++counts[o.point];
        }
    }
    for (std::size_t k = 0; k < points.size(); ++k) {
        known[k] = counts[k] > 0;
        if (counts[k] == 0)
            continue;
        for (int i = 0; i < 3; ++i)
            points[k][i] = sums[k][i] / static_cast<double>(counts[k]);
    }
}

bool PartAligner::fitPart(const AlignerPart& part, std::array<double, 16>& transform, double& squaredError,
                          std::uint64_t& pairs) const {
    std::vector<double> source, target;
    for (const PartObservation& o : part.observations) {
        if (o.point >= points.size() || !known[o.point])
            continue;
        source.insert(source.end(), {o.x, o.y, o.z});
        target.insert(target.end(), points[o.point].begin(), points[o.point].end());
    }
    const std::size_t n = source.size() / 3;
    // Fitting into a local leaves the caller's transform untouched on failure, which optimize
    // needs to keep the previous one.
    std::array<double, 16> fitted;
    if (n == 0 || !estimateSimilarityTransform(fitted.data(), source.data(), target.data(),
                                               static_cast<int>(n), nullptr, fitScale, nullptr))
        return false;
    transform = fitted;
    squaredError = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        double p[3];
        mapPoint(transform, source[3 * i], source[3 * i + 1], source[3 * i + 2], p);
        for (int j = 0; j < 3; ++j)
            squaredError += (p[j] - target[3 * i + j]) * (p[j] - target[3 * i + j]);
    }
    pairs = n;
    return true;
}

std::uint64_t PartAligner::addParts() {
    std::uint64_t added = 0, pairs = 0;
    double total = 0.0;
    // Every part of the pass is fitted to the same point estimates: a part placed here counts
    // only from the next updatePoints on.
    for (AlignerPart& part : parts) {
        if (part.placed)
            continue;
        double error = 0.0;
        std::uint64_t n = 0;
        // A part that fails here stays unplaced and is tried again in the next pass, when more
        // points may be known.
        if (!fitPart(part, part.transform, error, n))
            continue;
        part.placed = true;
        total += error;
        pairs += n;
        ++added;
    }
    if (added > 0 && verbose)
        std::cout << "adding " << added << " parts, " << rms(total, pairs) << " error" << std::endl;
    return added;
}

void PartAligner::optimize() {
    for (int round = 0; round < kRefineRounds; ++round) {
        // Points are estimated once per round, so the refits below share the same targets whatever
        // the order of the parts.
        updatePoints();
        double total = 0.0;
        std::uint64_t pairs = 0;
        for (AlignerPart& part : parts) {
            if (!part.placed)
                continue;
            double error = 0.0;
            std::uint64_t n = 0;
            if (!fitPart(part, part.transform, error, n))
                continue;
            total += error;
            pairs += n;
        }
        if (verbose)
            std::cout << "optimize: " << pairs << " points, " << rms(total, pairs) << " error" << std::endl;
    }
}
