/*
 * Pins down the camera models: projection and its inverse, polynomial distortion in pixels, the
 * distortion limit, the residual and the analytic derivatives. Two helpers supply one plain and
 * one distorted calibration for a given type code, and the tests change single fields from there.
 * Expected values come from hand calculation, from a round trip through the inverse, or from
 * central differences of project, so project has to be right before the derivative tests mean
 * anything. Codes outside the known range are covered too, and many loops rely on the type codes
 * being consecutive and ordered.
 */
#include "camera/calibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

const double kPi = std::acos(-1.0);

// Gives fx and fy different values so that a mix-up of the two axes shows in the expected pixels.
// Skew and distortion stay at their defaults, and the type is not checked, so callers can pass
// unknown codes.
Calibration makeCalibration(int32_t type) {
    Calibration c;
    c.type = type;
    c.width = 1000;
    c.height = 800;
    c.fx = 1000.0;
    c.fy = 900.0;
    c.cx = 500.0;
    c.cy = 400.0;
    return c;
}

// Every coefficient is non-zero, so a term that is dropped or given the wrong sign changes the
// result. Types without a polynomial get the same values, which lets tests show that they ignore
// them. The distortion limit is not recomputed here and stays at its default of 1e9.
Calibration distorted(int32_t type) {
    Calibration c = makeCalibration(type);
    c.skew = 2.0;
    c.k1 = 0.1;
    c.k2 = 0.01;
    c.k3 = -0.002;
    c.k4 = 0.0005;
    c.p1 = 0.001;
    c.p2 = 0.002;
    return c;
}

TEST(Calibration, DefaultIsEmptyFrame) {
    const Calibration c;
    EXPECT_EQ(c.type, Calibration::Frame);
    EXPECT_EQ(c.distortionLimit, 1e9);
    EXPECT_FALSE(c.isPanoramic());
    // The points lie in front of the camera, behind it and in its plane; the last one has z = 0,
    // so a plain division by z would not give the exact zeros expected.
    for (const vector3d& p : {vector3d(1, 2, 3), vector3d(-4, 0.5, -1), vector3d(3, 3, 0)}) {
        const ImagePoint px = c.project(p);
        EXPECT_EQ(px.u, 0.0);
        EXPECT_EQ(px.v, 0.0);
    }
}

// One row of the projection table: the calibration, a camera-frame point and the pixel it must
// land on. The name is only used to label a failure.
struct ProjectCase {
    const char* name;
    Calibration calibration;
    vector3d point;
    double u, v;
};

