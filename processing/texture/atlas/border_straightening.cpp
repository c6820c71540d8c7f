#include "processing/texture/atlas/border_straightening.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace geom {

namespace {

// A corner of the fan around a vertex: the vertex is corner k of triangle t.
struct FanCorner {
    std::int32_t t;
    std::int32_t k;
    bool operator==(const FanCorner& o) const { return t == o.t && k == o.k; }
};

const FanCorner kNone = {-1, -1};

struct Candidate {
    std::uint32_t vertex;
    std::int32_t target;
    double gain;
};

// The walk around one vertex's fan, across the edge of each triangle that ends at the vertex.
class FanWalker {
public:
    explicit FanWalker(const Chart& chart) : chart_(chart) {
        handles_.assign(chart.vertices.size(), kNone);
        for (std::size_t t = 0; t < chart.triangles.size(); ++t) {
            for (int k = 0; k < 3; ++k) {
                handles_[chart.triangles[t].vertex[k]] = {static_cast<std::int32_t>(t), k};
            }
        }
    }

    FanCorner handle(std::size_t vertex) const { return handles_[vertex]; }

    // The next corner around the vertex, kNone where the fan opens.
    FanCorner next(FanCorner c) const {
        const ChartTriangle& tri = chart_.triangles[c.t];
        const int edge = (c.k + 2) % 3;
        const std::int32_t n = tri.neighbour[edge];
        const std::int32_t m = tri.neighbourEdge[edge];
        if (n < 0 || static_cast<std::size_t>(n) >= chart_.triangles.size() || m < 0 || m > 2) {
            return kNone;
        }
        return {n, m};
    }

    // Collects the closed fan from the handle into `fan`; false when the fan is open or does not
    // return to the handle within the triangle count (links that do not form a fan).
    bool closedFan(std::size_t vertex, std::vector<FanCorner>& fan) const {
        fan.clear();
        const FanCorner start = handles_[vertex];
        if (start.t < 0) {
            return false;
        }
        FanCorner c = start;
        do {
            fan.push_back(c);
            c = next(c);
            if (c.t < 0 || fan.size() > chart_.triangles.size()) {
                return false;
            }
        } while (!(c == start));
        return true;
    }

private:
    const Chart& chart_;
    std::vector<FanCorner> handles_;
};

// Inside: every triangle around the vertex carries the label of its handle's triangle, and the fan
// is closed. A vertex without triangles, or whose handle triangle is unlabelled, counts as inside.
void markInside(const FanWalker& walker, const std::vector<std::int32_t>& labels, std::size_t triangleCount,
                std::vector<unsigned char>& inside) {
    for (std::size_t i = 0; i < inside.size(); ++i) {
        inside[i] = 1;
        const FanCorner start = walker.handle(i);
        if (start.t < 0 || labels[start.t] < 0) {
            continue;
        }
        const std::int32_t d = labels[start.t];
        FanCorner c = start;
        for (std::size_t steps = 0; steps <= triangleCount; ++steps) {
            c = walker.next(c);
            if (c.t < 0 || labels[c.t] != d) {
                inside[i] = 0;
                break;
            }
            if (c == start) {
                break;
            }
        }
    }
}

// The candidate move of vertex i, if handing its fan to one of the two regions around it
// shortens the border.
bool findCandidate(const Chart& chart, const std::vector<FanCorner>& fan, std::uint32_t i,
                   const std::vector<std::int32_t>& labels, Candidate& out) {
    int changes = 0;
    double border = 0.0, firstLink = 0.0, secondLink = 0.0;
    bool firstStarted = false, secondStarted = false;
    std::int32_t first = 0, second = 0;
    for (std::size_t j = 0; j < fan.size(); ++j) {
        const FanCorner c = fan[j];
        const FanCorner n = fan[(j + 1) % fan.size()];
        const ChartTriangle& tri = chart.triangles[c.t];
        const std::int32_t label = labels[c.t];
        if (label != labels[n.t]) {
            ++changes;
            border += uvDistance(chart, tri.vertex[(c.k + 2) % 3], i);
        }
        const float link = uvDistance(chart, tri.vertex[(c.k + 1) % 3], tri.vertex[(c.k + 2) % 3]);
        if (firstStarted && label != first) {
            if (secondStarted && label != second) {
                return false;  // a third region meets here
            }
            secondStarted = true;
            second = label;
            secondLink += link;
        } else {
            firstStarted = true;
            first = label;
            firstLink += link;
        }
    }
    if (changes != 2) {
        return false;
    }
    const double toSecond = border - firstLink;
    const double toFirst = border - secondLink;
    double best = 0.0;
    std::int32_t target = 0;
    if (toSecond > 0.0) {
        best = toSecond;
        target = second;
    }
    if (toFirst > best) {
        best = toFirst;
        target = first;
    }
    if (!(best > 0.0)) {
        return false;
    }
    out = Candidate{i, target, best};
    return true;
}

// Whether the fan may go to `target`: each triangle handed over keeps its old region beyond its
// link edge, and where two handed triangles of one region meet, their spoke ends inside.
bool mayMove(const Chart& chart, const std::vector<FanCorner>& fan, std::int32_t target,
             const std::vector<std::int32_t>& labels, const std::vector<unsigned char>& inside) {
    for (std::size_t j = 0; j < fan.size(); ++j) {
        const FanCorner c = fan[j];
        const std::int32_t old = labels[c.t];
        if (old == target) {
            continue;
        }
        const ChartTriangle& tri = chart.triangles[c.t];
        const std::int32_t beyond = tri.neighbour[(c.k + 1) % 3];
        if (beyond < 0 || static_cast<std::size_t>(beyond) >= labels.size() || labels[beyond] != old) {
            return false;
        }
        const FanCorner n = fan[(j + 1) % fan.size()];
        if (labels[n.t] == old && !inside[tri.vertex[(c.k + 2) % 3]]) {
            return false;
        }
    }
    return true;
}

}  // namespace

