/*
 * Computes a chunk's transform to world coordinates from its reference data, without iterating.
 * Weights for the two kinds of pairs are chosen first, then camera and marker pairs are collected
 * into flat arrays. Three or more pairs go to the similarity fit; with fewer, the scale bars
 * supply a scale that is combined with the current rotation. Results are built in locals and
 * assigned to the output only on success.
 */
#include "processing/align/transformation_estimation.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/marker_position.h"
#include "document/records/scalebar.h"
#include "numerics/geometry/similarity.h"

namespace {

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();  // 2^-52

// Points are stored flat, three doubles each, with one weight per pair, as the fit takes raw
// pointers. Adding through add() keeps the three arrays in step, so the number of weights is the
// number of pairs.
struct PointPairs {
    std::vector<double> source, target, weights;

    void add(const vector3d& s, const vector3d& t, double w) {
        source.insert(source.end(), {s.x, s.y, s.z});
        target.insert(target.end(), {t.x, t.y, t.z});
        weights.push_back(w);
    }
    int count() const { return static_cast<int>(weights.size()); }
};

// Weights of camera and marker pairs: a kind whose accuracy is exactly 0 is set aside with next
// to no weight while the other kind decides, unless both are 0.
void pairWeights(double cameraAccuracy, double markerAccuracy, double& cameraWeight, double& markerWeight) {
    // Only an exact zero is special. An accuracy of 1e-6 takes the ordinary branch and weighs 1e6.
    const bool cameraZero = cameraAccuracy == 0.0;
    const bool markerZero = markerAccuracy == 0.0;
    if (cameraZero && markerZero) {
        cameraWeight = markerWeight = 1.0;
    } else if (cameraZero) {
        // The weight is tiny but not zero, and pairs set aside still count towards the three that
        // the fit requires.
        cameraWeight = 1e-10;
        markerWeight = 1.0;
    } else if (markerZero) {
        cameraWeight = 1.0;
        markerWeight = 1e-10;
    } else {
        cameraWeight = 1.0 / cameraAccuracy;
        markerWeight = 1.0 / markerAccuracy;
    }
}

void collectPairs(const std::shared_ptr<Chunk>& chunk, double cameraWeight, double markerWeight,
                  PointPairs& pairs) {
    // A camera contributes at most one pair, while a marker contributes one for each frame in
    // which it can be triangulated, so a marker in two frames counts twice against the same
    // reference.
    for (std::size_t i = 0; i < chunk->cameraCount(); ++i) {
        const auto camera = chunk->cameraAt(i);
        vector3d reference;
        if (camera && camera->aligned() && cameraReferenceIfSet(chunk, camera, reference))
            pairs.add(camera->center(), reference, cameraWeight);
    }
    for (std::size_t f = 0; f < chunk->frameCount(); ++f) {
        const auto frame = chunk->frameAt(f);
        if (!frame)
            continue;
        for (std::size_t m = 0; m < frame->markerCount(); ++m) {
            const auto marker = frame->markerAt(m);
            vector3d reference, position;
            if (marker && markerReferenceIfSet(chunk, marker->base(), reference) &&
                marker->triangulate(position))
                pairs.add(position, reference, markerWeight);
        }
    }
}

// The weighted mean ratio of reference to measured bar length; false without a usable bar.
bool scaleFromScalebars(const std::shared_ptr<Chunk>& chunk, double& scale) {
    bool kept = false;
    double weightSum = 0.0, ratioSum = 0.0;
    for (std::size_t f = 0; f < chunk->frameCount(); ++f) {
        const auto frame = chunk->frameAt(f);
        if (!frame)
            continue;
        for (std::size_t b = 0; b < frame->scalebarCount(); ++b) {
            const auto bar = frame->scalebarAt(b);
            if (!bar || !bar->base()->reference.enabled || !bar->base()->reference.distanceSet)
                continue;
            // Both ends must be markers that triangulate in this frame; otherwise the bar has no
            // measured length and is skipped.
            const auto end0 = bar->marker0(), end1 = bar->marker1();
            vector3d p0, p1;
            if (!end0 || !end1 || !end0->triangulate(p0) || !end1->triangulate(p1))
                continue;
            kept = true;
            const vector3d d = p1 - p0;
            const double measured = std::sqrt(dot(d, d));
            const double reference = bar->base()->reference.distance;
            const double weight = 1.0;
            // Keeps the division away from a zero length and a vanishing reference from pulling
            // the mean to zero. The comparison is strict, so a length of exactly 2^-52 is ignored.
            if (measured > kEpsilon && reference > kEpsilon) {
                weightSum += weight;
                ratioSum += weight * reference / measured;
            }
        }
    }
    if (!kept || !(weightSum > kEpsilon))
        return false;
    scale = ratioSum / weightSum;
    return true;
}

}  // namespace

bool estimateChunkTransform(const std::shared_ptr<Chunk>& chunk, matrix4d& matrix) {
    if (!chunk)
        return false;
    const auto frameBase = chunk->frameBase();
    double cameraWeight = 1.0, markerWeight = 1.0;
    pairWeights(frameBase->accuracyCameras, frameBase->accuracyMarkers, cameraWeight, markerWeight);
    PointPairs pairs;
    collectPairs(chunk, cameraWeight, markerWeight, pairs);

    // Two pairs would leave the rotation about the line through them undetermined, so three is the
    // least a similarity needs.
    if (pairs.count() >= 3) {
        matrix4d T;
        if (!estimateSimilarityTransform(T.data(), pairs.source.data(), pairs.target.data(), pairs.count(),
                                         nullptr, true, pairs.weights.data())) {
            // A failed fit ends here and does not fall back to the scale bars, even if usable ones
            // exist.
            std::cout << "Can't estimate transformation" << std::endl;
            return false;
        }
        // Fixes the bottom row to exactly 0 0 0 1, so the result is affine whatever the fit left
        // there.
        T(3, 0) = T(3, 1) = T(3, 2) = 0.0;
        T(3, 3) = 1.0;
        matrix = T;
        return true;
    }

    double scale = 1.0;
    if (!scaleFromScalebars(chunk, scale))
        return false;
    matrix4d scaling;
    scaling(0, 0) = scaling(1, 1) = scaling(2, 2) = scale;
    scaling(3, 3) = 1.0;
    // Only the rotation of the current transform is used; its scale and translation do not enter.
    // With a scale of 4 the upper 3 × 3 block is 4R.
    matrix = multiplyMatrix4x4(scaling, matrix3x3ToMatrix4x4(frameBase->transform().rotation()));
    return true;
}
