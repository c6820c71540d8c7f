#include "lens/calibration/chessboard_corners.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>

#include <omp.h>

#include "numerics/kernels/convolution.h"
#include "numerics/kernels/gaussian_kernel.h"

namespace lens {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kPatch = 400;  // 4 pixels at 1/100-pixel steps

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The 8-bit image as floats, smoothed by a Gaussian of sigma in both directions.
std::vector<float> smoothed(const unsigned char* pixels, std::ptrdiff_t stride, int width, int height,
                            float sigma) {
    std::vector<float> image(std::size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image[std::size_t(y) * width + x] = pixels[y * stride + x];
    const gaussian_kernel kernel(sigma, 0);
    convolveSeparableSerial(image.data(), width, image.data(), width, width, height, 1, kernel.data(),
                            kernel.size, kernel.data(), kernel.size, false);
    return image;
}

std::vector<float> hessianResponse(const std::vector<float>& I, int width, int height) {
    std::vector<float> R(std::size_t(width) * height, 0.0f);
    auto at = [&](int x, int y) { return I[std::size_t(y) * width + x]; };
    for (int y = 1; y + 1 < height; ++y)
        for (int x = 1; x + 1 < width; ++x) {
            const float dxx = at(x + 1, y) + at(x - 1, y) - 2.0f * at(x, y);
            const float dyy = at(x, y + 1) + at(x, y - 1) - 2.0f * at(x, y);
            const float dxy =
                (at(x + 1, y + 1) - at(x - 1, y + 1) - at(x + 1, y - 1) + at(x - 1, y - 1)) * 0.25f;
            R[std::size_t(y) * width + x] = -(dxx * dyy - dxy * dxy);
        }
    return R;
}

double wrap(double angle) {
    while (angle > kPi)
        angle -= 2 * kPi;
    while (angle < -kPi)
        angle += 2 * kPi;
    return angle;
}

double direction(const CornerCandidate& from, const CornerCandidate& to) {
    return std::atan2(-(to.y - from.y), to.x - from.x) - kPi / 4;
}

double squaredDistance(const CornerCandidate& a, const CornerCandidate& b) {
    return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y);
}

// Processes one assigned corner: finds its four neighbours and assigns the unassigned ones.
bool growFrom(std::vector<CornerCandidate>& candidates, std::size_t h, int& assigned) {
    const CornerCandidate H = candidates[h];
    bool haveA = false, haveB = false;
    double axisA = 0, axisB = 0;
    for (const CornerCandidate& r : candidates) {
        if (r.state != 1)
            continue;
        const int dx = r.gridX - H.gridX, dy = r.gridY - H.gridY;
        if (std::abs(dx) != 1 || std::abs(dy) != 1)
            continue;
        if ((dx > 0) == (dy > 0))
            axisA = direction(H, r), haveA = true;
        else
            axisB = direction(H, r), haveB = true;
    }
    std::size_t nearest[4];
    double nearestDistance[4];
    int kept = 0, entered = 0;
    for (std::size_t j = 0; j < candidates.size(); ++j) {
        const CornerCandidate& c = candidates[j];
        if (j == h || !(H.response * c.response > 0))
            continue;
        if (haveA && haveB) {
            const double theta = direction(H, c);
            auto folded = [](double a) {
                a = wrap(a);
                if (a > kPi / 2)
                    a -= kPi;
                else if (a < -kPi / 2)
                    a += kPi;
                return std::fabs(a);
            };
            if (!(folded(theta - axisB) < kPi / 16 || folded(theta - axisA) < kPi / 16))
                continue;
        }
        const double d = squaredDistance(H, c);
        if (kept == 4 && !(d < nearestDistance[3]))
            continue;
        int position = kept == 4 ? 3 : kept++;
        while (position > 0 && d < nearestDistance[position - 1]) {
            nearest[position] = nearest[position - 1];
            nearestDistance[position] = nearestDistance[position - 1];
            --position;
        }
        nearest[position] = j;
        nearestDistance[position] = d;
        ++entered;
    }
    if (entered < 4)
        return false;
    struct Neighbour {
        std::size_t index;
        double distance, theta;
    };
    Neighbour four[4];
    for (int k = 0; k < 4; ++k)
        four[k] = {nearest[k], nearestDistance[k], direction(H, candidates[nearest[k]])};
    std::stable_sort(four, four + 4,
                     [](const Neighbour& a, const Neighbour& b) { return a.theta < b.theta; });
    const bool accepted =
        std::fabs(four[0].distance - four[2].distance) <= 0.2 * (four[0].distance + four[2].distance) &&
        std::fabs(four[1].distance - four[3].distance) <= 0.2 * (four[1].distance + four[3].distance) &&
        std::fabs((four[2].theta - four[0].theta) - kPi) <= kPi / 20 &&
        std::fabs((four[3].theta - four[1].theta) - kPi) <= kPi / 20;
    if (!accepted)
        return false;
    bool any = false;
    for (const Neighbour& n : four) {
        CornerCandidate& c = candidates[n.index];
        if (c.state != 0)
            continue;
        double theta = n.theta;
        if (assigned == 1) {
            if (theta < -kPi)
                theta += 2 * kPi;
            c.gridX = H.gridX + 1;
            c.gridY = H.gridY + 1;
            c.angle = theta;
            candidates[h].angle = theta;
        } else {
            double d = std::fmod(theta - candidates[h].angle + kPi, 2 * kPi);
            if (d < 0)
                d += 2 * kPi;
            d -= kPi;
            if (std::fabs(d) < kPi / 4)
                c.gridX = H.gridX + 1, c.gridY = H.gridY + 1, c.angle = theta;
            else if (std::fabs(d + kPi / 2) < kPi / 4)
                c.gridX = H.gridX + 1, c.gridY = H.gridY - 1, c.angle = theta + kPi / 2;
            else if (std::fabs(d - kPi / 2) < kPi / 4)
                c.gridX = H.gridX - 1, c.gridY = H.gridY + 1, c.angle = theta - kPi / 2;
            else
                c.gridX = H.gridX - 1, c.gridY = H.gridY - 1, c.angle = theta + kPi;
        }
        c.state = 1;
        ++assigned;
        any = true;
    }
    return any;
}

// The Catmull-Rom weights at 1/100-pixel offsets: of the samples at distance t and 1 + t.
struct CubicTable {
    float near[101];
    float far[101];
    CubicTable() {
        for (int i = 0; i <= 100; ++i) {
            const float t = float(i) / 100.0f;
            near[i] = (2.0f - 5.0f * t * t + 3.0f * t * t * t) / 2.0f;
            far[i] = (2.0f * t * t - t - t * t * t) / 2.0f;
        }
    }
};

void refinePoint(const float* I, int width, int height, int w, const CubicTable& table, float* patch,
                 float* gradient, CornerPoint2& point) {
    int C = int(point.x + 0.5), B = int(point.y + 0.5);
    // The search reads one pixel beyond its window and the resampling three beyond the pixel it
    // picks: a point nearer the edge keeps its position.
    if (C - w - 3 < 0 || B - w - 3 < 0 || C + w + 3 > width - 1 || B + w + 3 > height - 1)
        return;
    auto at = [&](int x, int y) { return I[std::size_t(y) * width + x]; };
    double best = 0.0;
    int bestC = C, bestB = B;
    bool first = true;
    for (int r = B - w; r <= B + w; ++r)
        for (int c = C - w; c <= C + w; ++c) {
            const double gx = 0.5 * (double(at(c + 1, r)) - at(c - 1, r));
            const double gy = 0.5 * (double(at(c, r + 1)) - at(c, r - 1));
            const double g2 = gx * gx + gy * gy;
            if (first || g2 < best)
                best = g2, bestC = c, bestB = r, first = false;
        }
    C = bestC, B = bestB;
    // Each patch row: first along the columns (the rows above and below), then along the row.
    float column[7];
    for (int v = 0; v < kPatch; ++v) {
        const int cellY = B - 2 + v / 100, ty = v % 100;
        const float wy[4] = {table.far[ty], table.near[ty], table.near[100 - ty], table.far[100 - ty]};
        for (int k = 0; k < 7; ++k) {
            const int x = C - 3 + k;
            column[k] = wy[0] * at(x, cellY - 1) + wy[1] * at(x, cellY) + wy[2] * at(x, cellY + 1) +
                        wy[3] * at(x, cellY + 2);
        }
        for (int u = 0; u < kPatch; ++u) {
            const int cell = u / 100, tx = u % 100;  // column index C - 2 + cell is column[cell + 1]
            patch[v * kPatch + u] = table.far[tx] * column[cell] + table.near[tx] * column[cell + 1] +
                                    table.near[100 - tx] * column[cell + 2] +
                                    table.far[100 - tx] * column[cell + 3];
        }
    }
    float largest = 0.0f;
    for (int v = 1; v < kPatch - 1; ++v)
        for (int u = 1; u < kPatch - 1; ++u) {
            const float gv = 0.5f * (patch[(v + 1) * kPatch + u] - patch[(v - 1) * kPatch + u]);
            const float gu = 0.5f * (patch[v * kPatch + u + 1] - patch[v * kPatch + u - 1]);
            const float g = gv * gv + gu * gu;
            gradient[v * kPatch + u] = g;
            largest = std::max(largest, g);
        }
    long long n = 0, sumU = 0, sumV = 0;
    for (int v = 1; v < kPatch - 1; ++v)
        for (int u = 1; u < kPatch - 1; ++u)
            if (gradient[v * kPatch + u] < 0.01f * largest)
                ++n, sumU += u, sumV += v;
    if (n == 0)
        return;
    point.x = (C - 2) + double(sumU) / (100.0 * double(n));
    point.y = (B - 2) + double(sumV) / (100.0 * double(n));
}

}  // namespace

