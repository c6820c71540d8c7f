/*
 * Fuses several depth images of one camera into one map. `mergePairDepths` checks the input,
 * prepares a weight image and a baseline per source, then resizes the result and fills it in
 * parallel pieces. For each pixel it gathers the non-zero samples and hands them to `fusePixel`,
 * which reduces them to one depth. Everything read from the sources is fetched or copied before
 * the resize, because the result may be one of them.
 */
#include "processing/dense/pair_depth_fusion.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "document/records/camera.h"
#include "processing/dense/heard_blocks.h"

namespace {

// One image's sample at a pixel: depth, border weight and baseline.
struct Candidate {
    float depth, weight, baseline;
};

// The fused value of one pixel from its candidates (reordered in place).
float fusePixel(Candidate* candidates, std::size_t count, float focal) {
    // The caller passes at least one candidate, and the one with the largest weight passes the
    // half-weight test, so the median below has a sample to pick.
    float maxWeight = 0.0f;
    for (std::size_t k = 0; k < count; ++k)
        maxWeight = std::fmax(maxWeight, candidates[k].weight);
    // Compacts in place: `kept` never runs ahead of `k`, so no unread candidate is overwritten.
    std::size_t kept = 0;
    for (std::size_t k = 0; k < count; ++k)
        if (candidates[k].weight >= maxWeight / 2.0f)
            candidates[kept++] = candidates[k];
    // A few to a few dozen pairs: an exchange sort, stable for equal depths.
    for (std::size_t k = 1; k < kept; ++k)
        for (std::size_t q = k; q > 0 && candidates[q].depth < candidates[q - 1].depth; --q)
            std::swap(candidates[q], candidates[q - 1]);
    // Median weighted by baseline.
    float half = 0.0f;
    for (std::size_t k = 0; k < kept; ++k)
        half += candidates[k].baseline;
    half /= 2.0f;
    std::size_t at = 0;
    // With baselines 1, 1, 3 half is 2.5, then 1.5, then 0.5, stopping at the third sample. On a
    // tie the strict comparison keeps the smaller depth, and `at + 1 < kept` holds the index in
    // range whatever the rounding.
    while (at + 1 < kept && half > candidates[at].baseline)
        half -= candidates[at++].baseline;
    const float median = candidates[at].depth;
    // At median 14 and focal 1000 the tolerance is 0.056.
    const float tolerance = 4.0f * median / focal;
    float sum = 0.0f, weightSum = 0.0f;
    for (std::size_t k = 0; k < kept; ++k)
        if (std::fabs(candidates[k].depth - median) < tolerance) {
            const float w = candidates[k].weight * candidates[k].baseline;
            sum += w * candidates[k].depth;
            weightSum += w;
        }
    // The sum is zero when no sample is within tolerance, or when those that are have zero
    // baselines; the pixel then becomes a hole rather than a division by zero.
    return weightSum > 0.0f ? sum / weightSum : 0.0f;
}

}  // namespace

bool mergePairDepths(const std::vector<std::shared_ptr<DepthImage>>& images,
                     const std::vector<std::shared_ptr<CameraBase>>* cameras, DepthImage& result,
                     const std::function<void()>& heard) {
    const std::size_t n = images.size();
    if (n == 0 || (cameras && cameras->size() != n))
        return false;
    const DepthImage& first = *images[0];
    const uint64_t W = first.width, H = first.height;
    for (const auto& img : images)
        if (!img || img->width != W || img->height != H || (W * H != 0 && !img->data))
            return false;
    // The centre is the transform's last column, divided by its homogeneous scale.
    const double w = first.transform(3, 3);
    const vector3d c{first.transform(0, 3) / w, first.transform(1, 3) / w, first.transform(2, 3) / w};
    const float focal = static_cast<float>((first.camera.fx + first.camera.fy) / 2.0);

    const std::size_t pixels = static_cast<std::size_t>(W * H);
    std::vector<std::vector<float>> weights(n);
    // Equal baselines of 1 leave the border weights alone to decide the mean.
    std::vector<float> baselines(n, 1.0f);
    for (std::size_t i = 0; i < n; ++i) {
        weights[i].resize(pixels);
        images[i]->borderWeights(weights[i].data(), true, heard);
        if (cameras) {
            const vector3d d = (*cameras)[i]->center() - c;
            baselines[i] = static_cast<float>(std::sqrt(dot(d, d)));
        }
        if (heard)
            heard();
    }

    // The result may be one of the images: copy what it needs first.
    const CorrectedCalibration camera = first.camera;
    const matrix4d transform = first.transform;
    std::vector<const float*> depths(n);
    std::vector<std::unique_ptr<float[]>> kept;
    for (std::size_t i = 0; i < n; ++i) {
        depths[i] = images[i]->data;
        // Only an image that is the result itself needs its depths saved, since the resize and the
        // writes below would destroy them; the others are read where they are.
        if (images[i].get() == &result && pixels != 0) {
            kept.emplace_back(new float[pixels]);
            std::copy(depths[i], depths[i] + pixels, kept.back().get());
            depths[i] = kept.back().get();
        }
    }
    result.resize(W, H);
    result.camera = camera;
    result.transform = transform;
    float* out = result.data;
    const int64_t count = static_cast<int64_t>(pixels);
    constexpr int64_t kPiecePixels = 65536;
    dense_detail::forBlocksHeard(dense_detail::pieceCount(count, kPiecePixels), heard, [&](int64_t k) {
        // Scratch space belongs to one piece, so threads share no candidates; `m` restarts at each
        // pixel and makes older entries irrelevant.
        std::vector<Candidate> candidates(n);
        // The last piece may be short: with 160,000 pixels, piece 2 runs from 131,072 to 160,000.
        const int64_t last = std::min(count, (k + 1) * kPiecePixels);
        for (int64_t p = k * kPiecePixels; p < last; ++p) {
            std::size_t m = 0;
            for (std::size_t i = 0; i < n; ++i) {
                const float d = depths[i][p];
                if (d != 0.0f)
                    candidates[m++] = {d, weights[i][static_cast<std::size_t>(p)], baselines[i]};
            }
            out[p] = m == 0 ? 0.0f : fusePixel(candidates.data(), m, focal);
        }
    });
    return true;
}
