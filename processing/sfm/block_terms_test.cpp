/*
 * Checks each term the block optimiser evaluates against numbers derived independently of it. One
 * hand-built scene supplies every quantity a term can read, and a table of cases adapts the
 * evaluators to a common signature. Tests move a copy of the scene along one parameter at a time
 * through the increment functions and compare central differences with the analytic Jacobian, so
 * evaluators and increments must agree on parameterisation and column order. Further tests cover
 * robust losses, sensor flags, the invariants increments keep, the compressed point coordinates
 * and scale bars that have nothing to measure.
 */
#include "processing/sfm/block_terms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace SFM {
namespace {

constexpr double kPi = 3.14159265358979323846;

double norm3(const double* v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

double dot3(const double* a, const double* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Everything one term can read. Far from the block origin (|X| ~ 370), so that the compressed
// coordinates differ measurably from plain ones.
struct Scene {
    OptSensor sensor;
    // The camera stands on station 0. Station 1 is read only as the far end of a scale bar.
    OptStation stations[2];
    OptCamera camera;
    OptMarker markers[2];
    double point[3] = {};
    double direction[3] = {};
    float x = 0.0f, y = 0.0f;  // observed pixel of the point
};

// C + Rᵀ·p: the world point seen at p in the camera.
void worldPoint(const Scene& s, const double* p, double* X) {
    // The rotation is row-major and takes world to camera, so stepping through R[i], R[3 + i], R[6
    // + i] reads column i and applies the transpose.
    const double* R = s.camera.rotation;
    for (int i = 0; i < 3; ++i)
        X[i] = s.stations[0].position[i] + R[i] * p[0] + R[3 + i] * p[1] + R[6 + i] * p[2];
}

// Builds the scene in dependency order: the rotation must be set before camera-frame coordinates
// can be turned into world positions, and the pixel is projected last. Only the sensor flags vary
// between callers; other variations are applied to the returned scene.
Scene makeScene(std::int32_t flags) {
    Scene s;
    Calibration& c = s.sensor.calibration;
    c.type = Calibration::Frame;
    c.width = 2000;
    c.height = 1500;
    // fx and fy differ, and skew and all the distortion terms set here are non-zero, so a
    // derivative that mixes up two parameters or drops one does not agree by accident.
    c.fx = 1000.0;
    c.fy = 1100.0;
    c.cx = 1000.0;
    c.cy = 750.0;
    c.skew = 0.3;
    c.k1 = 0.05;
    c.k2 = -0.02;
    c.k3 = 0.01;
    c.k4 = 0.003;
    c.p1 = 2e-4;
    c.p2 = -1e-4;
    s.sensor.flags = flags;
    const double station0[3] = {300.2, -200.1, 99.7};
    const double station1[3] = {303.0, -199.0, 98.0};
    std::copy(station0, station0 + 3, s.stations[0].position);
    std::copy(station1, station1 + 3, s.stations[1].position);
    // An exact rotation from three axis turns.
    const double turn[3] = {0.1, -0.2, 0.05};
    applyCameraIncrement(s.camera, turn);
    s.camera.station = 0;
    // Camera-frame positions with depths 5, 4 and 6, so the point and both markers lie in front of
    // the camera.
    const double p[3] = {0.4, -0.3, 5.0}, m0[3] = {-0.5, 0.6, 4.0}, m1[3] = {0.7, 0.1, 6.0};
    worldPoint(s, p, s.point);
    worldPoint(s, m0, s.markers[0].position);
    worldPoint(s, m1, s.markers[1].position);
    for (OptMarker& m : s.markers)
        m.projectionWeight = 1.7;
    // A direction is rotated but not shifted by the station, unlike the positions above.
    const double* R = s.camera.rotation;
    const double d[3] = {-0.3, 0.2, 1.0};
    for (int i = 0; i < 3; ++i)
        s.direction[i] = R[i] * d[0] + R[3 + i] * d[1] + R[6 + i] * d[2];
    // Direction increments work on unit vectors, so the scene has to start with one.
    const double n = norm3(s.direction);
    for (double& v : s.direction)
        v /= n;
    // The pixel is the exact projection shifted by (1.5, -2.0), which leaves the tie point a
    // residual of about 2.5 pixels before weighting. The line and the markers use the same pixel
    // although they project elsewhere, so their residuals are much larger.
    const ImagePoint pixel = c.project(vector3d(p[0], p[1], p[2]));
    s.x = static_cast<float>(pixel.u + 1.5);
    s.y = static_cast<float>(pixel.v - 2.0);
    return s;
}

// Confines the station to a sphere about a centre roughly 5.76 away from station 0. Call it on a
// finished scene, because the set-up depends on where the station already is.
void putOnSphere(OptStation& station) {
    const double centre[3] = {295.0, -198.0, 101.0};
    setUpSphere(station, centre);
}

// Turns marker 0 into one seen from a single station: its position then holds a unit world
// direction instead of a point. It reads the camera rotation, so it must follow makeScene, and
// everything that moves the marker afterwards has to honour singleStation.
void makeSingleStation(Scene& s) {
    OptMarker& m = s.markers[0];
    m.singleStation = 1;
    const double* R = s.camera.rotation;
    const double d[3] = {-0.1, 0.1, 1.0};
    for (int i = 0; i < 3; ++i)
        m.position[i] = R[i] * d[0] + R[3 + i] * d[1] + R[6 + i] * d[2];
    const double n = norm3(m.position);
    for (double& v : m.position)
        v /= n;
}

enum class Block { Sensor, Station0, Station1, Camera, Point, Direction, Marker0, Marker1 };

// Number of Jacobian columns a block contributes in the scene's present state. Fixing a camera or
// changing a marker's kind alters the answer, so count only after the case's set-up has run.
int parameters(const Scene& s, Block b) {
    switch (b) {
        case Block::Sensor:
            return fitParameterCount(s.sensor.flags);
        case Block::Station0:
            return stationParameterCount(s.stations[0]);
        case Block::Station1:
            return stationParameterCount(s.stations[1]);
        case Block::Camera:
            return s.camera.fixed ? 0 : 3;
        case Block::Point:
            return 3;
        // A unit direction has two degrees of freedom; its length is not a parameter.
        case Block::Direction:
            return 2;
        case Block::Marker0:
            return markerParameterCount(s.markers[0]);
        case Block::Marker1:
            return markerParameterCount(s.markers[1]);
    }
    return 0;
}

// Moves one block by d, measured in that block's own parameters, through the library's increment
// functions. Differences taken this way are derivatives in the same local coordinates as the
// analytic Jacobian, not in raw matrix entries or positions.
void applyBlock(Scene& s, Block b, const double* d) {
    auto marker = [&](OptMarker& m) {
        // The same three numbers are a unit direction or a point depending on singleStation, and a
        // point increment would take the direction off unit length.
        if (m.singleStation)
            applyDirectionIncrement(m.position, d);
        else
            applyPointIncrement(m.position, d);
    };
    switch (b) {
        case Block::Sensor:
            return applySensorIncrement(s.sensor, d);
        case Block::Station0:
            return applyStationIncrement(s.stations[0], d);
        case Block::Station1:
            return applyStationIncrement(s.stations[1], d);
        case Block::Camera:
            return applyCameraIncrement(s.camera, d);
        case Block::Point:
            return applyPointIncrement(s.point, d);
        case Block::Direction:
            return applyDirectionIncrement(s.direction, d);
        case Block::Marker0:
            return marker(s.markers[0]);
        case Block::Marker1:
            return marker(s.markers[1]);
    }
}

using Evaluate = std::function<void(const Scene&, double* error, double* residual, double* jacobian)>;

// One evaluator with the scene it needs. The blocks must be listed in the order in which the
// evaluator lays out its columns, and blocks that contribute no columns are left out; otherwise
// the running column index in the test points at the wrong derivative.
struct TermCase {
    std::string name;
    std::int32_t flags;
    // Runs after makeScene and before parameters are counted.
    std::function<void(Scene&)> setUp;
    int rows;
    std::vector<Block> blocks;
    Evaluate evaluate;
};

// The scene moved by h along parameter j of block b.
Scene moved(const Scene& s, Block b, int j, double h) {
    // Works on a copy, so steps in both directions start from the same scene and no rounding
    // carries over to the next parameter.
    Scene t = s;
    // Large enough for the biggest block, the sensor with all flags set, which has 12 parameters.
    // Entries other than j stay zero.
    double d[13] = {};
    d[j] = h;
    applyBlock(t, b, d);
    return t;
}

// The baseline without a chosen loss. A weight other than 1 exposes a residual and a Jacobian that
// apply it differently.
BlockTermSettings plainSettings() {
    BlockTermSettings settings;
    settings.observationWeight = 0.8;
    return settings;
}

// The residual r = −(the handed-out residual) as a function of the scene.
std::vector<double> residualOf(const TermCase& c, const Scene& s) {
    std::vector<double> out(c.rows);
    // Passes null for the error and the Jacobian, so evaluators have to accept a request for the
    // residual alone.
    c.evaluate(s, nullptr, out.data(), nullptr);
    for (double& v : out)
        v = -v;
    return out;
}

std::vector<TermCase> termCases() {
    const BlockTermSettings settings = plainSettings();
    // Settings are captured by value because the lambdas are stored in the returned cases and
    // outlive this function.
    auto tiePoint = [settings](const Scene& s, double* e, double* r, double* J) {
        evaluateTiePointObservation(s.sensor, s.stations[0], s.camera, s.point, s.x, s.y, settings, e, r, J);
    };
    auto line = [settings](const Scene& s, double* e, double* r, double* J) {
        evaluateLineObservation(s.sensor, s.camera, s.direction, s.x, s.y, settings, e, r, J);
    };
    auto markerProjection = [](const Scene& s, double* e, double* r, double* J) {
        MarkerProjectionTerm term;
        term.x = s.x;
        term.y = s.y;
        evaluateMarkerProjection(term, s.sensor, s.stations[0], s.camera, s.markers[0], e, r, J);
    };
    auto cameraReference = [](const Scene& s, double* e, double* r, double* J) {
        // The reference lies (0.3, -0.3, -0.7) from station 0, so the residual is not zero.
        const CameraReferenceTerm term{0, {300.5, -200.4, 99.0}, 2.5};
        evaluateCameraReference(term, s.stations[0], e, r, J);
    };
    auto markerReference = [](const Scene& s, double* e, double* r, double* J) {
        const MarkerReferenceTerm term{0, {300.0, -199.0, 103.0}, 3.0};
        evaluateMarkerReference(term, s.markers[0], e, r, J);
    };
    auto markerBar = [](const Scene& s, double* e, double* r, double* J) {
        // The first two numbers index the ends and the next two give their kinds, 0 for a marker
        // and 1 for a station. These markers are about 2.39 apart.
        const ScalebarTerm term{0, 1, 0, 0, 1.5, 4.0};
        evaluateScalebar(term, s.stations, s.markers, e, r, J);
    };
    auto stationBar = [](const Scene& s, double* e, double* r, double* J) {
        const ScalebarTerm term{0, 1, 1, 1, 2.0, 4.0};
        evaluateScalebar(term, s.stations, s.markers, e, r, J);
    };
    auto none = [](Scene&) {};
    auto sphere = [](Scene& s) { putOnSphere(s.stations[0]); };
    using B = Block;
    // The flag sets vary which sensor columns exist, so an offset error in the blocks after the
    // sensor shows up as well. With 0x1 the station columns start at 1, with 0x75 at 6, with 0x3FF
    // at 12.
    return {
        {"tie point, f", 0x1, none, 2, {B::Sensor, B::Station0, B::Camera, B::Point}, tiePoint},
        {"tie point, fx fy", 0x2, none, 2, {B::Sensor, B::Station0, B::Camera, B::Point}, tiePoint},
        {"tie point, f fx fy", 0x3, none, 2, {B::Sensor, B::Station0, B::Camera, B::Point}, tiePoint},
        {"tie point, f cx cy k1-k3", 0x75, none, 2, {B::Sensor, B::Station0, B::Camera, B::Point}, tiePoint},
        {"tie point, every parameter",
         0x3FF,
         none,
         2,
         {B::Sensor, B::Station0, B::Camera, B::Point},
         tiePoint},
        {"tie point, station on the sphere",
         0x31,
         sphere,
         2,
         {B::Sensor, B::Station0, B::Camera, B::Point},
         tiePoint},
        {"tie point, station and camera fixed",
         0x31,
         [](Scene& s) {
             // Fixed blocks have no columns at all, so the point's columns must follow the
             // sensor's directly. Both blocks are therefore missing from the list below.
             s.stations[0].fixed = 1;
             s.camera.fixed = 1;
         },
         2,
         {B::Sensor, B::Point},
         tiePoint},
        {"line", 0x3FF, none, 2, {B::Sensor, B::Camera, B::Direction}, line},
        {"marker projection",
         0x31,
         none,
         2,
         {B::Sensor, B::Station0, B::Camera, B::Marker0},
         markerProjection},
        {"single-station marker projection",
         0x31,
         makeSingleStation,
         2,
         {B::Sensor, B::Camera, B::Marker0},
         markerProjection},
        {"camera reference", 0, none, 3, {B::Station0}, cameraReference},
        {"camera reference, station on the sphere", 0, sphere, 3, {B::Station0}, cameraReference},
        {"marker reference", 0, none, 3, {B::Marker0}, markerReference},
        {"scale bar between markers", 0, none, 1, {B::Marker0, B::Marker1}, markerBar},
        {"scale bar between stations, one on the sphere",
         0,
         sphere,
         1,
         {B::Station0, B::Station1},
         stationBar},
    };
}

TEST(BlockTerms, JacobiansMatchCentralDifferences) {
    // The truncation error of a central difference shrinks with h squared, here around 1e-10,
    // while the step is still large enough to keep cancellation well under the tolerance.
    const double h = 1e-5;
    for (const TermCase& c : termCases()) {
        SCOPED_TRACE(c.name);
        Scene s = makeScene(c.flags);
        c.setUp(s);
        int n = 0;
        for (Block b : c.blocks)
            n += parameters(s, b);
        // Starts as NaN, so an entry the evaluator fails to write cannot pass the comparison
        // below.
        std::vector<double> J(c.rows * n, std::nan("")), r(c.rows);
        double error = -1.0;
        c.evaluate(s, &error, r.data(), J.data());
        double squared = 0.0;
        for (double v : r)
            squared += v * v;
        EXPECT_DOUBLE_EQ(error, 0.5 * squared);
        // A zero residual would let a wrong sign or a missing factor in the error go unnoticed.
        EXPECT_GT(squared, 0.0);

        // Runs on across blocks, so column is the global index while j restarts for each block.
        int column = 0;
        for (Block b : c.blocks) {
            for (int j = 0; j < parameters(s, b); ++j, ++column) {
                const std::vector<double> plus = residualOf(c, moved(s, b, j, h));
                const std::vector<double> minus = residualOf(c, moved(s, b, j, -h));
                for (int i = 0; i < c.rows; ++i) {
                    const double numeric = (plus[i] - minus[i]) / (2.0 * h);
                    // The Jacobian is stored column by column: with 2 rows, column 3 row 1 is
                    // entry 7.
                    const double analytic = J[column * c.rows + i];
                    // The tolerance is relative for large derivatives and falls back to 1e-5 near
                    // zero.
                    EXPECT_NEAR(analytic, numeric, 1e-5 * (1.0 + std::fabs(numeric)))
                        << "column " << column << " row " << i;
                }
            }
        }
    }
}

// Robust losses hand out a residual and Jacobian whose gradient is ρ′ times the plain one,
// which is the gradient of their error 0.5·ρ(|r|²).
TEST(BlockTerms, RobustLossKeepsTheGradientOfItsError) {
    // rho takes the squared residual t and the scale a. It is a plain function pointer, which
    // works because the lambdas capture nothing.
    struct LossCase {
        std::int32_t kind;
        double scale;
        bool exact;  // the observation fits exactly (t = 0)
        double (*rho)(double t, double a);
    };
    // Both branches give a² at t = a², so the loss is continuous there. With a = 1 and t = 4 it
    // yields 2·1·2 - 1 = 3 instead of 4.
    const auto huber = [](double t, double a) { return t < a * a ? t : 2.0 * a * std::sqrt(t) - a * a; };
    const LossCase cases[] = {
        {1, 1.0, false, [](double t, double a) { return a * a * std::log(1.0 + t / (a * a)); }},
        {1, 1.0, true, [](double, double) { return 0.0; }},
        {2, 1.0, false, huber},
        {2, 5.0, false, huber},  // the tie point inside the quadratic part
        {3, 1.0, false, [](double t, double) { return t; }},
    };
    for (const LossCase& lc : cases) {
        // The line's residual is hundreds of pixels and the tie point's only a few, so the same
        // scale tests a loss far out and close in.
        for (bool isLine : {false, true}) {
            SCOPED_TRACE("loss " + std::to_string(lc.kind) + " scale " + std::to_string(lc.scale) +
                         (lc.exact ? " exact" : "") + (isLine ? " line" : " tie point"));
            BlockTermSettings settings = plainSettings();
            settings.lossKind = lc.kind;
            settings.lossScale = lc.scale;
            BlockTermSettings plain = plainSettings();
            Scene s = makeScene(0x31);
            if (lc.exact) {
                // An unrotated camera sees the point and the direction on its axis, at the
                // principal point exactly.
                s.camera = OptCamera();
                s.camera.station = 0;
                // The camera was replaced rather than moved by an increment, so its derivative
                // matrices have to be rebuilt for the new rotation.
                updateCameraDerivatives(s.camera);
                // Only z differs from the station, so the camera-frame x and y are exactly zero
                // whatever rounding the depth suffers.
                for (int i = 0; i < 3; ++i)
                    s.point[i] = s.stations[0].position[i] + (i == 2 ? 5.0 : 0.0);
                const double axis[3] = {0.0, 0.0, 1.0};
                std::copy(axis, axis + 3, s.direction);
                // The principal point (1000, 750) is representable exactly as float, which makes
                // the residual exactly zero.
                s.x = 1000.0f;
                s.y = 750.0f;
            }
            auto evaluate = [&](const Scene& sc, const BlockTermSettings& st, double* e, double* r,
                                double* J) {
                if (isLine)
                    evaluateLineObservation(sc.sensor, sc.camera, sc.direction, sc.x, sc.y, st, e, r, J);
                else
                    evaluateTiePointObservation(sc.sensor, sc.stations[0], sc.camera, sc.point, sc.x, sc.y,
                                                st, e, r, J);
            };
            const std::vector<Block> blocks =
                isLine ? std::vector<Block>{Block::Sensor, Block::Camera, Block::Direction}
                       : std::vector<Block>{Block::Sensor, Block::Station0, Block::Camera, Block::Point};
            int n = 0;
            for (Block b : blocks)
                n += parameters(s, b);
            std::vector<double> J(2 * n), plainJ(2 * n);
            double r[2], plainR[2], error = 0.0, plainError = 0.0;
            evaluate(s, settings, &error, r, J.data());
            evaluate(s, plain, &plainError, plainR, plainJ.data());
            // The loss applies to the weighted squared residual, which the plain evaluation
            // supplies; the sign of the residual does not matter here.
            const double t = plainR[0] * plainR[0] + plainR[1] * plainR[1];
            EXPECT_NEAR(error, 0.5 * lc.rho(t, lc.scale), 1e-12 * (1.0 + error));
            // Matters most at t = 0, where a correction that divides by the residual's length
            // would produce NaN or infinity.
            for (double v : J)
                EXPECT_TRUE(std::isfinite(v));
            if (lc.kind == 3 || lc.exact) {
                // The trivial loss, and any loss at an exact fit, hand out the plain term.
                EXPECT_EQ(r[0], plainR[0]);
                EXPECT_EQ(r[1], plainR[1]);
                EXPECT_EQ(J, plainJ);
            }
            int column = 0;
            const double h = 1e-5;
            for (Block b : blocks) {
                for (int j = 0; j < parameters(s, b); ++j, ++column) {
                    double ePlus = 0.0, eMinus = 0.0;
                    // Differences the error itself, not the residual, because the corrected
                    // residual of a robust loss is not a function whose derivative is the
                    // corrected Jacobian. Only the product Jᵀr has to match.
                    evaluate(moved(s, b, j, h), settings, &ePlus, nullptr, nullptr);
                    evaluate(moved(s, b, j, -h), settings, &eMinus, nullptr, nullptr);
                    const double numeric = (ePlus - eMinus) / (2.0 * h);
                    // The handed-out residual is −r.
                    const double analytic = -(J[2 * column] * r[0] + J[2 * column + 1] * r[1]);
                    EXPECT_NEAR(analytic, numeric, 1e-5 * (1.0 + std::fabs(numeric))) << "column " << column;
                }
            }
        }
    }
}

TEST(BlockTerms, SensorFlagsSelectAndMoveParameters) {
    struct FlagCase {
        std::int32_t flags;
        int count;
    };
    // 0x2 and 0x4 each stand for two parameters and the remaining bits up to 0x200 for one, so
    // 0x75 gives 1 + 2 + 3 = 6 and the ten bits of 0x3FF give 12. Higher bits count for nothing.
    for (const FlagCase& c : {FlagCase{0x1, 1}, FlagCase{0x2, 2}, FlagCase{0x3, 3}, FlagCase{0x4, 2},
                              FlagCase{0x75, 6}, FlagCase{0x3FF, 12}, FlagCase{0x400, 0}})
        EXPECT_EQ(fitParameterCount(c.flags), c.count) << c.flags;

    // 0x1 and 0x2 together: f keeps the aspect, then fx and fy move apart.
    Scene s = makeScene(0x3);
    // The f step of 10 scales fy by 1010/1000, giving 1010 and 1111; the separate steps of 1 and 2
    // then lead to 1011 and 1113. Adding 10 to both would give fy = 1112.
    const double d[3] = {10.0, 1.0, 2.0};
    applySensorIncrement(s.sensor, d);
    EXPECT_DOUBLE_EQ(s.sensor.calibration.fx, 1011.0);
    EXPECT_DOUBLE_EQ(s.sensor.calibration.fy, 1113.0);

    BlockSensor block;
    block.calibration = s.sensor.calibration;
    // Bits above 0x3FF are dropped: 0x731 loses 0x400 and becomes 0x331.
    EXPECT_EQ(makeOptSensor(block, 0x731).flags, 0x331);
    block.fixed = 1;
    EXPECT_EQ(makeOptSensor(block, 0x31).flags, 0);
    // Released again so that the next result comes from the calibration type alone.
    block.fixed = 0;
    block.calibration.type = Calibration::Spherical;
    EXPECT_EQ(makeOptSensor(block, 0x31).flags, 0);
    block.calibration.type = Calibration::EquisolidFisheye;
    EXPECT_EQ(makeOptSensor(block, 0x31).flags, 0x31);
}

// Increments keep what their parameterisations promise, over many random steps.
TEST(BlockTerms, IncrementsKeepTheirManifolds) {
    Scene s = makeScene(0x31);
    putOnSphere(s.stations[0]);
    makeSingleStation(s);
    double steps[40][3];
    // A fixed starting state makes the sequence the same in every run.
    unsigned state = 7;
    for (auto& step : steps)
        for (double& v : step) {
            state = state * 1103515245u + 12345u;
            v = ((state >> 8) % 2001 - 1000) * 1e-3;  // up to ±1
        }
    for (const auto& d : steps) {
        applyStationIncrement(s.stations[0], d);
        applyCameraIncrement(s.camera, d);
        applyDirectionIncrement(s.direction, d);
        applyDirectionIncrement(s.markers[0].position, d);

        // The station must stay at its radius from the centre, and its tangents must follow it,
        // staying perpendicular to the new radius vector and to each other. Stale tangents would
        // make the next increment leave the sphere's tangent plane.
        const OptStation& st = s.stations[0];
        double v[3];
        for (int i = 0; i < 3; ++i)
            v[i] = st.position[i] - st.centre[i];
        EXPECT_NEAR(norm3(v), st.radius, 1e-12 * st.radius);
        // Dividing by the radius turns the product into a cosine, so the bound does not depend on
        // the sphere's size.
        EXPECT_NEAR(dot3(v, st.tangent1) / st.radius, 0.0, 1e-14);
        EXPECT_NEAR(dot3(v, st.tangent2) / st.radius, 0.0, 1e-14);
        EXPECT_NEAR(dot3(st.tangent1, st.tangent2), 0.0, 1e-14);
        EXPECT_NEAR(norm3(st.tangent1), 1.0, 1e-14);

        const double* R = s.camera.rotation;
        // Rows are compared pairwise, so this covers unit length and orthogonality together.
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                EXPECT_NEAR(dot3(R + 3 * a, R + 3 * b), a == b ? 1.0 : 0.0, 1e-13);
        EXPECT_NEAR(norm3(s.direction), 1.0, 1e-15);
        EXPECT_NEAR(norm3(s.markers[0].position), 1.0, 1e-15);
    }
    // The derivative matrices follow the rotation: D1 = R·[e1]×, whose first column is 0 and
    // whose second is the third column of R.
    const OptCamera& c = s.camera;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(c.derivatives[0][3 * i], 0.0);
        EXPECT_DOUBLE_EQ(c.derivatives[0][3 * i + 1], c.rotation[3 * i + 2]);
    }
}

TEST(BlockTerms, CompressedCoordinates) {
    // |X| = 1000·tan(1) has |u| = 1000.
    const double far = 1000.0 * std::tan(1.0);
    const double X[3] = {far * 0.6, 0.0, -far * 0.8};
    double u[3], back[3];
    compressPoint(X, u);
    EXPECT_NEAR(norm3(u), 1000.0, 1e-9);
    expandPoint(u, back);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(back[i], X[i], 1e-9);

    // The origin maps to itself, with the identity as derivative.
    const double zero[3] = {0, 0, 0};
    double J[9];
    compressPoint(zero, u);
    // The length is zero here, so a closed form that divides by it would fail; the exact
    // comparison demands a clean identity.
    compressedPointJacobian(zero, J);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(J[i], i % 4 == 0 ? 1.0 : 0.0);
    EXPECT_EQ(norm3(u), 0.0);

    // The series near the origin and the closed form beyond it agree with differences of
    // expandPoint on both sides of the switch.
    for (double radius : {0.5, 9.0, 11.0, 800.0}) {
        // The factors 0.36, 0.48 and 0.8 form a unit vector, so P lies at exactly the stated
        // radius, up to rounding.
        const double P[3] = {radius * 0.36, radius * 0.48, radius * 0.8};
        // Takes the plain point but returns the derivative of the plain point with respect to the
        // compressed one, so the steps below are made in u.
        compressedPointJacobian(P, J);
        compressPoint(P, u);
        for (int k = 0; k < 3; ++k) {
            const double h = 1e-4;
            double up[3] = {u[0], u[1], u[2]}, um[3] = {u[0], u[1], u[2]}, xp[3], xm[3];
            up[k] += h;
            um[k] -= h;
            expandPoint(up, xp);
            expandPoint(um, xm);
            // This matrix is row-major, plain coordinate i by compressed coordinate k, unlike the
            // column-major Jacobians of the terms.
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(J[3 * i + k], (xp[i] - xm[i]) / (2 * h), 1e-8) << radius;
        }
    }

    // A step past 1000·π/2 stops short of infinity instead of coming back from the far side.
    double P[3] = {10.0, 0.0, 0.0};
    // Compressed, the point moves from about 10 to 2010, beyond 1000·π/2 ≈ 1570.8. Unbounded,
    // 1000·tan(2.01) would land near -2130, on the opposite side of the origin.
    const double step[3] = {2000.0, 0.0, 0.0};
    applyPointIncrement(P, step);
    EXPECT_TRUE(std::isfinite(P[0]));
    // Stopping about 1.6e-6 short of the limit leaves a length near 1000/1.6e-9, roughly 6e11,
    // which is huge but finite.
    EXPECT_GT(P[0], 1e9);
    compressPoint(P, u);
    EXPECT_LT(norm3(u), 1000.0 * kPi / 2);

    // Only a step that the bound holds back is reported as hitting it: from |u| = 1000 an
    // increment of 570.79 stays within 1000·π/2 − 1.6e-6, one of 570.8 does not.
    const double along[3] = {0.6, 0.0, -0.8};
    // The sums are 1570.79, just inside 1570.7963, and 1570.8, just outside. The negative step
    // passes through the origin to -9000, which shows that the bound concerns the length on either
    // side.
    for (const auto& [length, hits] :
         {std::pair{570.79, false}, std::pair{570.8, true}, std::pair{-1e4, true}}) {
        const double d[3] = {length * along[0], 0.0, length * along[2]};
        EXPECT_EQ(pointIncrementHitsBound(X, d), hits) << length;
    }
}

// Bars with nothing to measure: ends of different kinds, coincident ends.
TEST(BlockTerms, ScalebarsWithoutDirectionAddNothing) {
    Scene s = makeScene(0);
    std::copy(s.markers[0].position, s.markers[0].position + 3, s.markers[1].position);
    // In turn: two markers made coincident by the copy above, a marker paired with a station, and
    // station 0 paired with itself.
    const ScalebarTerm cases[] = {{0, 1, 0, 0, 1.5, 4.0}, {0, 1, 0, 1, 1.5, 4.0}, {0, 0, 1, 1, 1.5, 4.0}};
    for (const ScalebarTerm& term : cases) {
        double error = -1.0, r = -1.0;
        // One row by three columns for each of the two ends. Starting at -1 proves that the zeros
        // are written and not merely left over.
        std::vector<double> J(6, -1.0);
        evaluateScalebar(term, s.stations, s.markers, &error, &r, J.data());
        EXPECT_EQ(error, 0.0);
        EXPECT_EQ(r, 0.0);
        for (int c = 0; c < 6; ++c)
            EXPECT_EQ(J[c], 0.0) << c;
    }
}

}  // namespace
}  // namespace SFM
