#include <array>
#include <chrono>
#include <cmath>
#include <exception>
#include <iostream>
#include <vector>

#include "camera/calibration.h"
#include "document/camera.h"
#include "foundation/progress.h"
#include "numerics/geometry/bundle_refinement.h"
#include "numerics/geometry/epipolar.h"
#include "numerics/geometry/projection.h"
#include "numerics/geometry/relative_pose.h"
#include "numerics/geometry/robust_two_view.h"
#include "processing/features/keypoints.h"
#include "tasks/photo_matcher/elapsed.h"
#include "tasks/photo_matcher/photo_matcher.h"

namespace {

constexpr int kMinimumInliers = 8;

// Marks a match rejected: both indices complemented, once.
void reject(KeypointMatch& match) {
    if (match.first >= 0)
        match.first = ~match.first;
    if (match.second >= 0)
        match.second = ~match.second;
}

// Refines the pose of two Frame cameras on undistorted pixels and re-marks the inliers at the
// pixel threshold; returns the new inlier count.
int refineFramePair(const std::vector<double>& rays1, const std::vector<double>& rays2, const Calibration& c1,
                    const Calibration& c2, std::vector<unsigned char>& flags, double rotation[9],
                    double centre[3], double threshold) {
    const int n = static_cast<int>(flags.size());
    const matrix3d K1 = c1.cameraMatrix(), K2 = c2.cameraMatrix();
    std::vector<double> x1(2 * static_cast<std::size_t>(n)), x2(2 * static_cast<std::size_t>(n));
    const auto toPixel = [](const matrix3d& K, const double* ray, double* pixel) {
        const double w = ray[2];
        pixel[0] = (K(0, 0) * ray[0] + K(0, 1) * ray[1]) / w + K(0, 2);
        pixel[1] = K(1, 1) * ray[1] / w + K(1, 2);
    };
    for (int k = 0; k < n; ++k) {
        toPixel(K1, &rays1[3 * static_cast<std::size_t>(k)], &x1[2 * static_cast<std::size_t>(k)]);
        toPixel(K2, &rays2[3 * static_cast<std::size_t>(k)], &x2[2 * static_cast<std::size_t>(k)]);
    }
    double P1[12], P2[12];
    composeProjectionMatrix(P1, K1.data(), nullptr, nullptr);
    composeProjectionMatrix(P2, K2.data(), rotation, centre);
    refineTwoViewCalibrated(P1, P2, x1.data(), x2.data(), n, flags.data(), 1e-6, 100);
    markEpipolarInliersFromCameras(P1, P2, x1.data(), x2.data(), n, flags.data(), threshold);
    canonicalizeCameraPair(P1, P2);
    double K[9];
    decomposeProjectionMatrix(P2, K, rotation, centre);
    int count = 0;
    for (const unsigned char f : flags)
        count += f != 0;
    return count;
}

}  // namespace

int estimateRelativePose(const std::vector<std::array<double, 2>>& points1,
                         const std::vector<std::array<double, 2>>& points2, const Calibration& calibration1,
                         const Calibration& calibration2, std::vector<unsigned char>& flags,
                         double rotation[9], double centre[3], float threshold, float confidence) {
    const std::size_t n = points1.size();
    if (n != points2.size() || n == 0)
        return 0;
    std::vector<double> rays1(3 * n), rays2(3 * n);
    for (std::size_t k = 0; k < n; ++k) {
        const vector3d r1 = calibration1.unproject(points1[k][0], points1[k][1]);
        const vector3d r2 = calibration2.unproject(points2[k][0], points2[k][1]);
        for (int c = 0; c < 3; ++c) {
            rays1[3 * k + static_cast<std::size_t>(c)] = r1[c];
            rays2[3 * k + static_cast<std::size_t>(c)] = r2[c];
        }
    }
    flags.assign(n, 0);
    const double t1 = 2.0 * threshold / (calibration1.fx + calibration1.fy);
    const double t2 = 2.0 * threshold / (calibration2.fx + calibration2.fy);
    double E[9];
    int count = ransacEssentialFivePointRays(E, rays1.data(), rays2.data(), static_cast<int>(n), flags.data(),
                                             t1, t2, confidence);
    if (count < kMinimumInliers)
        return 0;
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double P1[12], P2[12];
    relativePoseFromFundamentalRays(E, P1, P2, I, I, rays1.data(), rays2.data(), static_cast<int>(n),
                                    flags.data());
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            rotation[3 * r + c] = P2[4 * r + c];
    // centre = -R^T t
    for (int c = 0; c < 3; ++c)
        centre[c] = -(rotation[c] * P2[3] + rotation[3 + c] * P2[7] + rotation[6 + c] * P2[11]);
    if (calibration1.type == Calibration::Frame && calibration2.type == Calibration::Frame)
        count = refineFramePair(rays1, rays2, calibration1, calibration2, flags, rotation, centre, threshold);
    return count >= kMinimumInliers ? count : 0;
}

