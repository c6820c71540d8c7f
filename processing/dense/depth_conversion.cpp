#include "processing/dense/depth_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "document/records/camera.h"
#include "processing/dense/invalid_disparity.h"

namespace {

vector3d centreOf(const matrix4d& pose) {
    return {pose(0, 3) / pose(3, 3), pose(1, 3) / pose(3, 3), pose(2, 3) / pose(3, 3)};
}

matrix3d rotationPart(const matrix4d& pose) {
    matrix3d R;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            R(r, c) = pose(r, c);
    return R;
}

vector3d apply(const matrix3d& R, const vector3d& v) {
    vector3d r;
    transformVector3(R, v, false, r);
    return r;
}

// A frame camera without distortion, whose rays unproject gives without its fixed-point steps.
bool hasPlainRays(const Calibration& c) {
    return (c.type == Calibration::Pinhole || c.type == Calibration::Frame) && c.k1 == 0.0 && c.k2 == 0.0 &&
           c.k3 == 0.0 && c.k4 == 0.0 && c.p1 == 0.0 && c.p2 == 0.0;
}

// The rays of the pixel centres of a width x height grid: unprojectRectified's rays, with the
// per-column and per-row parts of the rectified type and of a frame camera without distortion
// computed once (the latter's multiplied by 1 / f instead of divided by f, which may change the last
// bit). The tables follow the image's size, whatever size its calibration states.
class GridRays {
public:
    GridRays(const CorrectedCalibration& c, uint64_t width, uint64_t height) : c_(c) {
        if (c.type == Calibration::TransverseSpherical) {
            kind_ = Rectified;
            columns_.resize(width);
            for (uint64_t x = 0; x < width; ++x)
                columns_[x] = rectifiedColumnTangent(c, x + 0.5);
            rows_.resize(height);
            for (uint64_t y = 0; y < height; ++y) {
                const double theta = (y + 0.5 - c.cy) / c.fy;
                Row& r = rows_[y];
                r.cos = std::cos(theta);
                r.sin = std::sin(theta);
                r.term = c.correction(r.cos, r.sin);
            }
        } else if (hasPlainRays(c)) {
            kind_ = Plain;
            inverseFx_ = 1.0 / c.fx;
            columns_.resize(width);
            for (uint64_t x = 0; x < width; ++x)
                columns_[x] = x + 0.5 - c.cx;
            rows_.resize(height);
            for (uint64_t y = 0; y < height; ++y) {
                rows_[y].sin = (y + 0.5 - c.cy) / c.fy;  // the normalised y
                rows_[y].term = c.skew * rows_[y].sin;
            }
        }
    }

    vector3d operator()(int64_t x, int64_t y) const {
        switch (kind_) {
            case Rectified: {
                const Row& r = rows_[static_cast<std::size_t>(y)];
                return rectifiedDirection(columns_[static_cast<std::size_t>(x)], r.sin, r.cos, r.term);
            }
            case Plain: {
                const Row& r = rows_[static_cast<std::size_t>(y)];
                return {(columns_[static_cast<std::size_t>(x)] - r.term) * inverseFx_, r.sin, 1.0};
            }
            default:
                return unprojectRectified(c_, {x + 0.5, y + 0.5});
        }
    }

    // Whether a ray costs no more than a few products (no root, division or model evaluation).
    bool cheap() const { return kind_ == Plain; }

private:
    enum Kind { Rectified, Plain, Other };
    struct Row {
        double cos = 0.0, sin = 0.0, term = 0.0;
    };
    CorrectedCalibration c_;
    Kind kind_ = Other;
    double inverseFx_ = 0.0;
    std::vector<double> columns_;
    std::vector<Row> rows_;
};

// projectRectified with exp(logScale) taken once and the row angle's cosine and sine taken as z / rho
// and y / rho (the same values to rounding).
class RectifiedProjector {
public:
    explicit RectifiedProjector(const CorrectedCalibration& c) : c_(c), scale_(std::exp(c.logScale)) {}

    ImagePoint operator()(const vector3d& X) const {
        if (c_.type != Calibration::TransverseSpherical)
            return c_.project(X);
        const double theta = std::atan2(X.y, X.z);
        const double rho = std::sqrt(X.y * X.y + X.z * X.z);
        const double inverseRho = 1.0 / rho;
        const double correction = c_.correction(X.z * inverseRho, X.y * inverseRho);
        const double phi = std::atan((X.x * inverseRho + correction) * scale_);
        return {phi * c_.fx + c_.cx, theta * c_.fy + c_.cy};
    }

private:
    CorrectedCalibration c_;
    double scale_;
};

// The rays of the corners met last: a row of destination pixels walks the source cells mostly a
// column at a time, so most of a cell's corners were corners of the cell before. The rays are
// those of the grid, computed once per visit instead of once per use.
class CornerRays {
public:
    explicit CornerRays(const GridRays& rays) : rays_(rays) {}