ChessboardScales chessboardScales(int width) {
    ChessboardScales scales;
    scales.sigma = width >= 1000 ? 0.005f * width : 5.0f;
    scales.halfWindow = width < 1000 ? 2 : 5;
    scales.refineSigma = width >= 1000 ? 0.0025f * width : 2.5f;
    return scales;
}

std::vector<CornerCandidate> selectCornerCandidates(const float* R, int width, int height, int border) {
    const int b = std::max(border, 1);
    auto at = [&](int x, int y) { return R[std::size_t(y) * width + x]; };
    float M = 0.0f;
    for (int y = b + 1; y <= height - b - 2; ++y)
        for (int x = b + 1; x <= width - b - 2; ++x)
            M = std::max(M, at(x, y));
    std::vector<CornerCandidate> candidates;
    for (int y = b + 1; y < height - b - 1; y += 2)
        for (int x = b + 1; x < width - b - 1; x += 2) {
            int bx = x, by = y;
            float K = at(x, y);
            const int offsets[3][2] = {{1, 0}, {0, 1}, {1, 1}};
            for (const auto& o : offsets)
                if (at(x + o[0], y + o[1]) > K)
                    K = at(x + o[0], y + o[1]), bx = x + o[0], by = y + o[1];
            if (K < 0.1f * M)
                continue;
            bool peak = true;
            for (int dy = -1; dy <= 1 && peak; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if ((dx || dy) && at(bx + dx, by + dy) > K) {
                        peak = false;
                        break;
                    }
            if (!peak)
                continue;
            bool apart = true;
            for (const CornerCandidate& c : candidates)
                if ((c.x - bx) * (c.x - bx) + (c.y - by) * (c.y - by) < 25.0) {
                    apart = false;
                    break;
                }
            if (!apart)
                continue;
            CornerCandidate candidate;
            candidate.x = bx;
            candidate.y = by;
            candidate.response = K;
            candidates.push_back(candidate);
        }
    return candidates;
}

int assignCornerGrid(std::vector<CornerCandidate>& candidates, int width, int height) {
    const CornerCandidate centre{0.5 * width, 0.5 * height};
    std::size_t seed = candidates.size();
    double seedDistance = 0.0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (candidates[i].state != 0 || !(candidates[i].response > 0))
            continue;
        const double d = squaredDistance(candidates[i], centre);
        if (seed == candidates.size() || d < seedDistance)
            seed = i, seedDistance = d;
    }
    if (seed == candidates.size())
        return 0;
    candidates[seed].gridX = candidates[seed].gridY = 0;
    candidates[seed].state = 1;
    int assigned = 1;
    for (bool grew = true; grew;) {
        grew = false;
        for (std::size_t h = 0; h < candidates.size(); ++h)
            if (candidates[h].state == 1 && growFrom(candidates, h, assigned))
                grew = true;
    }
    return assigned;
}

