// Test photos of targets rendered from their printed geometry: coded ring targets (dot of radius
// r, white aiming point of r/12, code band from 2.25 r, or 2 r for 8 sectors, to 3.5 r with sector
// k spanning k 360/n to (k + 1) 360/n degrees counterclockwise), discs and crosses, seen at a
// rotation, a scale and a tilt (foreshortening of an affine view), area-sampled on a grid of
// sub-pixel points. Pixel i covers [i, i + 1), so a shape centred at (x, y) has its centroid in
// pixel indices at (x - 0.5, y - 0.5).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/image.h"

namespace target_test {

constexpr unsigned char kDark = 30;
constexpr unsigned char kLight = 220;

// How the target's plane (x right, y up, units of pixels at scale 1) lands in the photo: rotated
// counterclockwise by rotation degrees, then foreshortened by cos(tilt) across the direction
// tiltAxis degrees, then scaled. No mirror: counterclockwise on the target stays counterclockwise
// as seen in the photo.
struct View {
    double rotation = 0;
    double tilt = 0;
    double tiltAxis = 0;
    double scale = 1;

    // The linear map from image offsets (x right, y down) to target-plane coordinates (y up).
    struct Inverse {
        double m00, m01, m10, m11;
        void apply(double dx, double dy, double& u, double& v) const {
            u = m00 * dx + m01 * dy;
            v = m10 * dx + m11 * dy;
        }
    };
    Inverse inverse() const {
        // Undo the image's downward y, the scale, the foreshortening and the rotation, in turn.
        const double ta = tiltAxis * M_PI / 180, ct = std::cos(ta), st = std::sin(ta);
        const double f = 1 / std::cos(tilt * M_PI / 180);
        const double r = -rotation * M_PI / 180, cr = std::cos(r), sr = std::sin(r);
        // Unforeshortening: R(axis) diag(f, 1) R(-axis).
        const double u00 = ct * ct * f + st * st, u01 = ct * st * (f - 1), u11 = st * st * f + ct * ct;
        // Flip and scale: (dx, dy) -> (dx, -dy) / scale.
        const double a00 = u00 / scale, a01 = -u01 / scale, a10 = u01 / scale, a11 = -u11 / scale;
        return {cr * a00 - sr * a10, cr * a01 - sr * a11, sr * a00 + cr * a10, sr * a01 + cr * a11};
    }
};

// Darkness (1 dark, 0 light) of a scene at an image point.
using Scene = std::function<double(double x, double y)>;

// A one-channel photo of the scene: each pixel the mean darkness of samples x samples points,
// between the light and the dark tone.
inline image<unsigned char> renderPhoto(int width, int height, const Scene& scene, int samples = 4,
                                        unsigned char dark = kDark, unsigned char light = kLight) {
    image<unsigned char> photo(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), 1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double sum = 0;
            for (int j = 0; j < samples; ++j)
                for (int i = 0; i < samples; ++i)
                    sum += scene(x + (i + 0.5) / samples, y + (j + 0.5) / samples);
            const double d = sum / (samples * samples);
            photo.row(static_cast<std::uint64_t>(y))[x] =
                static_cast<unsigned char>(std::lround(light + (static_cast<double>(dark) - light) * d));
        }
    return photo;
}

// A coded target of n sectors, dot radius r (target units), centred at (cx, cy).
inline Scene codedTarget(double cx, double cy, double r, int n, std::int32_t code, View view = {},
                         double ringScale = 1.0) {
    const double inner = (n == 8 ? 2.0 : 2.25) * r * ringScale, outer = 3.5 * r * ringScale;
    const View::Inverse map = view.inverse();
    return [=](double x, double y) {
        double u, v;
        map.apply(x - cx, y - cy, u, v);
        const double rho = std::hypot(u, v);
        if (rho <= r / 12)
            return 0.0;
        if (rho <= r)
            return 1.0;
        if (rho < inner || rho > outer)
            return 0.0;
        double angle = std::atan2(v, u);
        if (angle < 0)
            angle += 2 * M_PI;
        const int k = std::min(n - 1, static_cast<int>(angle * n / (2 * M_PI)));
        return (code >> k) & 1 ? 1.0 : 0.0;
    };
}

// A filled disc of radius r centred at (cx, cy).
inline Scene disc(double cx, double cy, double r, View view = {}) {
    const View::Inverse map = view.inverse();
    return [=](double x, double y) {
        double u, v;
        map.apply(x - cx, y - cy, u, v);
        return std::hypot(u, v) <= r ? 1.0 : 0.0;
    };
}

// Two straight edges through (cx, cy) at directions a and b degrees (counterclockwise as seen),
// the wedges between them alternately dark and light; darkFirst makes the wedge from a to b dark.
inline Scene cross(double cx, double cy, double a, double b, bool darkFirst = true) {
    const double ar = a * M_PI / 180, br = b * M_PI / 180;
    return [=](double x, double y) {
        const double dx = x - cx, dy = -(y - cy);
        // Sides of the two lines: the wedge from a to b has the point left of a and right of b.
        const double sa = std::cos(ar) * dy - std::sin(ar) * dx;
        const double sb = std::cos(br) * dy - std::sin(br) * dx;
        const bool first = (sa > 0) == (sb < 0);
        return first == darkFirst ? 1.0 : 0.0;
    };
}

// The darkest of several scenes at each point.
inline Scene unite(std::vector<Scene> scenes) {
    return [scenes](double x, double y) {
        double d = 0;
        for (const Scene& s : scenes)
            d = std::max(d, s(x, y));
        return d;
    };
}

}  // namespace target_test