    vector3d operator()(int64_t x, int64_t y) {
        for (int k = 0; k < kSlots; ++k)
            if (x_[k] == x && y_[k] == y)
                return ray_[k];
        const vector3d r = rays_(x, y);
        x_[next_] = x;
        y_[next_] = y;
        ray_[next_] = r;
        next_ = (next_ + 1) % kSlots;
        return r;
    }

private:
    static constexpr int kSlots = 6;
    const GridRays& rays_;
    int64_t x_[kSlots] = {-1, -1, -1, -1, -1, -1};
    int64_t y_[kSlots] = {-1, -1, -1, -1, -1, -1};
    vector3d ray_[kSlots];
    int next_ = 0;
};

// The interpolating triangle of a warped sample: its corners (column, row offsets within the cell),
// their samples and barycentric weights.
struct CellTriangle {
    int dx[3], dy[3];
    float s[3];
    double w[3];
};

// Whether the triangle's surface faces the camera at less than arccos(0.05) from the line of
// sight, its corners being the samples times their rays, scaled to unit length for panoramic grids
// (the rays of the rectified type have it already) and to z = 1 for frame ones.
template <class Rays>
bool facesCamera(const CellTriangle& t, int64_t x0, int64_t y0, Rays& rays, bool panoramic, bool unitRays) {
    vector3d P[3];
    for (int k = 0; k < 3; ++k) {
        const vector3d q = rays(x0 + t.dx[k], y0 + t.dy[k]);
        const double s = t.s[k];
        if (unitRays)
            P[k] = s * q;
        else if (panoramic)
            P[k] = (s / std::sqrt(dot(q, q))) * q;
        else
            P[k] = {s * q.x / q.z, s * q.y / q.z, s};
    }
    const vector3d N = cross(P[1] - P[0], P[2] - P[0]);
    const vector3d G = (1.0 / 3.0) * (P[0] + P[1] + P[2]);
    const double z = -dot(G, N);
    return z >= 0.0 && dot(G, G) * 0.0025 * dot(N, N) <= z * z;
}

}  // namespace

bool disparityToRange(DepthImage& disparity, const matrix4d& firstPose, const matrix4d& secondPose,
                      const CorrectedCalibration& first, const CorrectedCalibration& second) {
    const vector3d b = centreOf(secondPose) - centreOf(firstPose);
    const matrix3d R1 = rotationPart(firstPose), R2 = rotationPart(secondPose);
    const int64_t width = static_cast<int64_t>(disparity.width),
                  height = static_cast<int64_t>(disparity.height);
    float* data = disparity.data;
    if (data) {
        const GridRays firstRays(first, disparity.width, disparity.height);
#pragma omp parallel for schedule(static)
        for (int64_t i = 0; i < height; ++i) {
            float* row = data + i * width;
            for (int64_t j = 0; j < width; ++j) {
                const float d = row[j];
                if (d == INVALID_DISPARITY) {
                    row[j] = 0.0f;
                    continue;
                }
                const vector3d ray1 = apply(R1, firstRays(j, i));
                const vector3d ray2 = apply(R2, unprojectRectified(second, {j + 0.5 - d, i + 0.5}));
                const double C = dot(ray1, ray2);
                const double sine2 = 1.0 - C * C;
                // Parallel rays meet at infinity: no depth rather than inf or NaN.
                if (!(sine2 >= 1e-12)) {
                    row[j] = 0.0f;
                    continue;
                }
                const double t = (dot(b, ray1) - dot(b, ray2) * C) / sine2;
                row[j] = t > 0.0 && std::isfinite(t) ? static_cast<float>(t) : 0.0f;
            }
        }
    }
    disparity.camera = first;
    disparity.transform = firstPose;
    return true;
}

int depthClipBorder(const Calibration& calibration) {
    if (calibration.isPanoramic())
        return 0;
    return std::max(static_cast<int>(calibration.width / 200), 5);
}

