/*
 * Maps a mesh onto longitude and latitude around a region frame, then flattens and packs the
 * result into texture coordinates. The chart is built first: vertices are transformed, given
 * angles, and copied wherever a face needs a corner written with different angles. Adjacency is
 * rebuilt only after that, because the copies change which triangles share vertices, and the
 * connected parts are split from the linked chart. Each part is then flattened in place, using its
 * angles to choose the four border corners, and handed to the pipeline. The model's texture
 * coordinates are written last, so the earlier failure returns come before any write to it.
 */
#include "processing/texture/spherical_mapping.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <vector>

#include "processing/texture/atlas/fixed_border.h"
#include "processing/texture/atlas_builder.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The negative test must come first: cast to size_t, -1 would become a huge index. Faces with a
// repeated corner are rejected too, as they have no area.
bool validFace(const Mesh& mesh, const MeshFace& f) {
    for (std::int32_t v : f.vertices) {
        if (v < 0 || static_cast<std::size_t>(v) >= mesh.vertices.size()) {
            return false;
        }
    }
    return f.vertices[0] != f.vertices[1] && f.vertices[1] != f.vertices[2] && f.vertices[0] != f.vertices[2];
}

struct Angles {
    float longitude, latitude;
};

// Longitude is 0 along -y and grows toward +x; the jump between +π and -π lies along +y. On the
// axis, x = y = +0 gives atan2(0, -0) = +π, so a pole still has a definite longitude.
Angles anglesOf(double x, double y, double z) {
    const float fx = static_cast<float>(x), fy = static_cast<float>(y), fz = static_cast<float>(z);
    return Angles{std::atan2(fx, -fy), std::atan2(fz, std::sqrt(fx * fx + fy * fy))};
}

// The candidates C0 to C3 of a corner's angles.
void seamCandidates(const Angles& a, Angles c[4]) {
    const double lambda = a.longitude, phi = a.latitude;
    c[0] = a;
    c[1] = Angles{static_cast<float>(lambda > 0 ? lambda - 2 * kPi : lambda + 2 * kPi), a.latitude};
    // Going over the pole turns the longitude by half a turn and mirrors the latitude about ±π/2.
    // For (3.0, 1.5), C1 is (-3.28, 1.5), C2 is (-0.14, 1.64) and C3 is (6.14, 1.64).
    const double acrossLongitude = lambda > 0 ? lambda - kPi : lambda + kPi;
    const double acrossLatitude = (phi > 0 ? kPi : -kPi) - phi;
    c[2] = Angles{static_cast<float>(acrossLongitude), static_cast<float>(acrossLatitude)};
    const double wrapped =
        c[2].longitude > 0 ? double(c[2].longitude) - 2 * kPi : double(c[2].longitude) + 2 * kPi;
    c[3] = Angles{static_cast<float>(wrapped), c[2].latitude};
}

// Plain distance with no wrap at 2π: C0 and C1 name the same direction, and only an unwrapped
// distance can tell them apart.
double squaredDistance(const Angles& a, const Angles& b) {
    const double du = double(a.longitude) - b.longitude, dv = double(a.latitude) - b.latitude;
    return du * du + dv * dv;
}

}  // namespace

int chooseSeamAlternative(double d0, double d1, double d2, double d3) {
    if (d0 <= d1 && d0 <= d2 && d0 <= d3) {
        return 0;
    }
    // Reached only when d0 lost, so d0 no longer matters. Distances 2, 1, 3, 1 give 1, since the
    // tie with d3 goes to the earlier candidate.
    if (d1 <= d2 && d1 <= d3) {
        return 1;
    }
    if (d2 <= d1 && d2 <= d3) {
        return 2;
    }
    return 3;
}

std::shared_ptr<geom::Chart> makeSphericalChart(const Mesh& mesh, const double M[4][4]) {
    std::vector<std::uint8_t> valid(mesh.faces.size());
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        valid[f] = validFace(mesh, mesh.faces[f]) ? 1 : 0;
    }
    std::shared_ptr<geom::Chart> chart = makeChart(mesh);
    filterChartFaces(*chart, valid, true);
    for (geom::ChartVertex& v : chart->vertices) {
        double p[4];
        for (int i = 0; i < 4; ++i) {
            p[i] = M[i][0] * v.x + M[i][1] * v.y + M[i][2] * v.z + M[i][3];
        }
        v.x = static_cast<float>(p[0] / p[3]);
        v.y = static_cast<float>(p[1] / p[3]);
        v.z = static_cast<float>(p[2] / p[3]);
        const Angles a = anglesOf(v.x, v.y, v.z);
        v.u = a.longitude;
        v.v = a.latitude;
    }
    // Taken before any copy is appended. The tables are indexed by original vertex only, which
    // holds because each corner is visited once and read before it is rewritten.
    const std::size_t vertexCount = chart->vertices.size();
    std::vector<std::int64_t> duplicate[3];
    for (std::vector<std::int64_t>& d : duplicate) {
        d.assign(vertexCount, -1);
    }
    for (geom::ChartTriangle& t : chart->triangles) {
        double centre[3] = {0.0, 0.0, 0.0};
        for (std::uint32_t c : t.vertex) {
            centre[0] += chart->vertices[c].x, centre[1] += chart->vertices[c].y,
                centre[2] += chart->vertices[c].z;
        }
        // The centroid's position is averaged, not the corner angles: longitudes 3.1 and -3.1
        // would average to 0, on the opposite side of the sphere.
        const Angles middle = anglesOf(centre[0] / 3.0, centre[1] / 3.0, centre[2] / 3.0);
        for (std::uint32_t& corner : t.vertex) {
            const std::uint32_t original = corner;
            Angles candidate[4];
            seamCandidates(Angles{chart->vertices[original].u, chart->vertices[original].v}, candidate);
            const int k = chooseSeamAlternative(
                squaredDistance(candidate[0], middle), squaredDistance(candidate[1], middle),
                squaredDistance(candidate[2], middle), squaredDistance(candidate[3], middle));
            if (k == 0) {
                continue;
            }
            // This refers into the lookup table, not the vertex array, so it stays valid when
            // push_back below reallocates the vertices.
            std::int64_t& copy = duplicate[k - 1][original];
            if (copy < 0) {
                geom::ChartVertex v = chart->vertices[original];
                v.u = candidate[k].longitude;
                v.v = candidate[k].latitude;
                copy = static_cast<std::int64_t>(chart->vertices.size());
                chart->vertices.push_back(v);
            }
            corner = static_cast<std::uint32_t>(copy);
        }
    }
    return chart;
}

