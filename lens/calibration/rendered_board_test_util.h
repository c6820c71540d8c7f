// Chessboard photos of a known camera for the tests and benchmarks of the corner detection and the
// fit: a board of 10 x 7 squares of side 1 (inner corners at 1..9 x 1..6) with a white margin of
// one square on a grey background, rendered through the camera with 4 x 4 samples per pixel, then
// blurred (sigma 0.8 px) and given noise (sigma 2 grey levels, fixed seed).
#pragma once

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include "camera/calibration.h"
#include "lens/calibration/calibration_solver.h"
#include "numerics/kernels/convolution.h"
#include "numerics/kernels/gaussian_kernel.h"
#include "numerics/rotation.h"

namespace lens {

// A board point X lies at R X + t in the camera's frame (R from the angle-axis rotation).
struct BoardPose {
    double rotation[3];
    double translation[3];
};

struct RenderedBoard {
    std::vector<unsigned char> pixels;  // width x height grey, row stride width
    int width = 0, height = 0;
    // The true image positions of the inner corners of every board, board by board, row by row.
    std::vector<CornerPoint2> corners;
};

// The VGA camera the rendered boards are photographed with: the sample photos' size, a little
// barrel distortion, the principal point off the centre.
inline Calibration vgaCamera() {
    Calibration c;
    c.width = 640;
    c.height = 480;
    c.fx = 560;
    c.fy = 562;
    c.cx = 321.5;
    c.cy = 238.2;
    c.k1 = -0.12;
    c.k2 = 0.03;
    return c;
}

// A board whose centre (5, 3.5) lies at `depth` on the ray of pixel (u, v).
inline BoardPose boardPoseAt(const Calibration& camera, double u, double v, double depth, double rx,
                             double ry, double rz) {
    BoardPose pose{{rx, ry, rz}, {0, 0, 0}};
    matrix3<double> R;
    angleAxisToRotation(pose.rotation, R, nullptr);
    const vector3d ray = camera.unproject(u, v);
    for (int r = 0; r < 3; ++r)
        pose.translation[r] = depth * ray[r] / ray.z - (R(r, 0) * 5.0 + R(r, 1) * 3.5);
    return pose;
}

// The unit rays of the samples come from a grid of exact rays every 4 pixels, bilinearly
// interpolated: the distortion is smooth enough that this moves an edge by about a thousandth of a
// pixel, and the iterative unprojection of every sample would dominate the rendering.
inline RenderedBoard renderBoards(const Calibration& camera, const std::vector<BoardPose>& boards) {
    RenderedBoard out;
    out.width = int(camera.width);
    out.height = int(camera.height);
    const int step = 4;
    const int nodesX = out.width / step + 2, nodesY = out.height / step + 2;
    std::vector<vector3d> rays(std::size_t(nodesX) * nodesY);
#pragma omp parallel for schedule(static)
    for (int j = 0; j < nodesY; ++j)
        for (int i = 0; i < nodesX; ++i) {
            vector3d ray = camera.unproject(-0.5 + step * i, -0.5 + step * j);
            const double norm = std::sqrt(ray.x * ray.x + ray.y * ray.y + ray.z * ray.z);
            ray.x /= norm;
            ray.y /= norm;
            ray.z /= norm;
            rays[std::size_t(j) * nodesX + i] = ray;
        }
    // Per board Rᵀ and Rᵀ t: board coordinates q = Rᵀ(λ ray − t) with q.z = 0.
    struct Board {
        double rt[3][3];
        double rtt[3];
    };
    std::vector<Board> frames(boards.size());
    for (std::size_t b = 0; b < boards.size(); ++b) {
        matrix3<double> R;
        angleAxisToRotation(boards[b].rotation, R, nullptr);
        const double* t = boards[b].translation;
        for (int k = 0; k < 3; ++k) {
            for (int c = 0; c < 3; ++c)
                frames[b].rt[k][c] = R(c, k);
            frames[b].rtt[k] = R(0, k) * t[0] + R(1, k) * t[1] + R(2, k) * t[2];
        }
    }
    std::vector<float> image(std::size_t(out.width) * out.height);
#pragma omp parallel for schedule(static)
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            float sum = 0.0f;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx) {
                    const double gx = (x + 0.125 + 0.25 * sx) / step, gy = (y + 0.125 + 0.25 * sy) / step;
                    const int i = int(gx), j = int(gy);
                    const double fx = gx - i, fy = gy - j;
                    const vector3d& r00 = rays[std::size_t(j) * nodesX + i];
                    const vector3d& r10 = rays[std::size_t(j) * nodesX + i + 1];
                    const vector3d& r01 = rays[std::size_t(j + 1) * nodesX + i];
                    const vector3d& r11 = rays[std::size_t(j + 1) * nodesX + i + 1];
                    double ray[3];
                    for (int k = 0; k < 3; ++k)
                        ray[k] = (1 - fy) * ((1 - fx) * r00[k] + fx * r10[k]) +
                                 fy * ((1 - fx) * r01[k] + fx * r11[k]);
                    float value = 128.0f;
                    for (const Board& board : frames) {
                        double rr[3];
                        for (int k = 0; k < 3; ++k)
                            rr[k] =
                                board.rt[k][0] * ray[0] + board.rt[k][1] * ray[1] + board.rt[k][2] * ray[2];
                        const double lambda = board.rtt[2] / rr[2];
                        if (!(lambda > 0))
                            continue;
                        const double bx = lambda * rr[0] - board.rtt[0], by = lambda * rr[1] - board.rtt[1];
                        if (bx < -1 || bx > 11 || by < -1 || by > 8)
                            continue;
                        const bool inside = bx >= 0 && bx < 10 && by >= 0 && by < 7;
                        value = !inside ? 230.0f
                                        : ((int(std::floor(bx)) + int(std::floor(by))) % 2 ? 30.0f : 230.0f);
                    }
                    sum += value;
                }
            image[std::size_t(y) * out.width + x] = sum / 16.0f;
        }
    const gaussian_kernel blur(0.8f, 0);
    convolveSeparableSerial(image.data(), out.width, image.data(), out.width, out.width, out.height, 1,
                            blur.data(), blur.size, blur.data(), blur.size, false);
    std::mt19937 random(11);
    std::normal_distribution<float> noise(0.0f, 2.0f);
    out.pixels.resize(image.size());
    for (std::size_t i = 0; i < image.size(); ++i)
        out.pixels[i] = (unsigned char)std::clamp(std::lround(image[i] + noise(random)), 0L, 255L);
    for (std::size_t b = 0; b < boards.size(); ++b) {
        matrix3<double> R;
        angleAxisToRotation(boards[b].rotation, R, nullptr);
        for (int gy = 1; gy <= 6; ++gy)
            for (int gx = 1; gx <= 9; ++gx) {
                vector3d c;
                for (int r = 0; r < 3; ++r)
                    c[r] = R(r, 0) * gx + R(r, 1) * gy + boards[b].translation[r];
                const ImagePoint p = camera.project(c);
                out.corners.push_back({p.u, p.v});
            }
    }
    return out;
}

// Each detected corner matched to the nearest true inner corner: the distances of those within
// 2 pixels of one, whether every inner corner of the first board was found exactly once and no
// other board's, and how many detections lie near no inner corner.
struct Match {
    std::vector<double> errors;
    bool eachOnce = true;
    int elsewhere = 0;
};

inline Match match(const std::vector<CornerPoint2>& found, const std::vector<CornerPoint2>& truth,
                   std::size_t firstBoard) {
    Match m;
    std::vector<int> hits(truth.size(), 0);
    for (const CornerPoint2& p : found) {
        std::size_t best = 0;
        for (std::size_t i = 1; i < truth.size(); ++i)
            if (std::hypot(truth[i].x - p.x, truth[i].y - p.y) <
                std::hypot(truth[best].x - p.x, truth[best].y - p.y))
                best = i;
        const double error = std::hypot(truth[best].x - p.x, truth[best].y - p.y);
        if (error > 2.0) {
            ++m.elsewhere;
            continue;
        }
        ++hits[best];
        m.errors.push_back(error);
    }
    for (std::size_t i = 0; i < truth.size(); ++i)
        m.eachOnce = m.eachOnce && hits[i] == (i < firstBoard ? 1 : 0);
    return m;
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace lens
