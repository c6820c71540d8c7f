#pragma once

// The topology summary of a chart, from which the chart pipeline tells a disc from an annulus or
// a closed piece. The pin finders are members of geom::Chart (chart.h).

#include <cstdint>

#include "processing/texture/atlas/chart.h"

namespace geom {

struct ChartTopology {
    std::uint64_t triangles = 0;
    std::uint64_t vertices = 0;
    std::uint64_t edges = 0;          // (3 · triangles + border edges) / 2
    std::uint64_t boundaryLoops = 0;  // closed walks of border edges
    std::uint64_t longestLoop = 0;    // vertices of the longest walk; 0 without border

    // Counts the chart's loops by following each border vertex's successor (the end of the border
    // edge it starts; the last triangle wins where a vertex starts several).
    explicit ChartTopology(const Chart& chart);

    // vertices + triangles − edges: 1 for a disc, 0 for an annulus.
    std::int64_t eulerCharacteristic() const;

    // False for a single triangle; otherwise true when no border loop has more than `limit`
    // vertices (a closed chart included).
    bool isNearlyClosed(std::uint64_t limit) const;
};

// True when any of the three values is NaN or infinite.
bool isNotFinite(double a, double b, double c);

}  // namespace geom