// Expected pixels worked out by hand from the model's formulas.
std::vector<ProjectCase> projectCases() {
    const double s2 = std::sqrt(2.0);
    std::vector<ProjectCase> cases;
    {
        Calibration c = makeCalibration(Calibration::Pinhole);
        c.skew = 2.0;
        // With k1 applied the result would move away from the expected (599.9, 355).
        c.k1 = 0.5;  // ignored by the pinhole
        // x = 0.1, y = -0.05
        cases.push_back({"pinhole", c, {0.2, -0.1, 2.0}, 1000 * 0.1 + 2 * -0.05 + 500, 900 * -0.05 + 400});
    }
    {
        Calibration c = makeCalibration(Calibration::Frame);
        c.k1 = 0.1;
        c.k2 = 0.01;
        c.p1 = 0.001;
        c.p2 = 0.002;
        // x = 0.1, y = 0.2, r2 = 0.05, R = 0.005025
        // x' = 0.1005025 + 0.002 * 0.07 + 2 * 0.001 * 0.02 = 0.1006825
        // y' = 0.201005 + 0.001 * 0.13 + 2 * 0.002 * 0.02 = 0.201215
        cases.push_back({"frame", c, {1.0, 2.0, 10.0}, 600.6825, 581.0935});
        // Skew multiplies the distorted y', not the undistorted y: 10 * 0.201215 = 2.01215 pixels,
        // where y = 0.2 would give 2.0.
        c.skew = 10.0;
        cases.push_back({"frame with skew", c, {1.0, 2.0, 10.0}, 600.6825 + 2.01215, 581.0935});
        // Negating the whole point leaves x/z and y/z unchanged, so the frame model returns the
        // same pixel for a point behind the camera. Code that needs visibility has to look at the
        // sign of z itself.
        cases.push_back({"frame behind the camera", c, {-1.0, -2.0, -10.0}, 600.6825 + 2.01215, 581.0935});
        // For z = 0 the frame model falls back to the principal point instead of returning
        // infinities.
        cases.push_back({"frame in the camera plane", c, {3.0, -2.0, 0.0}, 500.0, 400.0});
    }
    {
        Calibration c = makeCalibration(Calibration::Fisheye);
        // rho = 1, s = atan(1) = pi/4
        cases.push_back({"fisheye", c, {1.0, 0.0, 1.0}, 1000 * kPi / 4 + 500, 400.0});
        // The polynomial acts on the mapped radius, not on y/z: with s = pi/4 the factor is 1 +
        // 0.1 * 0.61685 = 1.061685, and v is about 1150.5.
        c.k1 = 0.1;
        const double x = kPi / 4;
        cases.push_back({"fisheye distorted", c, {0.0, 2.0, 2.0}, 500.0, 900 * x * (1 + 0.1 * x * x) + 400});
    }
    {
        Calibration c = makeCalibration(Calibration::EquisolidFisheye);
        // rho = 1, s = 2 sin(pi/8)
        cases.push_back({"equisolid", c, {-3.0, 0.0, 3.0}, -1000 * 2 * std::sin(kPi / 8) + 500, 400.0});
    }
    {
        const Calibration c = makeCalibration(Calibration::Spherical);
        // Azimuth is the angle of x against z, here pi/4. Elevation is y against the length in the
        // x-z plane, sqrt(2) against sqrt(2), so also pi/4.
        cases.push_back({"spherical", c, {1.0, s2, 1.0}, 1000 * kPi / 4 + 500, 900 * kPi / 4 + 400});
        // Straight behind is an azimuth of pi, at the seam of the panorama, and the expected
        // column takes the positive side.
        cases.push_back({"spherical behind", c, {0.0, 0.0, -5.0}, 1000 * kPi + 500, 400.0});
    }
    {
        const Calibration c = makeCalibration(Calibration::TransverseSpherical);
        // The axes swap roles: v follows the angle of y against z, and u the elevation of x above
        // the y-z plane.
        cases.push_back(
            {"transverse spherical", c, {s2, 1.0, 1.0}, 1000 * kPi / 4 + 500, 900 * kPi / 4 + 400});
    }
    {
        const Calibration c = makeCalibration(Calibration::Cylindrical);
        // The row is the height on a unit cylinder, y / sqrt(x^2 + z^2) = 2 / sqrt(2) = sqrt(2),
        // not an angle.
        cases.push_back({"cylindrical", c, {1.0, 2.0, 1.0}, 1000 * kPi / 4 + 500, 900 * s2 + 400});
    }
    {
        const Calibration c = makeCalibration(Calibration::TransverseCylindrical);
        cases.push_back({"transverse cylindrical", c, {2.0, 1.0, 1.0}, 1000 * s2 + 500, 900 * kPi / 4 + 400});
    }
    // An unknown type yields (0, 0), not the principal point (500, 400).
    cases.push_back({"unknown code", makeCalibration(8), {1.0, 2.0, 3.0}, 0.0, 0.0});
    cases.push_back({"negative code", makeCalibration(-1), {1.0, 2.0, 3.0}, 0.0, 0.0});
    return cases;
}

TEST(Calibration, ProjectMatchesHandComputedPixels) {
    for (const ProjectCase& c : projectCases()) {
        SCOPED_TRACE(c.name);
        const ImagePoint px = c.calibration.project(c.point);
        EXPECT_NEAR(px.u, c.u, 1e-9);
        EXPECT_NEAR(px.v, c.v, 1e-9);
    }
}

TEST(Calibration, PanoramicTypesDependOnlyOnDirection) {
    for (int32_t type = Calibration::Spherical; type <= Calibration::TransverseCylindrical; ++type) {
        SCOPED_TRACE(type);
        const Calibration c = makeCalibration(type);
        const ImagePoint a = c.project({0.3, -0.2, 0.9});
        // The second point is ten times the first, so only the distance from the camera differs.
        const ImagePoint b = c.project({3.0, -2.0, 9.0});
        EXPECT_NEAR(a.u, b.u, 1e-9);
        EXPECT_NEAR(a.v, b.v, 1e-9);
    }
}

TEST(Calibration, DistortionLimitFreezesRadialFactorAndTangentialShift) {
    Calibration c = makeCalibration(Calibration::Frame);
    c.k1 = -0.5;
    c.p1 = 0.01;
    c.p2 = 0.02;
    // The limit is a stored value, so it has to be recomputed after k1 changes and before project
    // uses it.
    c.updateDistortionLimit();
    // The limit is the squared radius where r * (1 + k1 * r^2) stops growing: 1 + 3 * k1 * t = 0
    // gives t = 2/3 for k1 = -0.5.
    ASSERT_NEAR(c.distortionLimit, 2.0 / 3.0, 1e-12);
    // x = 2, y = 1: r2 = 5 is clamped to 2/3 with c = (2/3)/5 = 2/15, 1 + R = 2/3;
    // x' = 2 * 2/3 + 0.02 * (2/3 + 2c * 4) + 2 * 0.01 * c * 2 = 4/3 + 0.52/15 + 0.08/15
    // y' = 1 * 2/3 + 0.01 * (2/3 + 2c * 1) + 2 * 0.02 * c * 2 = 2/3 + 0.14/15 + 0.16/15
    const ImagePoint px = c.project({2.0, 1.0, 1.0});
    EXPECT_NEAR(px.u, 1000 * (4.0 / 3.0 + 0.6 / 15) + 500, 1e-9);
    EXPECT_NEAR(px.v, 900 * (2.0 / 3.0 + 0.3 / 15) + 400, 1e-9);
    // Inside the limit the plain model applies: x = 0.5, r2 = 0.25.
    const ImagePoint inside = c.project({0.5, 0.0, 1.0});
    // The radial factor is 1 - 0.5 * 0.25 = 0.875 and the p2 shift is 0.02 * (0.25 + 2 * 0.25) =
    // 0.015, so u = 1000 * 0.4525 + 500 = 952.5.
    EXPECT_NEAR(inside.u, 1000 * (0.5 * (1 - 0.125) + 0.02 * 0.75) + 500, 1e-9);
    EXPECT_NEAR(inside.v, 900 * (0.01 * 0.25) + 400, 1e-9);
}

