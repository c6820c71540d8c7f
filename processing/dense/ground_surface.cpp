// The ground surface of the classification: seed grid and progressive densification.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/products/dense_cloud.h"
#include "foundation/elapsed.h"
#include "foundation/parallel_errors.h"
#include "foundation/progress.h"
#include "processing/dense/ground_classifier.h"

namespace {

constexpr int kMaxIterations = 10000;
// Points under the triangles a densification pass examines between two reports, about.
constexpr double kPointsPerBlock = 1 << 18;
// The seed grid's bound: cells per point of the cloud, and cells any cloud may have.
constexpr double kSeedCellsPerPoint = 4;
constexpr double kSeedCellsFree = 4096;

// A surface triangle in 3-D with its unit normal (zero when degenerate).
struct TrianglePlane {
    float v[3][3];
    float n[3];

    TrianglePlane(const GroundTin& surface, std::uint32_t face) {
        const auto& f = surface.faces()[face];
        for (int k = 0; k < 3; ++k) {
            const GroundTin::Vertex& vertex = surface.vertices()[f.v[k]];
            v[k][0] = vertex.x;
            v[k][1] = vertex.y;
            v[k][2] = vertex.payload;
        }
        float u[3], w[3];
        for (int a = 0; a < 3; ++a) {
            u[a] = v[1][a] - v[0][a];
            w[a] = v[2][a] - v[0][a];
        }
        cross(u, w, n);
        const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (float& c : n)
            c = length < 1e-20f ? 0.0f : c / length;
    }

    static void cross(const float* a, const float* b, float* out) {
        out[0] = a[1] * b[2] - a[2] * b[1];
        out[1] = a[2] * b[0] - a[0] * b[2];
        out[2] = a[0] * b[1] - a[1] * b[0];
    }

    // Inside the prism over the triangle along its normal (borders included).
    bool inPrism(const float* p) const {
        for (int k = 0; k < 3; ++k) {
            const float* s = v[k];
            const float* e = v[(k + 1) % 3];
            const float edge[3] = {e[0] - s[0], e[1] - s[1], e[2] - s[2]};
            float outward[3];
            cross(edge, n, outward);
            if ((p[0] - s[0]) * outward[0] + (p[1] - s[1]) * outward[1] + (p[2] - s[2]) * outward[2] > 0.0f)
                return false;
        }
        return true;
    }

    // Signed distance above the plane.
    float distance(const float* p) const {
        return n[0] * (p[0] - v[0][0]) + n[1] * (p[1] - v[0][1]) + n[2] * (p[2] - v[0][2]);
    }

    // The distances from the foot of p on the plane to the three vertices; false when one is
    // below 1e-6 (no angle can be measured there).
    bool footDistances(const float* p, float d, float l[3]) const {
        const float foot[3] = {p[0] - d * n[0], p[1] - d * n[1], p[2] - d * n[2]};
        for (int k = 0; k < 3; ++k) {
            const float dx = foot[0] - v[k][0], dy = foot[1] - v[k][1], dz = foot[2] - v[k][2];
            l[k] = std::sqrt(dx * dx + dy * dy + dz * dz);
            if (!(l[k] >= 1e-6f))
                return false;
        }
        return true;
    }