bool PhotoMatcher::filterMatches(const CameraList& cameras, const KeypointsList& sets,
                                 KeypointMatches& matches, ProgressCallback* progress) const {
    const auto start = std::chrono::steady_clock::now();
    const auto N = static_cast<std::int64_t>(matches.pairs.size());
    std::int64_t done = 0;
    std::exception_ptr error;
#pragma omp parallel for schedule(dynamic, 10)
    for (std::int64_t r = 0; r < N; ++r) {
        bool skip = false;
#pragma omp critical(photo_matcher_filter)
        {
            if (!error && progress) {
                try {
                    progress->progress(100.0 * static_cast<double>(done) / static_cast<double>(N));
                } catch (...) {
                    error = std::current_exception();
                }
            }
            ++done;
            skip = error != nullptr;
        }
        if (skip)
            continue;
        const PairMatches& record = matches.pairs[static_cast<std::size_t>(r)];
        if (record.count == 0 || record.offset + record.count > matches.matches.size())
            continue;
        KeypointMatch* slots = matches.matches.data() + record.offset;
        const auto count = static_cast<std::size_t>(record.count);
        const auto cameraOf = [&](std::int64_t c) -> const Camera* {
            return c >= 0 && static_cast<std::size_t>(c) < cameras.size()
                       ? cameras[static_cast<std::size_t>(c)].get()
                       : nullptr;
        };
        const auto setOf = [&](std::int64_t c) -> const Keypoints* {
            return c >= 0 && static_cast<std::size_t>(c) < sets.size()
                       ? sets[static_cast<std::size_t>(c)].get()
                       : nullptr;
        };
        const Camera* ca = cameraOf(record.first);
        const Camera* cb = cameraOf(record.second);
        const Keypoints* ka = setOf(record.first);
        const Keypoints* kb = setOf(record.second);
        bool passed = count >= kMinimumInliers && ca && cb && ka && kb;
        std::vector<std::array<double, 2>> pa, pb;
        for (std::size_t m = 0; passed && m < count; ++m) {
            const KeypointMatch& match = slots[m];
            if (match.first < 0 || match.second < 0 || static_cast<std::size_t>(match.first) >= ka->size() ||
                static_cast<std::size_t>(match.second) >= kb->size()) {
                passed = false;  // an index the sets do not hold: the record cannot be checked
                break;
            }
            const KeypointRecord& a = ka->points[static_cast<std::size_t>(match.first)];
            const KeypointRecord& b = kb->points[static_cast<std::size_t>(match.second)];
            pa.push_back({a.x, a.y});
            pb.push_back({b.x, b.y});
        }
        std::vector<unsigned char> flags;
        if (passed) {
            const float t = static_cast<float>(ca->base()->width() + ca->base()->height() +
                                               cb->base()->width() + cb->base()->height()) *
                            0.25f * 0.002f;
            const Calibration kA = ca->base()->calibration(), kB = cb->base()->calibration();
            double R[9], C[3];
            passed = estimateRelativePose(pa, pb, kA, kB, flags, R, C, t, 0.99f) != 0 &&
                     estimateRelativePose(pa, pb, kA, kB, flags, R, C, 5.0f * t, 0.99f) != 0;
        }
        for (std::size_t m = 0; m < count; ++m)
            if (!passed || !flags[m])
                reject(slots[m]);
    }
    if (error)
        std::rethrow_exception(error);
    std::cout << "matches filtered in " << secondsSince(start) << " sec" << std::endl;
    if (progress)
        progress->progress(100);
    return true;
}
