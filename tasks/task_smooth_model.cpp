#include "tasks/task_smooth_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <iostream>
#include <utility>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "foundation/progress.h"
#include "tasks/task_decimate_model.h"
#include "tasks/task_params.h"

namespace {

// Per edge number (3 f + k) whether the edge from corner k to corner (k + 1) mod 3 of face f is
// used by that face alone. The edges are grouped by their smaller vertex with a counting sort and
// each group's few sorted by the larger one, so that heard runs every stepEdges edges or vertices
// of each walk (a cancel is heard long before a second, where one sort of every edge ran for
// seconds on a large mesh). Corners index vertices below vertexCount.
std::vector<std::uint8_t> boundaryEdges(const std::vector<MeshFace>& faces, std::size_t vertexCount,
                                        std::size_t stepEdges, const std::function<void()>& heard) {
    const std::size_t edgeCount = faces.size() * 3;
    const auto ends = [&faces](std::size_t e) {
        const auto a = static_cast<std::uint32_t>(faces[e / 3].vertices[e % 3]);
        const auto b = static_cast<std::uint32_t>(faces[e / 3].vertices[(e % 3 + 1) % 3]);
        return std::make_pair(std::min(a, b), std::max(a, b));
    };
    std::vector<std::size_t> start(vertexCount + 1, 0);
    for (std::size_t e = 0; e < edgeCount; ++e) {
        ++start[ends(e).first + 1];
        if ((e + 1) % stepEdges == 0)
            heard();
    }
    for (std::size_t v = 0; v < vertexCount; ++v)
        start[v + 1] += start[v];
    heard();
    std::vector<std::pair<std::uint32_t, std::size_t>> grouped(edgeCount);
    {
        std::vector<std::size_t> next(start.begin(), start.end() - 1);
        for (std::size_t e = 0; e < edgeCount; ++e) {
            const auto [low, high] = ends(e);
            grouped[next[low]++] = {high, e};
            if ((e + 1) % stepEdges == 0)
                heard();
        }
    }
    std::vector<std::uint8_t> boundary(edgeCount, 0);
    std::size_t walked = 0;
    for (std::size_t v = 0; v < vertexCount; ++v) {
        const auto first = grouped.begin() + static_cast<std::ptrdiff_t>(start[v]);
        const auto last = grouped.begin() + static_cast<std::ptrdiff_t>(start[v + 1]);
        std::sort(first, last);
        for (auto i = first; i != last;) {
            auto j = i + 1;
            while (j != last && j->first == i->first)
                ++j;
            if (j - i == 1)
                boundary[i->second] = 1;
            i = j;
        }
        walked += static_cast<std::size_t>(last - first) + 1;
        if (walked >= stepEdges) {
            walked = 0;
            heard();
        }
    }
    return boundary;
}

// The cotangent of the angle at c of the triangle (a, b, c); 1 when c coincides with a or b.
double cotangentAt(const MeshVertex& a, const MeshVertex& b, const MeshVertex& c) {
    const double u[3] = {double(a.x) - c.x, double(a.y) - c.y, double(a.z) - c.z};
    const double v[3] = {double(b.x) - c.x, double(b.y) - c.y, double(b.z) - c.z};
    const double uu = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
    const double vv = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    const double m = std::sqrt(uu * vv);
    if (m == 0)
        return 1.0;
    const double x = std::clamp((u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) / m, -1.0, 1.0);
    return std::tan(M_PI / 2 - std::acos(x));
}

using Accumulator = std::array<double, 4>;  // x, y, z, weight

void add(Accumulator& acc, const MeshVertex& p, double w) {
    acc[0] += w * p.x;
    acc[1] += w * p.y;
    acc[2] += w * p.z;
    acc[3] += w;
}

bool validFace(const MeshFace& face, std::size_t vertexCount) {
    for (const std::int32_t v : face.vertices)
        if (v < 0 || static_cast<std::size_t>(v) >= vertexCount)
            return false;
    return true;
}

}  // namespace

bool TaskSmoothModel::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->hasModel();
}

bool TaskSmoothModel::applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    if (!frame)
        return false;
    const std::shared_ptr<MeshModel> model = modelToWorkOn(*frame, nullptr);
    if (!model)
        return false;
    if (progress)
        progress->status("Smoothing mesh...");
    smoothMesh(*model, npasses, cotangent_weghts, progress);
    model->setModified(true, MeshModel::GeometryChanged);
    return true;
}

