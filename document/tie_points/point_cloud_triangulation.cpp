// Positions for invalid tie points from their observations in the aligned cameras.
#include <algorithm>
#include <array>
#include <cmath>

#include <omp.h>

#include "camera/calibration.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/tie_points/point_cloud.h"
#include "document/tie_points/small_geometry.h"
#include "numerics/geometry/triangulation.h"

namespace {

// One undistorted measurement of a track in a camera of the list.
struct Observation {
    int32_t camera;
    uint32_t track;
    float x;
    float y;
};

// The projection matrices of the listed cameras (zero for a camera without alignment or
// sensor) and their observations sorted by track and camera, one per camera and track: a
// camera that holds a track twice keeps its first measurement, so that it cannot count as two
// views.
void gatherObservations(const PointCloud& cloud, const std::vector<std::shared_ptr<Camera>>& cameras,
                        std::vector<std::array<double, 12>>& matrices,
                        std::vector<Observation>& observations) {
    matrices.assign(cameras.size(), std::array<double, 12>{});
    std::vector<std::shared_ptr<PointCloud::Projections>> lists(cameras.size());
    size_t total = 0;
    for (size_t i = 0; i < cameras.size(); ++i) {
        lists[i] = cloud.projections(cameras[i]);
        total += lists[i] ? lists[i]->records().size() : 0;
    }
    observations.reserve(total);
    for (size_t i = 0; i < cameras.size(); ++i) {
        const CameraBase& base = *cameras[i]->base();
        if (!base.aligned() || !base.hasSensor() || !lists[i])
            continue;
        const Calibration calibration = base.calibration();
        const matrix3d K = calibration.cameraMatrix();
        const std::array<double, 12> E = base.inverseTransform();
        matrixProduct3x4(K.m, E.data(), matrices[i].data());
        for (const PointCloud::Projection& projection : lists[i]->records()) {
            const ImagePoint p = calibration.undistortPoint(ImagePoint(projection.x, projection.y));
            observations.push_back({static_cast<int32_t>(i), projection.track, static_cast<float>(p.u),
                                    static_cast<float>(p.v)});
        }
    }
    std::stable_sort(observations.begin(), observations.end(),
                     [](const Observation& a, const Observation& b) {
                         return a.track != b.track ? a.track < b.track : a.camera < b.camera;
                     });
    observations.erase(std::unique(observations.begin(), observations.end(),
                                   [](const Observation& a, const Observation& b) {
                                       return a.track == b.track && a.camera == b.camera;
                                   }),
                       observations.end());
}

// Triangulates one point from its observations (at most one per camera, so the work arrays
// hold 12 and 2 doubles per camera of the list) and writes it when every squared reprojection
// error is at most limit; false when there are fewer than two views, the error is larger, or
// the point cannot be placed (at infinity, or on a camera's centre plane).
bool triangulate(const Observation* begin, const Observation* end,
                 const std::vector<std::array<double, 12>>& matrices, double limit, double* cameras,
                 double* pixels, PointCloud::Point& point) {
    const size_t n = static_cast<size_t>(end - begin);
    if (n < 2)
        return false;
    for (size_t k = 0; k < n; ++k) {
        std::copy(matrices[begin[k].camera].begin(), matrices[begin[k].camera].end(), cameras + 12 * k);
        pixels[2 * k] = begin[k].x;
        pixels[2 * k + 1] = begin[k].y;
    }
    double X[4];
    triangulateViews(X, static_cast<int>(n), cameras, pixels);
    const double p[3] = {X[0] / X[3], X[1] / X[3], X[2] / X[3]};
    for (size_t k = 0; k < n; ++k) {
        const double* P = cameras + 12 * k;
        const double d = 1.0 / (P[8] * p[0] + P[9] * p[1] + P[10] * p[2] + P[11]);
        const double ex = (P[0] * p[0] + P[1] * p[1] + P[2] * p[2] + P[3]) * d - pixels[2 * k];
        const double ey = (P[4] * p[0] + P[5] * p[1] + P[6] * p[2] + P[7]) * d - pixels[2 * k + 1];
        if (!(ex * ex + ey * ey <= limit))  // NaN fails too
            return false;
    }
    point.x = static_cast<float>(p[0]);
    point.y = static_cast<float>(p[1]);
    point.z = static_cast<float>(p[2]);
    point.flags |= PointCloud::Valid;
    return true;
}

}  // namespace

uint64_t PointCloud::addPoints(double maxError) {
    const auto owner = frame();
    if (!owner)
        return 0;
    const auto cameras = owner->camerasByKeys(cameraKeys());
    const auto part = points();
    std::vector<std::array<double, 12>> matrices;
    std::vector<Observation> observations;
    gatherObservations(*this, cameras, matrices, observations);

    uint64_t added = 0;
    if (part) {
        std::vector<Point>& records = part->records();
        const double limit = maxError * maxError;
        const int64_t n = static_cast<int64_t>(records.size());
        const Observation* first = observations.data();
        const Observation* last = first + observations.size();
        // Work arrays of every thread, allocated before the parallel loop: 12 + 2 doubles for
        // each camera of the list.
        const size_t cameraCount = std::max<size_t>(cameras.size(), 1);
        std::vector<std::vector<double>> work(static_cast<size_t>(omp_get_max_threads()),
                                              std::vector<double>(14 * cameraCount));
#pragma omp parallel reduction(+ : added)
        {
            double* cameraWork = work[static_cast<size_t>(omp_get_thread_num())].data();
            double* pixelWork = cameraWork + 12 * cameraCount;
#pragma omp for schedule(dynamic, 10)
            for (int64_t t = 0; t < n; ++t) {
                Point& point = records[static_cast<size_t>(t)];
                if (point.flags & Valid)
                    continue;
                const Observation* begin =
                    std::lower_bound(first, last, point.track,
                                     [](const Observation& o, uint32_t track) { return o.track < track; });
                const Observation* end = begin;
                while (end != last && end->track == point.track)
                    ++end;
                if (triangulate(begin, end, matrices, limit, cameraWork, pixelWork, point))
                    ++added;
            }
        }
    }
    validCount_ = static_cast<int64_t>(countValidPoints());
    emitModified();
    selectedCount_ = static_cast<int64_t>(countSelectedPoints());
    emitSelChanged();
    return added;
}