// With t = r^2, the distorted radius r * (1 + k1 t + k2 t^2 + k3 t^3 + k4 t^4) has the derivative
// 1 + 3 k1 t + 5 k2 t^2 + 7 k3 t^3 + 9 k4 t^4. The limit is the smallest positive root of that, or
// 1e9 when there is none or the type has no polynomial.
TEST(Calibration, UpdateDistortionLimitTakesSmallestPositiveRoot) {
    struct Case {
        const char* name;
        int32_t type;
        double k1, k2, k3, k4;
        double limit;
    };
    // For example, k2 = -0.2 alone leaves 1 - t^2, whose positive root is 1.
    const Case cases[] = {
        {"linear", Calibration::Frame, -0.5, 0, 0, 0, 1.0 / 1.5},
        {"fisheye", Calibration::Fisheye, -0.5, 0, 0, 0, 1.0 / 1.5},
        {"equisolid", Calibration::EquisolidFisheye, -0.5, 0, 0, 0, 1.0 / 1.5},
        {"quadratic in k2", Calibration::Frame, 0, -0.2, 0, 0, 1.0},
        // 1 - 1.5 t + 0.25 t^2: roots 3 - sqrt(5) and 3 + sqrt(5)
        {"two positive roots", Calibration::Frame, -0.5, 0.05, 0, 0, 3.0 - std::sqrt(5.0)},
        // 1 + 9 k4 t^4 with k4 < 0: root (1 / 0.9)^(1/4)
        {"quartic", Calibration::Frame, 0, 0, 0, -0.1, std::pow(1.0 / 0.9, 0.25)},
        {"no distortion", Calibration::Frame, 0, 0, 0, 0, 1e9},
        {"all positive", Calibration::Frame, 0.1, 0.2, 0.3, 0.4, 1e9},
        // 1 + 3 t + t^2: both roots negative
        {"only negative roots", Calibration::Frame, 1.0, 0.2, 0, 0, 1e9},
        // 1 - 3 t + 5 t^2 has no real root
        {"complex roots", Calibration::Frame, -1.0, 1.0, 0, 0, 1e9},
        {"pinhole", Calibration::Pinhole, -0.5, 0, 0, 0, 1e9},
        {"spherical", Calibration::Spherical, -0.5, 0, 0, 0, 1e9},
        {"transverse spherical", Calibration::TransverseSpherical, -0.5, 0, 0, 0, 1e9},
        {"cylindrical", Calibration::Cylindrical, -0.5, 0, 0, 0, 1e9},
        {"transverse cylindrical", Calibration::TransverseCylindrical, -0.5, 0, 0, 0, 1e9},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        Calibration c = makeCalibration(tc.type);
        c.k1 = tc.k1;
        c.k2 = tc.k2;
        c.k3 = tc.k3;
        c.k4 = tc.k4;
        c.distortionLimit = 0.25;  // a stale value must not survive
        c.updateDistortionLimit();
        // The tolerance scales with the expected value, since the limits run from below 1 up to
        // 1e9.
        EXPECT_NEAR(c.distortionLimit, tc.limit, 1e-9 * tc.limit);
    }
}

TEST(Calibration, UnprojectInvertsProjectWithinFixedPointPrecision) {
    // All points have z > 0: the frame types return rays with z = 1, so a point behind the camera
    // could not be recovered from its pixel.
    const std::vector<vector3d> points = {{0.3, -0.2, 2.0}, {-1.0, 0.7, 3.0}, {0.05, 0.4, 1.5}, {0, 0, 4}};
    for (int32_t type = Calibration::Pinhole; type <= Calibration::TransverseCylindrical; ++type) {
        const Calibration c = distorted(type);
        for (const vector3d& p : points) {
            SCOPED_TRACE(testing::Message()
                         << "type " << type << " point " << p.x << " " << p.y << " " << p.z);
            const vector3d r = c.unproject(c.project(p));
            // Types up to EquisolidFisheye return the point scaled to z = 1. Their inverse of the
            // distortion is iterative, hence the looser 1e-7.
            if (type <= Calibration::EquisolidFisheye) {
                EXPECT_NEAR(r.x, p.x / p.z, 1e-7);
                EXPECT_NEAR(r.y, p.y / p.z, 1e-7);
                EXPECT_EQ(r.z, 1.0);
            } else {
                // Panoramic types return unit rays instead, because a direction at or beyond 90
                // degrees has no form with z = 1. No distortion has to be undone, so the tolerance
                // can be tight.
                const double n = std::sqrt(dot(p, p));
                EXPECT_NEAR(r.x, p.x / n, 1e-12);
                EXPECT_NEAR(r.y, p.y / n, 1e-12);
                EXPECT_NEAR(r.z, p.z / n, 1e-12);
                EXPECT_NEAR(dot(r, r), 1.0, 1e-12);
            }
        }
    }
}