float uvDistance(const Chart& chart, std::uint32_t a, std::uint32_t b) {
    const float du = chart.vertices[a].u - chart.vertices[b].u;
    const float dv = chart.vertices[a].v - chart.vertices[b].v;
    return std::sqrt(du * du + dv * dv);
}

void straightenChartBorders(const Chart& chart, std::vector<std::int32_t>& labels,
                            std::int32_t maxIterations) {
    if (maxIterations <= 0 || labels.size() != chart.triangles.size()) {
        return;
    }
    const FanWalker walker(chart);
    const std::size_t vertexCount = chart.vertices.size();
    std::vector<unsigned char> inside(vertexCount), locked(vertexCount);
    std::vector<Candidate> candidates;
    std::vector<FanCorner> fan;
    for (std::int32_t iteration = 0; iteration < maxIterations; ++iteration) {
        std::fill(locked.begin(), locked.end(), 0);
        markInside(walker, labels, chart.triangles.size(), inside);

        candidates.clear();
        for (std::size_t i = 0; i < vertexCount; ++i) {
            Candidate candidate;
            if (!inside[i] && walker.closedFan(i, fan) &&
                findCandidate(chart, fan, static_cast<std::uint32_t>(i), labels, candidate)) {
                candidates.push_back(candidate);
            }
        }
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return a.gain < b.gain; });

        std::size_t moves = 0;
        for (const Candidate& candidate : candidates) {
            if (locked[candidate.vertex]) {
                continue;
            }
            walker.closedFan(candidate.vertex, fan);
            if (!mayMove(chart, fan, candidate.target, labels, inside)) {
                continue;
            }
            inside[candidate.vertex] = 1;
            for (const FanCorner& c : fan) {
                const std::uint32_t q = chart.triangles[c.t].vertex[(c.k + 1) % 3];
                locked[q] = 1;
                if (labels[c.t] != candidate.target) {
                    inside[q] = 0;
                    labels[c.t] = candidate.target;
                }
            }
            ++moves;
        }
        if (moves == 0) {
            break;
        }
    }
}

}  // namespace geom
