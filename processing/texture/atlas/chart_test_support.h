#pragma once

// Checks shared by the atlas tests.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "processing/texture/atlas/chart.h"

namespace geom {
namespace testing_support {

// The chart's vertices and triangles as raw bytes, for bit-for-bit comparisons.
inline std::string chartBytes(const Chart& chart) {
    std::string bytes(reinterpret_cast<const char*>(chart.vertices.data()),
                      chart.vertices.size() * sizeof(ChartVertex));
    bytes.append(reinterpret_cast<const char*>(chart.triangles.data()),
                 chart.triangles.size() * sizeof(ChartTriangle));
    return bytes;
}

// The invariants of a rebuilt chart: symmetric links, neighbours running through their common edge
// in opposite directions, no directed edge twice, and one fan around each vertex.
inline void expectConsistentLinks(const Chart& chart, const std::string& what) {
    const std::size_t n = chart.triangles.size();
    for (std::size_t t = 0; t < n; ++t) {
        const ChartTriangle& tri = chart.triangles[t];
        for (int k = 0; k < 3; ++k) {
            const std::int32_t s = tri.neighbour[k];
            if (s < 0) {
                continue;
            }
            ASSERT_LT(static_cast<std::size_t>(s), n) << what;
            const int j = tri.neighbourEdge[k];
            ASSERT_TRUE(j >= 0 && j < 3) << what;
            const ChartTriangle& other = chart.triangles[s];
            EXPECT_EQ(other.neighbour[j], static_cast<std::int32_t>(t))
                << what << " triangle " << t << " edge " << k;
            EXPECT_EQ(other.neighbourEdge[j], k) << what;
            EXPECT_EQ(other.vertex[j], tri.vertex[(k + 1) % 3]) << what << " opposite direction";
            EXPECT_EQ(other.vertex[(j + 1) % 3], tri.vertex[k]) << what << " opposite direction";
        }
    }
    std::set<std::pair<std::uint32_t, std::uint32_t>> directed;
    for (const ChartTriangle& tri : chart.triangles) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_TRUE(directed.insert({tri.vertex[k], tri.vertex[(k + 1) % 3]}).second)
                << what << " edge " << tri.vertex[k] << "->" << tri.vertex[(k + 1) % 3] << " twice";
        }
    }
    // Around each vertex: count the corners and walk one fan across interior edges.
    std::vector<std::vector<std::pair<std::size_t, int>>> around(chart.vertices.size());
    for (std::size_t t = 0; t < n; ++t) {
        for (int k = 0; k < 3; ++k) {
            around[chart.triangles[t].vertex[k]].push_back({t, k});
        }
    }
    for (std::size_t v = 0; v < around.size(); ++v) {
        if (around[v].empty()) {
            continue;
        }
        // Walk backwards (across the edge that ends at v) to the fan's start, then forwards.
        std::size_t t = around[v][0].first;
        int k = around[v][0].second;
        for (std::size_t steps = 0; steps < around[v].size(); ++steps) {
            const std::int32_t s = chart.triangles[t].neighbour[(k + 2) % 3];
            if (s < 0) {
                break;
            }
            t = static_cast<std::size_t>(s);
            k = 0;
            while (chart.triangles[t].vertex[k] != v) {
                ++k;
            }
        }
        std::size_t seen = 1;
        const std::size_t first = t;
        while (seen <= around[v].size()) {
            const std::int32_t s = chart.triangles[t].neighbour[k];
            if (s < 0 || static_cast<std::size_t>(s) == first) {
                break;
            }
            t = static_cast<std::size_t>(s);
            k = 0;
            while (chart.triangles[t].vertex[k] != v) {
                ++k;
            }
            ++seen;
        }
        EXPECT_EQ(seen, around[v].size()) << what << " vertex " << v << " has more than one fan";
    }
}

}  // namespace testing_support
}  // namespace geom