TEST(Calibration, UnprojectStopsAfterFiveSteps) {
    // Strong barrel distortion: five fixed-point steps do not converge, and the
    // ray misses the point by far more than the precision of a converged inverse.
    Calibration c = makeCalibration(Calibration::Frame);
    c.k1 = -0.3;
    c.k2 = 0.1;
    const vector3d p(0.8, 0.5, 1.0);
    const vector3d r = c.unproject(c.project(p));
    EXPECT_GT(std::hypot(r.x - p.x, r.y - p.y), 1e-4);

    // Since the iteration is far from converged here, matching exactly five
    // steps rules out four, six or a convergence test.
    const ImagePoint px = c.project(p);
    // Skew and the tangential terms are zero in this calibration, so plain normalisation gives the
    // distorted position and the loop below needs only the radial factor.
    const double xd = (px.u - c.cx) / c.fx, yd = (px.v - c.cy) / c.fy;
    double x = xd, y = yd;
    for (int i = 0; i < 5; ++i) {
        const double r2 = x * x + y * y;
        const double L = 1.0 / (1.0 + c.k1 * r2 + c.k2 * r2 * r2);
        // Each step rescales the fixed distorted position xd, not the previous estimate; the
        // estimate enters only through r2.
        x = xd * L;
        y = yd * L;
    }
    EXPECT_NEAR(r.x, x, 1e-12);
    EXPECT_NEAR(r.y, y, 1e-12);
}