    // Inside the triangle seen from above, with the classification's tolerance.
    bool containsInPlan(float x, float y) const {
        for (int k = 0; k < 3; ++k) {
            const float* s = v[k];
            const float* e = v[(k + 1) % 3];
            if ((e[0] - s[0]) * (y - s[1]) - (e[1] - s[1]) * (x - s[0]) < -1e-6f)
                return false;
        }
        return true;
    }
};

// The mirror image of a point at a vertex passes the distance and angle tests (both with the
// absolute distance) in the triangle it falls into.
bool mirroredPasses(const GroundTin& surface, std::uint32_t triangle, const float* mirrored, float D,
                    float T) {
    const PlanarLocation at = surface.locate(mirrored[0], mirrored[1], std::int32_t(triangle));
    if (at.face < 0)
        return false;
    const TrianglePlane plane(surface, std::uint32_t(at.face));
    if (!plane.inPrism(mirrored))
        return false;
    const float d = plane.distance(mirrored);
    float l[3];
    if (!plane.footDistances(mirrored, d, l) || !(std::fabs(d) <= D))
        return false;
    for (const float length : l)
        if (!(std::fabs(d) / length <= T))
            return false;
    return true;
}

void report(ProgressCallback* progress, double percent) {
    if (progress)
        progress->progress(percent);
}

}  // namespace

void GroundClassifier::seedSurface(GroundTin& surface, float c) {
    const BoxKdTree2::Node& root = xyTree.root;
    if (root.count == 0)
        return;
    const float m = c / 100.0f;
    const float ex = (root.boxMax[0] + m) - (root.boxMin[0] - m);
    const float ey = (root.boxMax[1] + m) - (root.boxMin[1] - m);
    // A box narrower than one cell still gets one cell, which then spans it exactly.
    const double columnsWanted = std::max(1.0, std::floor(double(ex) / c));
    const double rowsWanted = std::max(1.0, std::floor(double(ey) / c));
    // Each cell seeds at most one point, and every cell the filling reaches becomes a vertex of
    // the surface: a grid far finer than the points costs minutes of insertions (or more memory
    // than there is) for nothing, so its size is bounded by the point count, which also keeps the
    // size arithmetic from wrapping.
    const double cells = (columnsWanted + 2) * (rowsWanted + 2);
    const double cellLimit = kSeedCellsPerPoint * double(root.count) + kSeedCellsFree;
    if (!(cells <= cellLimit)) {
        std::ostringstream reason;
        reason << "cell size " << c * scale << " is too small: its seed grid of " << std::uint64_t(cells)
               << " cells over " << root.count << " points exceeds " << std::uint64_t(cellLimit);
        throw std::runtime_error(reason.str());
    }
    const std::size_t nx = std::size_t(columnsWanted), ny = std::size_t(rowsWanted);
    const float cw = ex / float(nx), ch = ey / float(ny);
    const float ox = root.boxMin[0] - m - cw, oy = root.boxMin[1] - m - ch;
    const std::size_t columns = nx + 2, rows = ny + 2;

    std::vector<GroundTin::Vertex> cell(columns * rows, GroundTin::Vertex{0.0f, 0.0f, 0.0f});
    std::vector<std::uint8_t> flag(columns * rows, 0);
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t k = 0; k < columns; ++k) {
            const float lo[2] = {ox + float(k) * cw, oy + float(r) * ch};
            const float hi[2] = {lo[0] + cw, lo[1] + ch};
            std::int64_t lowest = -1;
            forEachPointInBox(xyTree, xy.data(), lo, hi, [&](std::uint32_t i) {
                if (state[i] == kGroundCandidate &&
                    (lowest < 0 || points[3 * std::size_t(i) + 2] < points[3 * std::size_t(lowest) + 2]))
                    lowest = i;
            });
            if (lowest < 0)
                continue;
            const float* p = &points[3 * std::size_t(lowest)];
            cell[r * columns + k] = {p[0], p[1], p[2]};
            flag[r * columns + k] = 1;
            state[std::size_t(lowest)] = kGroundNotCandidate;
        }

    // Empty cells take the mean height of their filled diagonal neighbours, one ring per pass.
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t k = 0; k < columns; ++k) {
                if (flag[r * columns + k] == 1)
                    continue;
                float sum = 0.0f;
                int count = 0;
                for (const int dr : {-1, 1})
                    for (const int dk : {-1, 1}) {
                        if ((r == 0 && dr < 0) || (k == 0 && dk < 0) || r + dr >= rows || k + dk >= columns)
                            continue;
                        const std::size_t j = (r + dr) * columns + (k + dk);
                        if (flag[j] == 1) {
                            sum += cell[j].payload;
                            ++count;
                        }
                    }
                if (count == 0)
                    continue;
                cell[r * columns + k] = {ox + (float(k) + 0.5f) * cw, oy + (float(r) + 0.5f) * ch,
                                         sum / float(count)};
                flag[r * columns + k] = 2;
                changed = true;
            }
        for (std::uint8_t& f : flag)
            if (f == 2)
                f = 1;
    }
    // Cells of the parity the filling never reached hold no height and stay out.
    for (std::size_t i = 0; i < cell.size(); ++i)
        if (flag[i] == 1)
            surface.insert(cell[i], 0);
}