namespace {

// Positions in the border list nearest to the four corner targets; strictly nearer wins.
std::vector<std::int32_t> squareCorners(const geom::Chart& chart, const std::vector<std::uint32_t>& border) {
    const Angles target[4] = {{static_cast<float>(-kPi), static_cast<float>(-0.4 * kPi)},
                              {static_cast<float>(kPi), static_cast<float>(-0.4 * kPi)},
                              {static_cast<float>(kPi), static_cast<float>(0.4 * kPi)},
                              {static_cast<float>(-kPi), static_cast<float>(0.4 * kPi)}};
    // These are positions in the border list, not vertex indices; -1 means nothing chosen yet and
    // makes the first border vertex win whatever its distance.
    std::vector<std::int32_t> corners(4, -1);
    for (int c = 0; c < 4; ++c) {
        double best = 0.0;
        for (std::size_t k = 0; k < border.size(); ++k) {
            const geom::ChartVertex& v = chart.vertices[border[k]];
            const double d = squaredDistance(Angles{v.u, v.v}, target[c]);
            if (corners[c] < 0 || d < best) {
                best = d;
                corners[c] = static_cast<std::int32_t>(k);
            }
        }
    }
    return corners;
}

}  // namespace

void flattenSphericalCharts(const geom::ChartList& charts,
                            const std::function<void(const std::shared_ptr<geom::Chart>&)>& addChart,
                            HoleFiller fill) {
    for (const std::shared_ptr<geom::Chart>& chart : charts) {
        std::vector<geom::BorderLoop> loops = chart->borderLoops();
        if (loops.empty()) {
            addChart(chart);
            continue;
        }
        // Size counts border edges, not geometric length. The stable sort keeps the earlier of
        // equal loops in front, and the loop at index 0 is the one left open and pinned.
        std::stable_sort(
            loops.begin(), loops.end(),
            [](const geom::BorderLoop& a, const geom::BorderLoop& b) { return a.size() > b.size(); });
        bool filled = true;
        for (std::size_t i = 1; i < loops.size(); ++i) {
            // The fill call stands left of && so that the remaining holes are still attempted
            // after one has failed.
            filled = fill(*chart, loops[i]) && filled;
        }
        if (!filled) {
            std::cout << "warning: failed to fill holes" << std::endl;
        }
        std::vector<std::uint32_t> border;
        for (const geom::BorderEdge& e : loops[0]) {
            border.push_back(chart->triangles[static_cast<std::size_t>(e.triangle)].vertex[e.edge]);
        }
        const std::vector<std::int32_t> corners = squareCorners(*chart, border);
        geom::FixedBorderSettings settings;
        settings.weighting = 2;
        settings.iterations = 1;
        // On failure both flags keep their values and the chart is still passed on below.
        if (geom::flattenWithFixedBorder(settings, *chart, border, corners)) {
            chart->keepOrientation = true;
            chart->parameterized = true;
        }
        addChart(chart);
    }
}

bool AtlasBuilder::parameterizeSpherical(MeshModel& model, const double M[4][4],
                                         ProgressCallback* progress) const {
    if (model.mesh().faces.empty()) {
        return false;
    }
    std::shared_ptr<geom::Chart> chart = makeSphericalChart(model.mesh(), M);
    if (chart->triangles.empty() || !chart->rebuildAdjacency()) {
        return false;
    }
    const geom::ChartList parts = chart->splitConnected();

    // Declared before the pipeline, which keeps a pointer to it, so it is destroyed after the
    // pipeline.
    ProgressAtlas logger(progress);
    geom::ChartPipeline pipeline;
    if (!selectFlattening(parameterizer, pipeline)) {
        return false;
    }
    pipeline.maxOverlap = 0.1;
    pipeline.maxScaling = 120.0;
    pipeline.minFillRatio = 0.25;
    pipeline.splitAnnuli = 1;
    pipeline.progress = &logger;
    flattenSphericalCharts(parts,
                           [&pipeline](const std::shared_ptr<geom::Chart>& c) { pipeline.addChart(c); });
    if (!pipeline.run()) {
        return false;
    }
    writeAtlasUV(pipeline, model);
    return true;
}