TEST(Calibration, UnprojectHandComputedRays) {
    const Calibration pinhole = makeCalibration(Calibration::Pinhole);
    // (600 - 500) / 1000 and (490 - 400) / 900 both give 0.1, which shows that each axis uses its
    // own focal length.
    vector3d r = pinhole.unproject(600.0, 490.0);
    EXPECT_NEAR(r.x, 0.1, 1e-15);
    EXPECT_NEAR(r.y, 0.1, 1e-15);
    EXPECT_EQ(r.z, 1.0);

    // Skew uses the row's normalised y: (u - cx - skew * y) / fx.
    Calibration skewed = pinhole;
    skewed.skew = 100.0;
    r = skewed.unproject(600.0, 490.0);
    // The skew takes away 100 * 0.1 = 10 pixels before the division by fx, so x drops from 0.1 to
    // 0.09.
    EXPECT_NEAR(r.x, (100.0 - 100.0 * 0.1) / 1000.0, 1e-15);

    const Calibration spherical = makeCalibration(Calibration::Spherical);
    r = spherical.unproject(500.0, 400.0);
    EXPECT_EQ(r.x, 0.0);
    EXPECT_EQ(r.y, 0.0);
    EXPECT_EQ(r.z, 1.0);
    // A quarter turn of azimuth to the right of the centre column points along +x.
    r = spherical.unproject(500.0 + 1000.0 * kPi / 2, 400.0);
    EXPECT_NEAR(r.x, 1.0, 1e-15);
    EXPECT_NEAR(r.z, 0.0, 1e-15);

    // Cylinder height h = 1 at azimuth 0: (0, 1, 1) normalised.
    r = makeCalibration(Calibration::Cylindrical).unproject(500.0, 1300.0);
    EXPECT_NEAR(r.x, 0.0, 1e-15);
    EXPECT_NEAR(r.y, std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(r.z, std::sqrt(0.5), 1e-15);

    // The zero vector marks a type without a model. Callers that normalise the ray have to expect
    // it.
    for (int32_t type : {-1, 8, 100}) {
        r = makeCalibration(type).unproject(10.0, 20.0);
        EXPECT_EQ(r, vector3d(0, 0, 0)) << "type " << type;
    }
}

// On the axis the radius is zero, so scaling by mapped radius over radius would be 0/0. Exact
// equality demands that this case gives the principal point itself and the ray (0, 0, 1), even
// with all distortion terms set.
TEST(Calibration, FisheyeOpticalAxisMapsToPrincipalPoint) {
    for (int32_t type : {Calibration::Fisheye, Calibration::EquisolidFisheye}) {
        SCOPED_TRACE(type);
        const Calibration c = distorted(type);
        const ImagePoint px = c.project({0.0, 0.0, 5.0});
        EXPECT_EQ(px.u, c.cx);
        EXPECT_EQ(px.v, c.cy);
        const vector3d r = c.unproject(c.cx, c.cy);
        EXPECT_EQ(r, vector3d(0.0, 0.0, 1.0));
    }
}

TEST(Calibration, DistortPointIsTheProjectionPolynomialInPixels) {
    // Frame: distorting the pinhole pixel of a point gives its projection (inside the limit).
    const Calibration frame = distorted(Calibration::Frame);
    const Calibration pinhole = makeCalibration(Calibration::Pinhole);
    for (const vector3d& p : {vector3d(0.3, -0.2, 1.0), vector3d(-0.5, 0.4, 2.0), vector3d(0.0, 0.0, 1.0)}) {
        ImagePoint ideal = pinhole.project(p);
        // The pinhole helper has no skew, while distortPoint normalises with the frame's own. For
        // the first point this adds 2 * -0.2 = -0.4 pixels.
        ideal.u += frame.skew * p.y / p.z;  // the pinhole pixel with the frame's skew
        const ImagePoint d = frame.distortPoint(ideal);
        const ImagePoint q = frame.project(p);
        EXPECT_NEAR(d.u, q.u, 1e-9);
        EXPECT_NEAR(d.v, q.v, 1e-9);
    }
    // The fisheye types get the same polynomial on their pixels, without the angle mapping.
    Calibration fisheye = distorted(Calibration::Fisheye);
    // The same calibration is evaluated twice with only the type changed, so exact equality shows
    // that the type does not enter the calculation.
    const ImagePoint a = fisheye.distortPoint(ImagePoint(812.0, 95.0));
    fisheye.type = Calibration::Frame;
    const ImagePoint b = fisheye.distortPoint(ImagePoint(812.0, 95.0));
    EXPECT_EQ(a.u, b.u);
    EXPECT_EQ(a.v, b.v);
    // Guards against both calls merely returning their input, which would satisfy the two
    // equalities above.
    EXPECT_NE(a.u, 812.0);

    // No distortion, or a type without the polynomial: the position itself.
    const ImagePoint p(123.25, 678.5);
    for (int32_t type : {0, 4, 5, 6, 7, 9}) {
        // The coefficients are set but must have no effect, and the comparison is exact: the
        // position comes back unaltered.
        const ImagePoint q = distorted(type).distortPoint(p);
        EXPECT_EQ(q.u, p.u) << type;
        EXPECT_EQ(q.v, p.v) << type;
    }
    const ImagePoint q = makeCalibration(Calibration::Frame).distortPoint(p);
    // A frame type with zero coefficients may still go through normalised coordinates and back, so
    // a few units of rounding are allowed.
    EXPECT_DOUBLE_EQ(q.u, p.u);
    EXPECT_DOUBLE_EQ(q.v, p.v);
}

TEST(Calibration, CameraMatrixAndPanoramicTest) {
    // The range goes past the known codes at both ends: -1, 8 and 9 must count as panoramic and
    // get an identity matrix.
    for (int32_t type = -1; type <= 9; ++type) {
        SCOPED_TRACE(type);
        const Calibration c = distorted(type);
        const matrix3d K = c.cameraMatrix();
        const bool frameType = type >= 0 && type <= 3;
        EXPECT_EQ(c.isPanoramic(), !frameType);
        // Row by row: fx, skew, cx, then 0, fy, cy, then 0, 0, 1. Panoramic types get the
        // identity, since their pixels are not a linear function of the ray.
        const double expected[9] = {frameType ? 1000.0 : 1.0,
                                    frameType ? 2.0 : 0.0,
                                    frameType ? 500.0 : 0.0,
                                    0.0,
                                    frameType ? 900.0 : 1.0,
                                    frameType ? 400.0 : 0.0,
                                    0.0,
                                    0.0,
                                    1.0};
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(K[i], expected[i]) << "element " << i;
        // The closed-form inverse (with skew) undoes it.
        const matrix3d I = multiplyMatrix3x3(c.inverseCameraMatrix(), K);
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(I[i], i % 4 == 0 ? 1.0 : 0.0, 1e-15) << "element " << i;
    }
}

TEST(Calibration, ErrorWrapsSphericalAzimuthOnly) {
    const double deg = kPi / 180.0;
    // Two directions two degrees apart on either side of the seam behind the camera, where the
    // azimuth jumps from +180 to -180 degrees.
    const vector3d at179(std::sin(179 * deg), 0.0, std::cos(179 * deg));
    const vector3d atMinus179(std::sin(-179 * deg), 0.0, std::cos(-179 * deg));

    const Calibration spherical = makeCalibration(Calibration::Spherical);
    const ImagePoint colMinus179(spherical.fx * -179 * deg + spherical.cx, spherical.cy + 7.0);
    const ImagePoint col179(spherical.fx * 179 * deg + spherical.cx, spherical.cy);
    ImagePoint e = spherical.error(at179, colMinus179);
    // The error is projection minus observed pixel. The raw difference is 179 - (-179) = 358
    // degrees, which wraps to -2 degrees or about -34.9 pixels, not 6248.
    EXPECT_NEAR(e.u, -spherical.fx * 2 * deg, 1e-9);
    // The observed row lies 7 pixels below the projected one; rows are never wrapped.
    EXPECT_NEAR(e.v, -7.0, 1e-9);
    e = spherical.error(atMinus179, col179);
    // With the two sides swapped the raw difference is -358 degrees, so the wrap must work in both
    // directions.
    EXPECT_NEAR(e.u, spherical.fx * 2 * deg, 1e-9);
    // Small differences are not touched.
    e = spherical.error(at179, col179);
    EXPECT_NEAR(e.u, 0.0, 1e-9);

    // Cylindrical shares the azimuth but does not wrap.
    const Calibration cylindrical = makeCalibration(Calibration::Cylindrical);
    e = cylindrical.error(at179, colMinus179);
    // The full 358 degrees stay in the result, so an observation across the seam counts as a very
    // large error for this type.
    EXPECT_NEAR(e.u, cylindrical.fx * 358 * deg, 1e-9);

    // Frame: plain difference.
    const Calibration frame = makeCalibration(Calibration::Frame);
    e = frame.error({0.1, 0.2, 1.0}, {550.0, 600.0});
    // The point projects to (600, 580), so the error against (550, 600) is (50, -20).
    EXPECT_NEAR(e.u, 50.0, 1e-12);
    EXPECT_NEAR(e.v, -20.0, 1e-12);
}

// Central differences of project with respect to the eleven parameters and the point.
CalibrationJacobian numericJacobian(const Calibration& c, const vector3d& p) {
    CalibrationJacobian J;
    // The order must match the parameter columns of CalibrationJacobian, because the index i is
    // used for both.
    double Calibration::*fields[] = {&Calibration::fx,   &Calibration::fy, &Calibration::cx, &Calibration::cy,
                                     &Calibration::skew, &Calibration::k1, &Calibration::k2, &Calibration::k3,
                                     &Calibration::k4,   &Calibration::p1, &Calibration::p2};
    const double h = 1e-6;
    for (int i = 0; i < CalibrationJacobian::kParameterColumns; ++i) {
        // Both copies keep the stored distortionLimit of c, so moving a k coefficient does not
        // shift the limit as well.
        Calibration plus = c, minus = c;
        plus.*fields[i] += h;
        minus.*fields[i] -= h;
        const ImagePoint a = plus.project(p), b = minus.project(p);
        J.du(i) = (a.u - b.u) / (2 * h);
        J.dv(i) = (a.v - b.v) / (2 * h);
    }
    for (int i = 0; i < 3; ++i) {
        vector3d plus = p, minus = p;
        plus[i] += h;
        minus[i] -= h;
        const ImagePoint a = c.project(plus), b = c.project(minus);
        // X, Y and Z are taken as consecutive columns, in the same order as the vector's
        // components.
        J.du(CalibrationJacobian::X + i) = (a.u - b.u) / (2 * h);
        J.dv(CalibrationJacobian::X + i) = (a.v - b.v) / (2 * h);
    }
    return J;
}

// A fisheye's field reaches 90 degrees from its axis and beyond: the radius follows the angle
// there too, where the normalised point (x/z, y/z) does not exist, and the derivatives with it.
TEST(Calibration, FisheyeSeesNinetyDegreesAndBeyond) {
    for (int32_t type : {Calibration::Fisheye, Calibration::EquisolidFisheye}) {
        const Calibration c = makeCalibration(type);
        for (const double degrees : {60.0, 90.0, 120.0}) {
            SCOPED_TRACE(testing::Message() << "type " << type << " at " << degrees << " degrees");
            const double theta = degrees * kPi / 180.0, around = 0.5;
            // Spherical coordinates about the optical axis: theta away from it, around about it,
            // at distance 3. The expected pixel does not contain the 3, as only the direction
            // matters.
            const vector3d p(3 * std::sin(theta) * std::cos(around), 3 * std::sin(theta) * std::sin(around),
                             3 * std::cos(theta));
            // The undistorted image radius. At 90 degrees it is pi/2, about 1.571, for the fisheye
            // and 2 * sin(45 degrees), about 1.414, for the equisolid type.
            const double m = type == Calibration::Fisheye ? theta : 2.0 * std::sin(theta / 2.0);
            const ImagePoint px = c.project(p);
            EXPECT_NEAR(px.u, c.cx + c.fx * m * std::cos(around), 1e-9);
            EXPECT_NEAR(px.v, c.cy + c.fy * m * std::sin(around), 1e-9);
            // The pixels above use the plain model so they can be written in closed form; the
            // derivatives are checked with every coefficient active.
            const Calibration d = distorted(type);
            CalibrationJacobian J;
            d.projectWithJacobian(p, J);
            const CalibrationJacobian N = numericJacobian(d, p);
            // The factor 2 covers the u and v derivatives of each column.
            for (int i = 0; i < 2 * CalibrationJacobian::kColumns; ++i)
                EXPECT_NEAR(J.values[i], N.values[i], 1e-5 * (1.0 + std::fabs(N.values[i]))) << "entry " << i;
        }
    }
}

TEST(Calibration, ProjectWithJacobianMatchesCentralDifferences) {
    // The third point lies on the optical axis, where the fisheye derivatives have to take their
    // limit value instead of dividing by a zero radius.
    const std::vector<vector3d> points = {
        {0.3, -0.2, 2.0}, {-1.0, 0.7, 3.0}, {0.0, 0.0, 4.0}, {0.6, 0.5, 1.2}};
    for (int32_t type = Calibration::Pinhole; type <= Calibration::EquisolidFisheye; ++type) {
        const Calibration c = distorted(type);
        for (const vector3d& p : points) {
            SCOPED_TRACE(testing::Message()
                         << "type " << type << " point " << p.x << " " << p.y << " " << p.z);
            CalibrationJacobian J;
            c.projectWithJacobian(p, J);
            const CalibrationJacobian N = numericJacobian(c, p);
            for (int i = 0; i < 2 * CalibrationJacobian::kColumns; ++i)
                EXPECT_NEAR(J.values[i], N.values[i], 1e-5 * (1.0 + std::fabs(N.values[i]))) << "entry " << i;
        }
    }

    // Spherical: only the point columns, the parameter ones stay zero.
    const Calibration spherical = distorted(Calibration::Spherical);
    for (const vector3d& p : points) {
        CalibrationJacobian J;
        spherical.projectWithJacobian(p, J);
        const CalibrationJacobian N = numericJacobian(spherical, p);
        for (int i = 0; i < 2 * CalibrationJacobian::kColumns; ++i) {
            // Relies on the u and v entries of a column lying next to each other, so everything
            // below 2 * X belongs to a parameter. The numeric values there are not zero, but the
            // analytic ones are left unfilled.
            const double expected = i < 2 * CalibrationJacobian::X ? 0.0 : N.values[i];
            EXPECT_NEAR(J.values[i], expected, 1e-5 * (1.0 + std::fabs(expected))) << "entry " << i;
        }
    }
}

TEST(Calibration, ProjectWithJacobianPinholeClosedForm) {
    Calibration c = makeCalibration(Calibration::Pinhole);
    c.skew = 3.0;
    const vector3d p(0.4, -0.6, 2.0);
    CalibrationJacobian J;
    c.projectWithJacobian(p, J);
    // The normalised point 0.4 / 2 and -0.6 / 2. With u = fx * x + skew * y + cx, a step in Z
    // scales both terms, so du/dZ = -(200 - 0.9) / 2 = -99.55.
    const double x = 0.2, y = -0.3, Z = 2.0;
    EXPECT_NEAR(J.du(CalibrationJacobian::X), 1000.0 / Z, 1e-12);
    EXPECT_NEAR(J.dv(CalibrationJacobian::X), 0.0, 1e-12);
    EXPECT_NEAR(J.du(CalibrationJacobian::Y), 3.0 / Z, 1e-12);
    EXPECT_NEAR(J.dv(CalibrationJacobian::Y), 900.0 / Z, 1e-12);
    EXPECT_NEAR(J.du(CalibrationJacobian::Z), -(1000.0 * x + 3.0 * y) / Z, 1e-12);
    EXPECT_NEAR(J.dv(CalibrationJacobian::Z), -900.0 * y / Z, 1e-12);
}

TEST(Calibration, ProjectWithJacobianFloorsRadialFactorButKeepsItsDerivative) {
    Calibration c = makeCalibration(Calibration::Frame);
    c.k1 = -1.0;
    // x = 0.8, y = 0: 1 + R = 0.36, floored to 0.5; dR/dr2 = k1 = -1.
    CalibrationJacobian J;
    c.projectWithJacobian({0.8, 0.0, 1.0}, J);
    // The derivative for fx is the distorted x itself, so it shows the floor directly: 0.8 * 0.5 =
    // 0.4, not 0.8 * 0.36.
    EXPECT_NEAR(J.du(CalibrationJacobian::Fx), 0.8 * 0.5, 1e-12);
    // dx'/dX = F + x * dR * 2x = 0.5 - 1.28
    EXPECT_NEAR(J.du(CalibrationJacobian::X), 1000.0 * (0.5 - 2 * 0.64), 1e-9);
    // Expected 1000 * x * r2 = 512: the floor does not cut the k1 column to zero, so an optimiser
    // still sees a slope for k1.
    EXPECT_NEAR(J.du(CalibrationJacobian::K1), 1000.0 * 0.8 * 0.64, 1e-9);
}

TEST(Calibration, ProjectWithJacobianLeavesUndefinedColumnsZero) {
    // These types have no derivatives, not even for the point, unlike the spherical type, which
    // fills its point columns.
    for (int32_t type : {5, 6, 7, 8, -1}) {
        SCOPED_TRACE(type);
        const Calibration c = distorted(type);
        CalibrationJacobian J;
        c.projectWithJacobian({0.3, -0.2, 2.0}, J);
        for (int i = 0; i < 2 * CalibrationJacobian::kColumns; ++i)
            EXPECT_EQ(J.values[i], 0.0) << "entry " << i;
    }
    // Frame types in the camera plane: finite derivatives.
    CalibrationJacobian J;
    // With z = 0 only finiteness is required, so no particular values may be relied on here.
    distorted(Calibration::Frame).projectWithJacobian({1.0, 1.0, 0.0}, J);
    for (int i = 0; i < 2 * CalibrationJacobian::kColumns; ++i)
        EXPECT_TRUE(std::isfinite(J.values[i])) << "entry " << i;
}

}  // namespace