std::int64_t GroundClassifier::selectCandidates(const GroundTin& surface, std::uint32_t triangle, float S,
                                                float D, float T,
                                                std::vector<std::uint32_t>& tooClose) const {
    const TrianglePlane plane(surface, triangle);
    const float lo[2] = {std::min({plane.v[0][0], plane.v[1][0], plane.v[2][0]}),
                         std::min({plane.v[0][1], plane.v[1][1], plane.v[2][1]})};
    const float hi[2] = {std::max({plane.v[0][0], plane.v[1][0], plane.v[2][0]}),
                         std::max({plane.v[0][1], plane.v[1][1], plane.v[2][1]})};
    const float S2 = S * S;
    std::int64_t best = -1;
    float bestZ = 0.0f;
    forEachPointInBox(xyTree, xy.data(), lo, hi, [&](std::uint32_t i) {
        if (state[i] != kGroundCandidate)
            return;
        const float* P = &points[3 * std::size_t(i)];
        if (!plane.containsInPlan(P[0], P[1]))
            return;
        float dv[3];
        for (int k = 0; k < 3; ++k) {
            const float dx = P[0] - plane.v[k][0], dy = P[1] - plane.v[k][1];
            dv[k] = dx * dx + dy * dy;
        }
        if (dv[0] < S2 || dv[1] < S2 || dv[2] < S2) {
            tooClose.push_back(i);
            return;
        }
        if (!plane.inPrism(P))
            return;
        const float d = plane.distance(P);
        float l[3];
        if (!plane.footDistances(P, d, l))
            return;
        // Signed: every point below the plane passes.
        bool accepted = d <= D && d / l[0] <= T && d / l[1] <= T && d / l[2] <= T;
        if (!accepted && std::min({dv[0], dv[1], dv[2]}) <= 16.0f * S2) {
            const int nearest = dv[0] < dv[1] && dv[0] < dv[2] ? 0 : dv[1] < dv[2] ? 1 : 2;
            const float* V = plane.v[nearest];
            const float mirrored[3] = {2.0f * V[0] - P[0], 2.0f * V[1] - P[1], P[2]};
            accepted = mirroredPasses(surface, triangle, mirrored, D, T);
        }
        if (accepted && (best < 0 || P[2] < bestZ)) {
            best = i;
            bestZ = P[2];
        }
    });
    return best;
}

