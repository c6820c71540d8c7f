/*
 * Splits a chart into regions of similar facing, each described by a unit normal, its proxy. The
 * constructor stores normals and areas per triangle, initialPartition() gives each connected part
 * one region, and refine() adds regions one at a time, repeating seed selection, flooding and
 * refitting after each. The steps communicate through labels, proxies and seeds: a label indexes
 * proxies, -1 means unassigned, and errors are measured against the proxies of the latest fit.
 */
#include "processing/texture/atlas/shape_proxies.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <queue>

#include "processing/texture/atlas/chart_work_point.h"

namespace geom {

namespace {

// A triangle offered to a proxy at a given error; equal errors leave in the order they came.
struct FloodEntry {
    double error;
    // Grows with every push, so no two entries tie and the flood gives the same result on every
    // run.
    std::uint64_t order;
    std::int32_t triangle;
    std::int32_t proxy;
};

// std::priority_queue serves its greatest element, so the comparison is reversed to serve the
// smallest error. Entries (0.5, order 3), (0.5, order 1) and (0.2, order 7) leave as 7, 1, 3.
struct LaterFirst {
    bool operator()(const FloodEntry& a, const FloodEntry& b) const {
        return a.error > b.error || (a.error == b.error && a.order > b.order);
    }
};

struct UnitNormal {
    double n[3];
    double area;
};

// The unit normal and area of triangleError: the cross product in single precision, its length
// in double.
UnitNormal unitNormal(const float p0[3], const float p1[3], const float p2[3]) {
    const float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    const float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    const float c[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                        e1[0] * e2[1] - e1[1] * e2[0]};
    const double g = std::sqrt(double(c[0]) * c[0] + double(c[1]) * c[1] + double(c[2]) * c[2]);
    UnitNormal result{{0.0, 0.0, 0.0}, g / 2.0};
    // A degenerate triangle keeps a zero normal instead of being divided by almost nothing. A NaN
    // length also fails this test, but the area stays NaN and carries into the error.
    if (g >= 1e-20) {
        for (int i = 0; i < 3; ++i) {
            result.n[i] = c[i] / g;
        }
    }
    return result;
}

// Squared distance between the two normals times the area. For unit normals that is 0 when they
// agree, 2·area at a right angle and 4·area when opposed.
double normalError(const ShapeProxy& proxy, const double n[3], double area) {
    const double d[3] = {n[0] - proxy.nx, n[1] - proxy.ny, n[2] - proxy.nz};
    return (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) * area;
}

}  // namespace

double triangleError(const ShapeProxy& proxy, const float p0[3], const float p1[3], const float p2[3]) {
    const UnitNormal u = unitNormal(p0, p1, p2);
    return normalError(proxy, u.n, u.area);
}

// Takes a snapshot of the triangle shapes; vertices moved afterwards are not noticed. The chart is
// held by pointer and must outlive this object.
ShapeProxies::ShapeProxies(Chart& c) : chart(&c), labels(c.triangles.size(), -1), totalArea(c.surfaceArea()) {
    shapes_.resize(c.triangles.size());
    for (std::size_t t = 0; t < shapes_.size(); ++t) {
        float p[3][3];
        for (int k = 0; k < 3; ++k) {
            const ChartVertex& v = c.vertices[c.triangles[t].vertex[k]];
            p[k][0] = v.x;
            p[k][1] = v.y;
            p[k][2] = v.z;
        }
        const UnitNormal u = unitNormal(p[0], p[1], p[2]);
        TriangleShape& shape = shapes_[t];
        std::copy(u.n, u.n + 3, shape.normal);
        shape.area = u.area;
        // Edge vectors in single precision, their products in double.
        const float e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
        const float e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
        // Half the cross product is the unit normal times the area, so summing these vectors
        // weights each triangle by its size.
        shape.weighted[0] = (double(e1[1]) * e2[2] - double(e1[2]) * e2[1]) / 2.0;
        shape.weighted[1] = (double(e1[2]) * e2[0] - double(e1[0]) * e2[2]) / 2.0;
        shape.weighted[2] = (double(e1[0]) * e2[1] - double(e1[1]) * e2[0]) / 2.0;
    }
}

double ShapeProxies::errorOf(std::size_t triangle, std::int32_t proxy) const {
    return normalError(proxies[proxy], shapes_[triangle].normal, shapes_[triangle].area);
}

// Makes one proxy per label up to the largest: labels {0, 2, 2} give three, and the unused 1 falls
// back to the x axis. Even with nothing labelled there is one proxy, since the search starts at 0.
void ShapeProxies::fitProxies() {
    std::int32_t largest = 0;
    for (std::int32_t label : labels) {
        largest = std::max(largest, label);
    }
    proxies.assign(static_cast<std::size_t>(largest) + 1, ShapeProxy{0.0, 0.0, 0.0});
    for (std::size_t t = 0; t < labels.size(); ++t) {
        chartWorkPointAt(t);
        if (labels[t] < 0) {
            continue;
        }
        ShapeProxy& proxy = proxies[labels[t]];
        proxy.nx += shapes_[t].weighted[0];
        proxy.ny += shapes_[t].weighted[1];
        proxy.nz += shapes_[t].weighted[2];
    }
    for (ShapeProxy& proxy : proxies) {
        const double length = std::sqrt(proxy.nx * proxy.nx + proxy.ny * proxy.ny + proxy.nz * proxy.nz);
        // Normals can cancel, as with two equal triangles facing opposite ways; a fixed axis then
        // avoids a division by zero.
        if (length < 1e-20) {
            proxy = ShapeProxy{1.0, 0.0, 0.0};
        } else {
            proxy = ShapeProxy{proxy.nx / length, proxy.ny / length, proxy.nz / length};
        }
    }
}

// The labelled triangles' error per unit of chart area, so the value does not depend on the
// chart's scale. Unlabelled triangles add no error, though their area still counts.
double ShapeProxies::distortion() const {
    if (totalArea <= 1e-20) {
        return 0.0;
    }
    double sum = 0.0;
    for (std::size_t t = 0; t < labels.size(); ++t) {
        chartWorkPointAt(t);
        if (labels[t] >= 0) {
            sum += errorOf(t, labels[t]);
        }
    }
    return sum / totalArea;
}

double ShapeProxies::initialPartition() {
    std::fill(labels.begin(), labels.end(), -1);
    const std::size_t n = labels.size();
    std::int32_t next = 0;
    std::vector<std::int32_t> stack;
    for (std::size_t seed = 0; seed < n; ++seed) {
        if (labels[seed] >= 0) {
            continue;
        }
        labels[seed] = next;
        stack.assign(1, static_cast<std::int32_t>(seed));
        while (!stack.empty()) {
            const std::int32_t t = stack.back();
            stack.pop_back();
            for (std::int32_t s : chart->triangles[t].neighbour) {
                if (s >= 0 && static_cast<std::size_t>(s) < n && labels[s] < 0) {
                    // Labelled when pushed rather than when popped, so a triangle enters the stack
                    // only once.
                    labels[s] = next;
                    stack.push_back(s);
                }
            }
        }
        ++next;
    }
    fitProxies();
    return distortion();
}

void ShapeProxies::selectSeeds() {
    seeds.assign(proxies.size(), -1);
    std::vector<double> best(proxies.size(), 1e20);
    // A region whose errors are all NaN (non-finite positions) would get no seed and lose its
    // triangles in the flood; its first triangle stands in.
    std::vector<std::int32_t> first(proxies.size(), -1);
    for (std::size_t t = 0; t < labels.size(); ++t) {
        chartWorkPointAt(t);
        const std::int32_t p = labels[t];
        if (p < 0 || static_cast<std::size_t>(p) >= proxies.size()) {
            continue;
        }
        if (first[p] < 0) {
            first[p] = static_cast<std::int32_t>(t);
        }
        const double error = errorOf(t, p);
        // Strict, so the lowest index wins a tie. Errors of 1e20 or more never pass either, and
        // such a region also falls back to its first triangle.
        if (error < best[p]) {
            best[p] = error;
            seeds[p] = static_cast<std::int32_t>(t);
        }
    }
    for (std::size_t p = 0; p < seeds.size(); ++p) {
        if (seeds[p] < 0) {
            seeds[p] = first[p];
        }
    }
}

// Regrows all regions from their seeds, cheapest triangle first. Regions spread only across shared
// edges, so each stays connected, and a triangle that no seed can reach keeps -1.
void ShapeProxies::flood() {
    std::fill(labels.begin(), labels.end(), -1);
    const std::size_t n = labels.size();
    std::priority_queue<FloodEntry, std::vector<FloodEntry>, LaterFirst> queue;
    std::uint64_t order = 0;
    auto offerNeighbours = [&](std::int32_t t, std::int32_t proxy) {
        for (std::int32_t s : chart->triangles[t].neighbour) {
            if (s >= 0 && static_cast<std::size_t>(s) < n && labels[s] < 0) {
                double error = errorOf(static_cast<std::size_t>(s), proxy);
                if (std::isnan(error)) {
                    error = std::numeric_limits<double>::infinity();  // keeps the heap's order strict
                }
                queue.push(FloodEntry{error, order++, s, proxy});
            }
        }
    };
    // All seeds are labelled before any neighbour is offered. Otherwise a seed next to another
    // region could be queued for it and taken.
    for (std::size_t p = 0; p < seeds.size(); ++p) {
        if (seeds[p] >= 0) {
            labels[seeds[p]] = static_cast<std::int32_t>(p);
        }
    }
    for (std::size_t p = 0; p < seeds.size(); ++p) {
        if (seeds[p] >= 0) {
            offerNeighbours(seeds[p], static_cast<std::int32_t>(p));
        }
    }
    std::uint64_t labelled = 0;
    while (!queue.empty()) {
        const FloodEntry entry = queue.top();
        queue.pop();
        // A triangle may be queued by several neighbours; the cheapest offer settles it and the
        // later ones are dropped here.
        if (labels[entry.triangle] >= 0) {
            continue;
        }
        chartWorkPointAt(labelled++);
        labels[entry.triangle] = entry.proxy;
        offerNeighbours(entry.triangle, entry.proxy);
    }
}

std::int32_t ShapeProxies::worstProxy() const {
    std::vector<std::uint64_t> count(proxies.size(), 0);
    std::vector<double> sum(proxies.size(), 0.0);
    for (std::size_t t = 0; t < labels.size(); ++t) {
        chartWorkPointAt(t);
        const std::int32_t p = labels[t];
        if (p >= 0 && static_cast<std::size_t>(p) < proxies.size()) {
            ++count[p];
            sum[p] += errorOf(t, p);
        }
    }
    std::int32_t worst = -1;
    for (std::size_t p = 0; p < proxies.size(); ++p) {
        // A region of one triangle cannot be split, so it is passed over. The summed error
        // decides, not the mean, which favours large regions.
        if (count[p] > 1 && (worst < 0 || sum[p] > sum[worst])) {
            worst = static_cast<std::int32_t>(p);
        }
    }
    return worst;
}

std::int32_t ShapeProxies::worstTriangle() const {
    const std::int32_t proxy = worstProxy();
    if (proxy < 0) {
        return -1;
    }
    std::int32_t worst = -1;
    double largest = 0.0;
    for (std::size_t t = 0; t < labels.size(); ++t) {
        chartWorkPointAt(t);
        if (labels[t] != proxy) {
            continue;
        }
        const double error = errorOf(t, proxy);
        // The first triangle is accepted whatever its error, so a perfectly flat region still
        // yields one to split off.
        if (worst < 0 || error > largest) {
            worst = static_cast<std::int32_t>(t);
            largest = error;
        }
    }
    return worst;
}

// Needs the labels and proxies left by initialPartition(); without them no region can be split and
// the result is false. False keeps the insertions already made, while true does not promise that
// the target was reached.
bool ShapeProxies::refine(std::int32_t insertions, std::int32_t passes, double target,
                          std::int32_t minProxies) {
    for (std::int32_t i = 0; i < insertions; ++i) {
        const std::int32_t w = worstTriangle();
        if (w < 0) {
            return false;
        }
        // The proxy count is the next free label: with proxies 0 to 2 the triangle gets 3, and the
        // fit below creates the fourth. The old region had at least two triangles, so it is not
        // emptied.
        labels[w] = static_cast<std::int32_t>(proxies.size());
        fitProxies();
        double d = 0.0;
        // At least one pass runs even for 0 or less; otherwise d would stay 0 and meet any
        // positive target at once.
        for (std::int32_t pass = 0; pass < std::max(passes, 1); ++pass) {
            // A pass floods the whole chart: on a chart of millions of faces, a good part of a second.
            chartWorkPoint();
            selectSeeds();
            flood();
            fitProxies();
            d = distortion();
        }
        // Strict, so a target of 0 never stops early and all insertions are used.
        if (target > d && static_cast<std::int64_t>(proxies.size()) >= minProxies) {
            break;
        }
    }
    return true;
}

}  // namespace geom
