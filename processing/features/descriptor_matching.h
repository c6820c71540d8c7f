#pragma once

// What both descriptor indexes share: class buckets of the indexed set and the query loop with
// its ratio test. Internal to the feature library.

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "processing/features/feature_set.h"

namespace descriptor_matching {

// Classes an index can hold: 0 .. 255.
constexpr int kMaxClass = 255;

// 1 + the highest classId in 0..255 of the set; 0 when there is none.
int classCount(const FeatureSet& set);

// Calls build(c, first, count) for every run of equal classId with c in 0 .. classes - 1, in
// set order. A class split over several runs is built once per run, so the last run wins: the
// set must be grouped by class.
template <typename Build>
void forEachClassRun(const FeatureSet& set, int classes, Build&& build) {
    const Keypoint* k = set.keypoints();
    const auto n = static_cast<std::int64_t>(set.size());
    for (std::int64_t i = 0; i < n;) {
        std::int64_t j = i + 1;
        while (j < n && k[j].classId == k[i].classId)
            ++j;
        const int c = k[i].classId;
        if (c >= 0 && c < classes)
            build(c, i, j - i);
        i = j;
    }
}

// Writes out[i] for every query keypoint i: the indexed keypoint classStart[c] + best when the
// search of its class c found two candidates and best < ratio * second on squared distances,
// else -1. makeSearcher() gives each thread its searcher, whose ready() says whether its
// working memory was obtained (if not, that thread's queries stay at -1) and whose
// search(c, descriptor, stamp, best, distances) returns the candidates found (0, 1 or 2),
// nearest first. Queries are searched in the order of leafOf(c, descriptor), the leaf the query
// reaches in a tree of its class, so that queries searched one after another walk the same nodes
// and compare with the same indexed descriptors while they are in cache; every search is
// independent of the others, so the order changes no answer. Parallel loops take chunks of 10
// queries of that order. A query set of another descriptor length gets -1 throughout.
template <typename MakeSearcher, typename LeafOf>
void matchAll(const FeatureSet& query, std::int32_t* out, bool parallel, std::uint64_t descriptorLength,
              const std::vector<std::int32_t>& classStart, float ratio, MakeSearcher&& makeSearcher,
              LeafOf&& leafOf) {
    const auto n = static_cast<std::int64_t>(query.size());
    const bool comparable = query.descriptorSize() == descriptorLength && descriptorLength != 0;
    const int classes = static_cast<int>(classStart.size());
    const Keypoint* k = query.keypoints();
    const float* rows = query.descriptors();
    // (class, leaf) keys, queries without a class of the index first; ties by query index.
    std::vector<std::pair<std::int64_t, std::int64_t>> order(static_cast<std::size_t>(n));
#pragma omp parallel for schedule(static) if (parallel)
    for (std::int64_t i = 0; i < n; ++i) {
        const int c = k[i].classId;
        std::int64_t key = -1;
        if (comparable && c >= 0 && c < classes)
            key = (static_cast<std::int64_t>(c) << 32) +
                  leafOf(c, rows + i * static_cast<std::int64_t>(descriptorLength));
        order[static_cast<std::size_t>(i)] = {key, i};
    }
    std::sort(order.begin(), order.end());
#pragma omp parallel if (parallel)
    {
        auto searcher = makeSearcher();
#pragma omp for schedule(dynamic, 10)
        for (std::int64_t p = 0; p < n; ++p) {
            const std::int64_t i = order[static_cast<std::size_t>(p)].second;
            out[i] = -1;
            const int c = k[i].classId;
            if (!comparable || c < 0 || c >= classes || !searcher.ready())
                continue;
            std::int32_t best[2];
            float distance[2];
            const int found = searcher.search(c, rows + i * static_cast<std::int64_t>(descriptorLength),
                                              static_cast<std::int32_t>(i + 1), best, distance);
            if (found == 2 && distance[0] < ratio * distance[1])
                out[i] = classStart[static_cast<std::size_t>(c)] + best[0];
        }
    }
}

}  // namespace descriptor_matching