TEST(Calibration, InitCalibrationPerType) {
    const double w = 4000.0, h = 3000.0;
    // The image diagonal is sqrt(4000^2 + 3000^2) = 5000 pixels, so the focal length is 50 * 5000
    // / sqrt(1872). It depends on the diagonal, not on the width alone.
    const double frameFocal = 50.0 * std::sqrt(25000000.0 / 1872.0);  // about 5778
    struct Case {
        int32_t type;
        double fx, fy;
    } cases[] = {
        {Calibration::Pinhole, frameFocal, frameFocal},
        {Calibration::Frame, frameFocal, frameFocal},
        {Calibration::Fisheye, frameFocal, frameFocal},
        {Calibration::EquisolidFisheye, frameFocal, frameFocal},
        {Calibration::Spherical, w / (2 * kPi), h / kPi},
        {Calibration::TransverseSpherical, w / kPi, h / (2 * kPi)},
        {Calibration::Cylindrical, w / (2 * kPi), w / (2 * kPi)},
        {Calibration::TransverseCylindrical, h / (2 * kPi), h / (2 * kPi)},
        {9, 0.0, 0.0},
    };
    // For the spherical type the width spans 2 pi and the height pi, giving 4000 / (2 pi), about
    // 636.6, and 3000 / pi, about 954.9. The transverse type swaps the spans, and the cylindrical
    // ones use the scale of their angular axis for both. Code 9 gets zero focal lengths but still
    // keeps its size and centre.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const Calibration k = initCalibration(c.type, 4000, 3000);
        EXPECT_EQ(k.type, c.type);
        EXPECT_EQ(k.width, 4000u);
        EXPECT_EQ(k.height, 3000u);
        EXPECT_DOUBLE_EQ(k.fx, c.fx);
        EXPECT_DOUBLE_EQ(k.fy, c.fy);
        EXPECT_EQ(k.cx, 2000.0);
        EXPECT_EQ(k.cy, 1500.0);
        EXPECT_EQ(k.skew + k.k1 + k.k2 + k.k3 + k.k4 + k.p1 + k.p2, 0.0);
        EXPECT_EQ(k.distortionLimit, 1e9);
    }
    EXPECT_NEAR(frameFocal, 5778.0, 0.5);
}