void clipDepthToCamera(DepthImage& depth, const CameraBase& camera, const image<unsigned char>* mask,
                       int border, float invalid) {
    if (!depth.data)
        return;
    const Calibration calibration = camera.calibration();
    const double W = static_cast<double>(camera.width()), H = static_cast<double>(camera.height());
    const matrix4d M = multiplyMatrix4x4(invertMatrix4x4(camera.transform()), depth.transform);
    const bool useMask = mask && mask->channels >= 1 && static_cast<int64_t>(mask->width) == camera.width() &&
                         static_cast<int64_t>(mask->height) == camera.height();
    const bool needsFront = !calibration.isPanoramic();
    const double lo = border, hiX = W - border, hiY = H - border;
    const int64_t width = static_cast<int64_t>(depth.width), height = static_cast<int64_t>(depth.height);
    const GridRays rays(depth.camera, depth.width, depth.height);
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < height; ++i) {
        float* row = depth.data + i * width;
        for (int64_t j = 0; j < width; ++j) {
            const float g = row[j];
            if (g == invalid)
                continue;
            const vector3d q = transformPointProjective(M, static_cast<double>(g) * rays(j, i));
            if (needsFront && !(q.z > 0.0)) {
                row[j] = invalid;
                continue;
            }
            const ImagePoint p = calibration.project(q);
            if (!(p.u >= lo && p.v >= lo && p.u <= hiX && p.v <= hiY)) {
                row[j] = invalid;
                continue;
            }
            if (useMask) {
                const uint64_t xi = static_cast<uint64_t>(p.u), yi = static_cast<uint64_t>(p.v);
                if (xi >= mask->width || yi >= mask->height || mask->row(yi)[xi * mask->channels] == 0)
                    row[j] = invalid;
            }
        }
    }
}

bool warpDepthImage(const DepthImage& source, DepthImage& destination) {
    if (!destination.data)
        return true;
    const matrix4d M = multiplyMatrix4x4(invertMatrix4x4(source.transform), destination.transform);
    // With a bottom row of (0, 0, 0, 1) the homogeneous division is by 1: skip it.
    const bool affine = M(3, 0) == 0.0 && M(3, 1) == 0.0 && M(3, 2) == 0.0 && M(3, 3) == 1.0;
    const matrix3d R = rotationPart(M);
    const vector3d t{M(0, 3), M(1, 3), M(2, 3)};
    const int64_t sw = static_cast<int64_t>(source.width), sh = static_cast<int64_t>(source.height);
    const double lastX = static_cast<double>(sw) - 1.0, lastY = static_cast<double>(sh) - 1.0;
    const int64_t width = static_cast<int64_t>(destination.width);
    const int64_t height = static_cast<int64_t>(destination.height);
    const GridRays destinationRays(destination.camera, destination.width, destination.height);
    const GridRays sourceRays(source.camera, source.width, source.height);
    const RectifiedProjector project(source.camera);
    const bool sourcePanoramic = source.camera.isPanoramic();
    const bool unitRays = source.camera.type == Calibration::TransverseSpherical;
    const bool destinationPanoramic = destination.camera.isPanoramic();
    const float* S = source.data;
    const bool cacheCorners = !sourceRays.cheap();
#pragma omp parallel for schedule(dynamic, 10)
    for (int64_t i = 0; i < height; ++i) {
        float* row = destination.data + i * width;
        CornerRays corners(sourceRays);
        for (int64_t j = 0; j < width; ++j) {
            row[j] = 0.0f;
            if (!S)
                continue;
            const vector3d r = destinationRays(j, i);
            const vector3d X = affine ? apply(R, r) + t : transformPointProjective(M, r);
            // A frame model would put rays from behind it onto its image too.
            if (!sourcePanoramic && !(X.z > 0.0))
                continue;
            const ImagePoint p = project(X);
            const double xs = p.u - 0.5, ys = p.v - 0.5;
            // The cell must lie inside: floor(s) from 0 to size - 2, never extrapolated.
            if (!(xs >= 0.0 && ys >= 0.0 && xs < lastX && ys < lastY))
                continue;
            const int64_t x0 = static_cast<int64_t>(xs), y0 = static_cast<int64_t>(ys);
            const double fx = xs - static_cast<double>(x0), fy = ys - static_cast<double>(y0);
            const float* top = S + y0 * sw + x0;
            const float a = top[0], b = top[1], c = top[sw], e = top[sw + 1];
            CellTriangle t;
            if (fx + fy <= 1.0) {
                t = {{0, 0, 1}, {0, 1, 0}, {a, c, b}, {1.0 - fx - fy, fy, fx}};
            } else {
                t = {{1, 0, 1}, {0, 1, 1}, {b, c, e}, {1.0 - fy, 1.0 - fx, fx + fy - 1.0}};
            }
            if (t.s[0] == 0.0f || t.s[1] == 0.0f || t.s[2] == 0.0f)
                continue;
            double I = t.w[0] * t.s[0] + t.w[1] * t.s[1] + t.w[2] * t.s[2];
            const bool faces = cacheCorners ? facesCamera(t, x0, y0, corners, sourcePanoramic, unitRays)
                                            : facesCamera(t, x0, y0, sourceRays, sourcePanoramic, unitRays);
            if (!faces)
                continue;
            if (!sourcePanoramic)
                I *= std::sqrt((X.x / X.z) * (X.x / X.z) + (X.y / X.z) * (X.y / X.z) + 1.0);
            if (!destinationPanoramic)
                I /= std::sqrt((r.x / r.z) * (r.x / r.z) + (r.y / r.z) * (r.y / r.z) + 1.0);
            row[j] = static_cast<float>(I);
        }
    }
    return true;
}
