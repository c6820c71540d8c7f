/*
 * Renders a tilted, distorted chessboard by working backwards from the pixels: each one is
 * undistorted, mapped through an inverse homography to board coordinates and shaded by the parity
 * of its cell. One float buffer then carries the levels through blur, noise and the final stretch
 * to bytes. The tilt is drawn before the noise, since both use up the same random sequence. The
 * caller's pixels are written only in the last loop, so a failure at any earlier step leaves them
 * as they were.
 */
#include "lens/calibration/synthetic_chessboard.h"

#include <cmath>
#include <memory>
#include <new>

#include "numerics/geometry/projection.h"
#include "numerics/kernels/convolution.h"
#include "numerics/kernels/gaussian_kernel.h"
#include "numerics/matrix.h"
#include "numerics/random.h"
#include "numerics/rotation.h"

namespace lens {

namespace {

constexpr double kPi = 3.14159265358979323846;

// From normalised camera coordinates to homogeneous board coordinates (one unit a cell): the
// inverse of the plane's homography under a random tilt about an axis in the board plane.
bool boardFromCamera(const SynthesisParameters& p, double Ginv[9]) {
    // Both draws are taken even when maxTilt is 0, so the noise starts at the same place in the
    // sequence whatever the tilt.
    const double q1 = random15(), q2 = random15();
    const double phi = 2.0 * kPi * q1 / kRandom15Max;
    const double tau = p.maxTilt * q2 / kRandom15Max;
    const double w[3] = {tau * std::cos(phi), tau * std::sin(phi), 0.0};
    matrix3<double> R;
    angleAxisToRotation(w, R, nullptr);
    // The distance, in cells, at which an untilted cell spans cellSize pixels: fx = 1000 and
    // cellSize = 20 give 50 cells, and 1000 / 50 = 20.
    const double C[3] = {0.0, 0.0, -p.fx / p.cellSize};
    double P[12];
    composeProjectionMatrix(P, nullptr, R.m, C);
    // Board points have z = 0, so the third column of P drops out and a square matrix remains.
    const double G[9] = {P[0], P[1], P[3], P[4], P[5], P[7], P[8], P[9], P[11]};
    return tryInvertMatrix3x3(G, Ginv);
}

// The anti-aliased board level at one pixel.
float boardLevel(const SynthesisParameters& p, const double Ginv[9], double cx, double cy, int column,
                 int row) {
    const double xd = (column - cx) / p.fx, yd = (row - cy) / p.fy;
    // Inverts the distortion by fixed-point iteration from the distorted point; nx and ny both
    // need the old x and y, hence the separate assignment.
    double x = xd, y = yd;
    for (int step = 0; step < 5; ++step) {
        const double r2 = x * x + y * y;
        const double q = 1.0 / (1.0 + p.k1 * r2 + p.k2 * r2 * r2);
        const double nx = (xd - (p.p2 * (r2 + 2.0 * x * x) + 2.0 * p.p1 * x * y)) * q;
        const double ny = (yd - (p.p1 * (r2 + 2.0 * y * y) + 2.0 * p.p2 * x * y)) * q;
        x = nx;
        y = ny;
    }
    const double Xh = Ginv[0] * x + Ginv[1] * y + Ginv[2];
    const double Yh = Ginv[3] * x + Ginv[4] * y + Ginv[5];
    const double W = Ginv[6] * x + Ginv[7] * y + Ginv[8];
    const double X = Xh / W, Y = Yh / W;
    // Half a pixel in board units: the width of the edge ramps.
    const float a = float(1.0 / (W * (p.fx + p.fy)));
    // Rounds down for negative X too: -0.3 gives cell -1 with u = 0.7. X = 0 also lands in cell
    // -1, with u = 1 and so du = 0.
    const double i = X > 0 ? std::trunc(X) : std::trunc(X - 1.0);
    const double j = Y > 0 ? std::trunc(Y) : std::trunc(Y - 1.0);
    const double u = X - i, v = Y - j;
    const double du = u > 0.5 ? 1.0 - u : u, dv = v > 0.5 ? 1.0 - v : v;
    double level = 255.0;
    if (du < a)
        level = ((du / a + 1.0) * 0.5) * 255.0;
    if (dv < a)
        level *= (dv / a + 1.0) * 0.5;
    // The remainder of a negative odd sum is -1, so the test is against 0, not 1.
    const bool odd = (static_cast<long long>(i) + static_cast<long long>(j)) % 2 != 0;
    return float(odd ? level : 255.0 - level);
}

}  // namespace

unsigned char stretchLevel(double value, double clampLo, double clampHi) {
    const double lo = 255.0 * clampLo, hi = 255.0 * (1.0 - clampHi);
    const double level = std::trunc((value - lo) * 255.0 / (hi - lo));
    // Limited before the cast, because converting an out-of-range double to unsigned char is
    // undefined.
    return static_cast<unsigned char>(level < 0.0 ? 0.0 : level > 255.0 ? 255.0 : level);
}

bool SynthesisParameters::valid() const {
    return blur > 0.0 && clampLo + clampHi < 1.0;
}

bool synthesizeChessboardImage(unsigned char* pixels, std::ptrdiff_t stride, int width, int height,
                               const SynthesisParameters& p) {
    if (!p.valid() || width < 0 || height < 0)
        return false;
    const std::size_t count = std::size_t(width) * std::size_t(height);
    std::unique_ptr<float[]> work(new (std::nothrow) float[count ? count : 1]);
    if (!work)
        return false;
    double Ginv[9];
    if (!boardFromCamera(p, Ginv))
        return false;
    const double cx = (width - 1) / 2.0, cy = (height - 1) / 2.0;
    // Each pixel on its own, without draws: the same bits at any thread count.
    float* levels = work.get();
#pragma omp parallel for schedule(static)
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            levels[std::size_t(r) * width + c] = boardLevel(p, Ginv, cx, cy, c, r);

    // The parallel convolution gives the serial one's bits.
    if (count) {
        const gaussian_kernel kernel(float(p.blur), 0);
        if (!convolveSeparable(work.get(), width, work.get(), width, width, height, 1, kernel.data(),
                               kernel.size, kernel.data(), kernel.size, true))
            return false;
    }
    // Maps a draw of 0 to -noise and kRandom15Max to +noise. The loop stays serial because the
    // draws must follow pixel order.
    for (std::size_t k = 0; k < count; ++k)
        work[k] += float((2.0 * random15() - kRandom15Max) * p.noise / kRandom15Max);

    for (int r = 0; r < height; ++r) {
        unsigned char* out = pixels + r * stride;
        const float* in = work.get() + std::size_t(r) * width;
        for (int c = 0; c < width; ++c)
            out[c] = stretchLevel(in[c], p.clampLo, p.clampHi);
    }
    return true;
}

}  // namespace lens