TEST(Calibration, UndistortPointRemovesOnlyThePolynomialDistortion) {
    const ImagePoint pixel(123.25, 654.5);
    // Without distortion terms the frame types give the pixel back; other types
    // ignore the terms altogether.
    for (int32_t type : {1, 2, 3}) {
        Calibration c = makeCalibration(type);
        // Skew is not a distortion term: it has to cancel between normalising the pixel and
        // mapping it back.
        c.skew = 2.0;
        const ImagePoint p = c.undistortPoint(pixel);
        EXPECT_NEAR(p.u, pixel.u, 1e-12) << type;
        EXPECT_NEAR(p.v, pixel.v, 1e-12) << type;
    }
    for (int32_t type : {0, 4, 5, 6, 7}) {
        // Here the pixel must come back exactly, so these types may not even round it through
        // normalised coordinates.
        const ImagePoint p = distorted(type).undistortPoint(pixel);
        EXPECT_EQ(p.u, pixel.u) << type;
        EXPECT_EQ(p.v, pixel.v) << type;
    }

    // Distort, then undistort: back at the pinhole pixel of the same point. For
    // the fisheye the fisheye mapping stays, so the reference keeps it.
    for (int32_t type : {1, 2}) {
        Calibration c = distorted(type);
        // Milder k1 and k2 than the helper's, since the result is held to a millionth of a pixel.
        // The other coefficients keep the helper's values, so the tangential terms are covered
        // too.
        c.k1 = 0.02;
        c.k2 = 0.001;
        Calibration plain = makeCalibration(type);
        // Undistorting keeps the skew, so the reference camera needs the same one; without it u
        // would differ by about 2 * 0.17 = 0.34 pixels.
        plain.skew = c.skew;
        const vector3d point(0.21, -0.17, 1.0);
        const ImagePoint undistorted = c.undistortPoint(c.project(point));
        const ImagePoint expected = plain.project(point);
        EXPECT_NEAR(undistorted.u, expected.u, 1e-6) << type;
        EXPECT_NEAR(undistorted.v, expected.v, 1e-6) << type;
    }
}