int refineCorners(const float* image, int width, int height, std::vector<CornerPoint2>& points) {
    const int w = chessboardScales(width).halfWindow;
    const CubicTable table;
    const int threads = omp_get_max_threads();
    std::vector<float> patches(std::size_t(threads) * kPatch * kPatch), gradients(patches.size());
    const int count = int(points.size());
#pragma omp parallel for schedule(static)
    for (int i = 0; i < count; ++i) {
        const std::size_t slot = std::size_t(omp_get_thread_num()) * kPatch * kPatch;
        refinePoint(image, width, height, w, table, &patches[slot], &gradients[slot], points[i]);
    }
    return 1;
}

bool detectChessboardCorners(const unsigned char* pixels, std::ptrdiff_t stride, int width, int height,
                             int border, std::vector<CornerPoint2>& imagePoints,
                             std::vector<CornerPoint3>& gridPoints) {
    const ChessboardScales scales = chessboardScales(width);
    auto start = std::chrono::steady_clock::now();
    std::vector<float> response;
    {
        const std::vector<float> image = smoothed(pixels, stride, width, height, scales.sigma);
        response = hessianResponse(image, width, height);
    }
    const double hessianTime = seconds(start);
    start = std::chrono::steady_clock::now();
    std::vector<CornerCandidate> candidates = selectCornerCandidates(response.data(), width, height, border);
    response = std::vector<float>();
    const double maximaTime = seconds(start);
    start = std::chrono::steady_clock::now();
    const int assigned = assignCornerGrid(candidates, width, height);
    const double gridTime = seconds(start);
    start = std::chrono::steady_clock::now();
    if (assigned > 0) {
        std::vector<double> responses;
        for (const CornerCandidate& c : candidates)
            if (c.state == 1)
                responses.push_back(c.response);
        std::nth_element(responses.begin(), responses.begin() + responses.size() / 2, responses.end());
        const double least = kEdgeResponseShare * responses[responses.size() / 2];
        std::vector<CornerPoint2> points;
        std::vector<CornerPoint3> grid;
        for (const CornerCandidate& c : candidates)
            if (c.state == 1 && c.response >= least) {
                points.push_back({c.x, c.y});
                grid.push_back({double(c.gridX), double(c.gridY), 0.0});
            }
        const std::vector<float> image = smoothed(pixels, stride, width, height, scales.refineSigma);
        refineCorners(image.data(), width, height, points);
        imagePoints = std::move(points);
        gridPoints = std::move(grid);
    }
    const double refineTime = seconds(start);
    std::cout << "corners hessian: " << hessianTime << " non-maxima: " << maximaTime
              << " correspondencies: " << gridTime << " refine: " << refineTime << std::endl;
    return true;
}

}  // namespace lens
