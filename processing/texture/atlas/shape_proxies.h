#pragma once

// Partition of a chart's triangles into regions of similar orientation by variational shape
// approximation with normal proxies (Cohen-Steiner, Alliez, Desbrun, "Variational shape
// approximation", SIGGRAPH 2004): each region is represented by one unit normal, triangles are
// given to proxies by distortion-ordered region growing from one seed per proxy, and proxies are
// added at the worst-approximated triangle until the partition is good enough. The chart pipeline
// cuts a chart along the resulting labels.

#include <cstdint>
#include <vector>

#include "processing/texture/atlas/chart.h"

namespace geom {

// The unit normal of one region.
struct ShapeProxy {
    double nx, ny, nz;
};

// |n − N|² × area of the triangle p0, p1, p2 against the proxy normal N, where n is the
// triangle's unit normal (its cross product formed in single precision; a zero vector when the
// cross product is shorter than 1e-20, so a degenerate triangle has error 0).
double triangleError(const ShapeProxy& proxy, const float p0[3], const float p1[3], const float p2[3]);

// One partitioning run on a chart whose triangles are linked to their neighbours. Labels index
// proxies; -1 is unassigned. After initialPartition and after every relaxation pass each triangle
// carries a label of an existing proxy and each proxy keeps its seed.
class ShapeProxies {
public:
    Chart* chart;                      // not owned; read only
    std::vector<std::int32_t> labels;  // one per triangle
    std::vector<ShapeProxy> proxies;
    std::vector<std::int32_t> seeds;  // seed triangle per proxy, -1 while none
    double totalArea;                 // the chart's surface area, fixed at construction

    explicit ShapeProxies(Chart& chart);

    // Rebuilds the proxies from the labels: (largest label, at least 0) + 1 proxies, each the
    // normalised sum of its triangles' area-weighted normals, (1, 0, 0) when that sum is shorter
    // than 1e-20.
    void fitProxies();

    // The sum of every labelled triangle's error against its proxy over totalArea; 0 when
    // totalArea is 1e-20 or less.
    double distortion() const;

    // One label per edge-connected part (in the order of each part's lowest triangle), the proxies
    // fitted to them; returns the distortion.
    double initialPartition();

    // For each proxy, the first triangle (by index) of least error within its region.
    void selectSeeds();

    // Regrows the regions from the seeds: a triangle goes to the proxy that reaches it first in
    // order of increasing error over all proxies' fronts (equal errors in the order they were met).
    void flood();

    // The proxy of largest error sum among those with more than one triangle (the first on equal
    // sums), or -1.
    std::int32_t worstProxy() const;

    // The triangle of largest error (the first on equal errors) in the worst proxy's region, or -1.
    std::int32_t worstTriangle() const;

    // Up to `insertions` times: gives the worst triangle a proxy of its own and runs max(passes, 1)
    // relaxation passes (selectSeeds, flood, fitProxies); stops early once the distortion is below
    // `target` with at least `minProxies` proxies. False when no proxy could be split any more.
    bool refine(std::int32_t insertions, std::int32_t passes, double target, std::int32_t minProxies);

private:
    // Per triangle, fixed at construction: the unit normal and area that triangleError forms, and
    // the area-weighted normal that fitProxies sums.
    struct TriangleShape {
        double normal[3];
        double area;
        double weighted[3];
    };
    std::vector<TriangleShape> shapes_;

    double errorOf(std::size_t triangle, std::int32_t proxy) const;
};

}  // namespace geom