void GroundClassifier::estimateSurface(const DenseCloud& cloud, GroundTin& surface,
                                       ProgressCallback* progress) {
    seedSurface(surface, float(cellSize / scale));
    report(progress, kCoveredShare);

    float S = 0.0f;
    const MetaData& meta = *cloud.meta();
    if (meta.contains("dense_cloud/resolution"))
        S = 4.0f * parseFloat(meta.value("dense_cloud/resolution", ""));
    const float D = float(maxDistance / scale);
    const float T = float(std::tan(maxAngle * M_PI / 180.0));
    std::vector<std::uint32_t> triangleOf(state.size(), 0);

    const auto start = std::chrono::steady_clock::now();
    std::cout << "estimating ground surface... " << std::flush;
    std::vector<std::int64_t> candidate;
    std::vector<std::uint32_t> chosen;
    // An iteration over a surface of a million faces takes most of a second: its triangles go in
    // blocks, and its insertions in runs, of itemsPerReport with a report between.
    const auto perReport = static_cast<std::int64_t>(std::max<std::uint64_t>(itemsPerReport, 1));
    double percent = kCoveredShare;
    for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
        // The iterations' count is not known ahead: each takes half of what is left of the share.
        if (iteration > 0) {
            percent = 100 - (100 - kCoveredShare) * std::ldexp(1.0, -std::min(iteration, 60));
            report(progress, percent);
        }
        // Triangles read the states as they were when the iteration began and report their
        // findings; the states change only afterwards, in triangle order, so the outcome does
        // not depend on the threads.
        const std::int64_t faceCount = std::int64_t(surface.faceCount());
        candidate.assign(std::size_t(faceCount), -1);
        std::vector<std::vector<std::uint32_t>> tooClose(static_cast<std::size_t>(omp_get_max_threads()));
        // The first passes have few triangles over many points each: a block then holds about
        // kPointsPerBlock points.
        const std::int64_t block =
            std::clamp<std::int64_t>(std::int64_t(double(kPointsPerBlock) * double(faceCount) /
                                                  double(std::max<std::size_t>(state.size(), 1))),
                                     1, perReport);
        for (std::int64_t t0 = 0; t0 < faceCount; t0 += block) {
            if (t0 > 0)
                report(progress, percent);
            const std::int64_t t1 = std::min(faceCount, t0 + block);
            ParallelError errors;
#pragma omp parallel
            {
                std::vector<std::uint32_t>& mine = tooClose[std::size_t(omp_get_thread_num())];
#pragma omp for schedule(dynamic, 10)
                for (std::int64_t t = t0; t < t1; ++t) {
                    GroundTin::Face& face = surface.faces()[std::size_t(t)];
                    if (face.flag != 0 || errors.failed())
                        continue;
                    try {
                        candidate[std::size_t(t)] =
                            selectCandidates(surface, std::uint32_t(t), S, D, T, mine);
                        if (candidate[std::size_t(t)] < 0)
                            face.flag = 1;
                    } catch (const std::exception& error) {
                        reportException(errors, error);
                    } catch (...) {
                        reportUnknownException(errors);
                    }
                }
            }
            rethrowStoredError(errors);
        }

        // Too close to a vertex outweighs being another triangle's candidate: such a point is
        // never inserted, and that triangle looks again next time.
        for (const auto& list : tooClose)
            for (const std::uint32_t i : list)
                state[i] = kGroundTooClose;
        chosen.clear();
        for (std::int64_t t = 0; t < faceCount; ++t) {
            const std::int64_t c = candidate[std::size_t(t)];
            if (c < 0 || state[std::size_t(c)] == kGroundTooClose)
                continue;
            state[std::size_t(c)] = kGroundChosen;
            triangleOf[std::size_t(c)] = std::uint32_t(t);
            chosen.push_back(std::uint32_t(c));
        }
        std::sort(chosen.begin(), chosen.end());
        chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());

        std::uint64_t inserted = 0;
        for (std::size_t k = 0; k < chosen.size(); ++k) {
            if (k > 0 && k % static_cast<std::size_t>(perReport) == 0)
                report(progress, percent);
            const std::uint32_t i = chosen[k];
            const float* p = &points[3 * std::size_t(i)];
            if (surface.insert({p[0], p[1], p[2]}, std::int32_t(triangleOf[i]))) {
                state[i] = kGroundNotCandidate;
                ++inserted;
            } else {
                state[i] = kGroundCandidate;
            }
        }
        if (inserted == 0)
            break;
        std::cout << "*" << std::flush;
    }
    std::cout << " done in " << secondsSince(start) << " sec" << std::endl;
    report(progress, 100);
}