namespace {

// Faces between two reports of a pass: a few milliseconds of work on any mesh, so a cancel is
// heard long before a second has passed.
constexpr std::size_t kFacesPerReport = 1 << 14;

// Reports how far the passes are, pass and faces of it done; throws aborted on a cancel.
class PassProgress {
public:
    PassProgress(ProgressCallback* progress, std::int32_t passes, std::size_t faces)
        : progress_(progress), passes_(passes), steps_(3 * faces + 1) {}

    void pass(std::int32_t index) {
        pass_ = index;
        step_ = 0;
        report();
    }
    // One more face of the pass's three walks over the faces.
    void face() {
        if (++step_ % kFacesPerReport == 0)
            report();
    }

private:
    void report() const {
        if (progress_)
            progress_->progress(100.0 * (pass_ + double(step_) / double(steps_)) / passes_);
    }

    ProgressCallback* progress_;
    double passes_;
    double steps_;
    std::int32_t pass_ = 0;
    std::size_t step_ = 0;
};

}  // namespace

void TaskSmoothModel::smoothMesh(MeshModel& model, std::int32_t passes, bool cotangentWeights,
                                 ProgressCallback* progress) {
    // The passes work on a copy that replaces the mesh's vertices after the last report: a
    // cancel leaves the model as it was.
    std::vector<MeshVertex> vertices = model.mesh().vertices;
    const std::size_t n = vertices.size();
    // A face with a corner outside the vertex array (a damaged file) takes no part.
    std::vector<MeshFace> faces;
    faces.reserve(model.mesh().faces.size());
    for (const MeshFace& face : model.mesh().faces)
        if (validFace(face, n))
            faces.push_back(face);
    PassProgress report(progress, std::max(passes, 1), faces.size());
    // Finding the border groups every edge: a cancel is heard before it and as it goes.
    report.pass(0);
    const std::vector<std::uint8_t> boundary =
        boundaryEdges(faces, n, kFacesPerReport, [&report] { report.pass(0); });
    std::vector<Accumulator> acc;
    for (std::int32_t pass = 0; pass < passes; ++pass) {
        report.pass(pass);
        acc.assign(n, Accumulator{0, 0, 0, 0});
        for (std::size_t f = 0; f < faces.size(); ++f, report.face())
            for (int k = 0; k < 3; ++k) {
                if (boundary[3 * f + k])
                    continue;
                const std::int32_t a = faces[f].vertices[k], b = faces[f].vertices[(k + 1) % 3],
                                   c = faces[f].vertices[(k + 2) % 3];
                if (!cotangentWeights) {
                    // b gets a from the neighbour face, which holds the edge the other way round.
                    add(acc[a], vertices[b], 1.0);
                    continue;
                }
                const double w = cotangentAt(vertices[a], vertices[b], vertices[c]);
                add(acc[a], vertices[b], w);
                add(acc[b], vertices[a], w);
            }
        // Boundary vertices forget what the interior edges gave them, then take the uniform mean
        // of their boundary neighbours.
        for (std::size_t f = 0; f < faces.size(); ++f, report.face())
            for (int k = 0; k < 3; ++k)
                if (boundary[3 * f + k]) {
                    acc[faces[f].vertices[k]] = Accumulator{0, 0, 0, 0};
                    acc[faces[f].vertices[(k + 1) % 3]] = Accumulator{0, 0, 0, 0};
                }
        for (std::size_t f = 0; f < faces.size(); ++f, report.face())
            for (int k = 0; k < 3; ++k)
                if (boundary[3 * f + k]) {
                    const std::int32_t a = faces[f].vertices[k], b = faces[f].vertices[(k + 1) % 3];
                    add(acc[a], vertices[b], 1.0);
                    add(acc[b], vertices[a], 1.0);
                }
        for (std::size_t i = 0; i < n; ++i) {
            if (!(acc[i][3] > 0))
                continue;
            vertices[i].x = static_cast<float>(acc[i][0] / acc[i][3]);
            vertices[i].y = static_cast<float>(acc[i][1] / acc[i][3]);
            vertices[i].z = static_cast<float>(acc[i][2] / acc[i][3]);
        }
    }
    // The last report, where a cancel is heard, comes before the mesh changes.
    report.pass(std::max(passes, 1));
    model.mesh().vertices.swap(vertices);
}

const std::vector<TaskParamRow>& TaskSmoothModel::paramRows() const {
    using T = TaskSmoothModel;
    static const TaskParamRows rows = {
        // Each pass only evens the surface further: past a thousand nothing is left to smooth.
        param("npasses", &T::npasses).range(1, kMaxPasses),
        param("cotangent_weghts", &T::cotangent_weghts),
    };
    return rows;
}
