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

// One query of a batch: its class and descriptor.
struct Query {
    int c;
    const float* descriptor;
    const std::uint8_t* bytes;  // its stored byte form, null when there is none
};

// The candidates one search found (found of them, nearest first).
struct Answer {
    int found;
    std::int32_t best[2];
    float distance[2];
};

// Queries one thread takes at a time and hands to its searcher together, so that a searcher can
// interleave their searches and overlap their memory reads.
constexpr int kBatch = 64;

// Writes out[i] for every query keypoint i: the indexed keypoint classStart[c] + best when the
// search of its class c found two candidates and best < ratio * second on squared distances,
// else -1. makeSearcher() gives each thread its searcher, whose ready() says whether its
// working memory was obtained (if not, that thread's queries stay at -1) and whose
// searchBatch(queries, count, answers) answers each query as one search of its own would.
// Queries are searched in the order of leafOf(c, descriptor), the leaf the query reaches in a
// tree of its class, so that queries searched one after another walk the same nodes and compare
// with the same indexed descriptors while they are in cache; every search is independent of the
// others, so neither the order nor the batches change an answer. Parallel loops take batches of
// kBatch queries of that order. A query set of another descriptor length gets -1 throughout.
// queryBytes, where given, holds the byte form of every query row (descriptorLength bytes a row)
// and is handed to the searcher with each query.
template <typename MakeSearcher, typename LeafOf>
void matchAll(const FeatureSet& query, const std::uint8_t* queryBytes, std::int32_t* out, bool parallel,
              std::uint64_t descriptorLength, const std::vector<std::int32_t>& classStart, float ratio,
              MakeSearcher&& makeSearcher, LeafOf&& leafOf) {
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
    const std::int64_t batches = (n + kBatch - 1) / kBatch;
#pragma omp parallel if (parallel)
    {
        auto searcher = makeSearcher();
#pragma omp for schedule(dynamic, 1)
        for (std::int64_t b = 0; b < batches; ++b) {
            Query queries[kBatch];
            std::int64_t index[kBatch];
            int count = 0;
            for (std::int64_t p = b * kBatch; p < std::min(n, (b + 1) * kBatch); ++p) {
                const std::int64_t i = order[static_cast<std::size_t>(p)].second;
                out[i] = -1;
                const int c = k[i].classId;
                if (!comparable || c < 0 || c >= classes || !searcher.ready())
                    continue;
                const std::int64_t at = i * static_cast<std::int64_t>(descriptorLength);
                queries[count] = {c, rows + at, queryBytes ? queryBytes + at : nullptr};
                index[count++] = i;
            }
            Answer answers[kBatch];
            searcher.searchBatch(queries, count, answers);
            for (int q = 0; q < count; ++q) {
                const Answer& a = answers[q];
                if (a.found == 2 && a.distance[0] < ratio * a.distance[1])
                    out[index[q]] = classStart[static_cast<std::size_t>(queries[q].c)] + a.best[0];
            }
        }
    }
}

}  // namespace descriptor_matching
