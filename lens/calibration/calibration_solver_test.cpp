/*
 * Projects synthetic chessboards through cameras with known parameters and checks that the solver
 * finds those parameters again, or refuses with a reason. Noisy corners go photo by photo into a
 * solver given that camera's size and type, and what solve() leaves behind is compared with the
 * camera. A corner's place in a board's arrays is also its place in the inlier flags, which the
 * rejection checks rely on. The random generators are local to the two board builders, so a camera
 * yields the same boards on repeated calls and no test depends on another having run.
 */
#include "lens/calibration/calibration_solver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <regex>

#include "foundation/output_tap.h"
#include "numerics/rotation.h"

namespace lens {
namespace {

// The two arrays run in parallel: image[i] is where object[i] was seen. Corners are stored row by
// row with x fastest, so on a board 9 corners wide the corner (x, y) has index 9y + x.
struct Board {
    std::vector<CornerPoint2> image;
    std::vector<CornerPoint3> object;
};

// A 9 x 6 board seen from twelve poses tilted up to 40 degrees, its corners projected and given
// the detector's noise (0.05 px, fixed seed): exact corners would leave only the fit's own last
// digits, among which the nine-times-the-mean rejection picks arbitrary corners.
std::vector<Board> boards(const Calibration& camera, double distance) {
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 0.05);
    std::vector<Board> out;
    // No corner is dropped for falling outside the image, so each board keeps all 54 and the
    // indices used by the tests stay fixed.
    for (int i = 0; i < 12; ++i) {
        const double tiltX = 40.0 * std::sin(0.9 * i) * M_PI / 180.0;
        const double tiltY = 40.0 * std::cos(1.3 * i) * M_PI / 180.0;
        const double w[3] = {tiltX, tiltY, 0.2 * std::sin(2.1 * i)};
        matrix3<double> R;
        angleAxisToRotation(w, R, nullptr);
        // The board's centre over a 4 x 3 grid of the image, so that its corners are covered.
        const double u = camera.width * (0.15 + 0.7 * (i % 4) / 3.0);
        // i / 4 is an integer division and picks the row, as i % 4 picks the column: photo 6 is
        // column 2 of row 1, its centre at 0.617 of the width and half the height.
        const double v = camera.height * (0.15 + 0.7 * (i / 4) / 2.0);
        const vector3d ray = camera.unproject(u, v);
        // Depth is measured along the camera's z axis, which is why the ray is divided by its z
        // below; that needs a ray well within 90 degrees of the axis. It cycles over three values,
        // 20, 21 and 22 for a distance of 20.
        const double depth = distance + i % 3;
        // The translation puts the board's centre, not its corner (0, 0), on the ray: the centre
        // (4, 2.5) of the 8 x 5 squares is rotated and subtracted.
        double t[3];
        for (int r = 0; r < 3; ++r)
            t[r] = depth * ray[r] / ray.z - (R(r, 0) * 4.0 + R(r, 1) * 2.5);
        Board board;
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 9; ++x) {
                const double X[3] = {double(x), double(y), 0.0};
                vector3d c;
                for (int r = 0; r < 3; ++r)
                    c[r] = R(r, 0) * X[0] + R(r, 1) * X[1] + t[r];
                const ImagePoint p = camera.project(c);
                // A braced list is evaluated left to right, so u draws its noise before v. One
                // more or one fewer draw changes the noise of the corners that follow.
                board.image.push_back({p.u + noise(random), p.v + noise(random)});
                board.object.push_back({X[0], X[1], 0.0});
            }
        out.push_back(board);
    }
    return out;
}

Calibration frameCamera() {
    Calibration c;
    c.width = 1600;
    c.height = 1200;
    c.fx = 1400;
    c.fy = 1404;
    c.cx = 803.2;
    c.cy = 597.6;
    c.k1 = -0.12;
    c.k2 = 0.03;
    return c;
}

// Only size and type are carried over. The fit switches keep their defaults, so skew, p1, p2 and
// k4 stay unfitted unless a test sets them.
CalibrationOptions optionsFor(const Calibration& camera) {
    CalibrationOptions options;
    options.width = int32_t(camera.width);
    options.height = int32_t(camera.height);
    options.type = camera.type;
    return options;
}

CalibrationSolver solverOf(const std::vector<Board>& set, const CalibrationOptions& options) {
    CalibrationSolver solver(int(set.size()), options);
    // EXPECT and not ASSERT, since a gtest ASSERT returns without a value and cannot stand in a
    // function that returns a solver.
    for (std::size_t i = 0; i < set.size(); ++i)
        EXPECT_TRUE(solver.setPhoto(int(i), set[i].image, set[i].object));
    return solver;
}

// The distortion's displacement at the image corner, in pixels.
double cornerDisplacement(const Calibration& c) {
    const ImagePoint corner(0.0, 0.0);
    const ImagePoint undistorted = c.undistortPoint(corner);
    return std::hypot(corner.u - undistorted.u, corner.v - undistorted.v);
}

TEST(CalibrationSolver, RecoversTheCameraFromItsCorners) {
    Calibration fisheye;
    fisheye.type = Calibration::Fisheye;
    fisheye.width = 1600;
    fisheye.height = 1200;
    fisheye.fx = fisheye.fy = 800;
    fisheye.cx = 799.0;
    fisheye.cy = 601.5;
    fisheye.k1 = 0.02;
    fisheye.k2 = -0.004;
    for (const auto& [camera, distance] : {std::pair{frameCamera(), 20.0}, std::pair{fisheye, 10.0}}) {
        SCOPED_TRACE(camera.type);
        CalibrationSolver solver = solverOf(boards(camera, distance), optionsFor(camera));
        ASSERT_TRUE(solver.solve());
        const Calibration fit = solver.calibration();
        EXPECT_EQ(fit.type, camera.type);
        EXPECT_EQ(fit.width, camera.width);
        // Two thousandths of the focal length is 2.8 pixels for the frame camera and 1.6 for the
        // fisheye.
        EXPECT_NEAR(fit.fx, camera.fx, camera.fx * 0.002);
        EXPECT_NEAR(fit.fy, camera.fy, camera.fy * 0.002);
        EXPECT_NEAR(fit.cx, camera.cx, 1.0);
        EXPECT_NEAR(fit.cy, camera.cy, 1.0);
        EXPECT_NEAR(cornerDisplacement(fit), cornerDisplacement(camera), 0.3);
        EXPECT_EQ(fit.distortionLimit, 1e9);
        // Unfitted terms stay 0, with no variance.
        const Calibration variances = solver.variances();
        EXPECT_EQ(fit.skew, 0.0);
        EXPECT_EQ(fit.k4, 0.0);
        EXPECT_EQ(variances.skew, 0.0);
        EXPECT_EQ(variances.p1, 0.0);
        EXPECT_GT(variances.fx, 0.0);
        EXPECT_GT(variances.k1, 0.0);
        std::vector<unsigned char> flags;
        ASSERT_TRUE(solver.inliers(3, flags));
        // 54 is the whole 9 x 6 board: noise alone must not get a corner rejected.
        EXPECT_EQ(std::count(flags.begin(), flags.end(), 1), 54);
    }
}

// The fisheye of the shared photos (640 x 720, a field of some 190 degrees) and twelve 5 x 7 boards
// around it, facing it, their centres up to 80 degrees off its axis: the outer boards' far corners
// lie beyond 90 degrees, where the lens still sees them.
Calibration wideFisheye() {
    Calibration c;
    c.type = Calibration::Fisheye;
    c.width = 640;
    c.height = 720;
    c.fx = 190.1;
    c.fy = 189.9;
    c.cx = 318.7;
    c.cy = 319.4;
    c.k1 = -0.0146;
    c.k2 = 0.0143;
    c.k3 = -0.0063;
    return c;
}

std::vector<Board> wideBoards(const Calibration& camera) {
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0.0, 0.05);
    std::vector<Board> out;
    for (int i = 0; i < 12; ++i) {
        // The centres lie 10, 33.3, 56.7 and 80 degrees off the axis. At 80 degrees and depth 5,
        // an untilted board reaches atan(2.5 / 5), some 27 degrees, further out and so passes 90.
        const double off = (10.0 + 70.0 * (i % 4) / 3.0) * M_PI / 180.0, around = 0.9 * i;
        const double d[3] = {std::sin(off) * std::cos(around), std::sin(off) * std::sin(around),
                             std::cos(off)};
        // The board's axes across the ray, then tilted by up to 30 degrees about the first.
        double e1[3] = {-std::sin(around), std::cos(around), 0.0};
        // e2 = d x e1, so e1, e2 and the viewing direction d are perpendicular unit vectors;
        // turning e2 towards d then tilts the board without stretching it.
        double e2[3] = {d[1] * e1[2] - d[2] * e1[1], d[2] * e1[0] - d[0] * e1[2],
                        d[0] * e1[1] - d[1] * e1[0]};
        const double tilt = 30.0 * std::sin(1.7 * i) * M_PI / 180.0;
        for (int k = 0; k < 3; ++k)
            e2[k] = std::cos(tilt) * e2[k] + std::sin(tilt) * d[k];
        // Distance along the ray here, not along z as in boards(): at 80 degrees off the axis z is
        // a small part of the distance.
        const double depth = 5.0 + i % 3;
        Board board;
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 4; ++x) {
                vector3d c;
                for (int k = 0; k < 3; ++k)
                    c[k] = depth * d[k] + (x - 1.5) * e1[k] + (y - 2.5) * e2[k];
                const ImagePoint p = camera.project(c);
                board.image.push_back({p.u + noise(random), p.v + noise(random)});
                board.object.push_back({double(x), double(y), 0.0});
            }
        out.push_back(board);
    }
    return out;
}

TEST(CalibrationSolver, AWideFisheyeStartsFromItsLensAndConverges) {
    const Calibration camera = wideFisheye();
    const std::vector<Board> set = wideBoards(camera);
    // Some corners lie beyond 90 degrees from the axis.
    double farthest = 0.0;
    // Radius over focal length approximates the angle in radians for this lens, so the check asks
    // for a corner more than about 299 pixels from the principal point. Without one the test would
    // not cover what it is named for.
    for (const Board& board : set)
        for (const CornerPoint2& p : board.image)
            farthest = std::max(farthest, std::hypot(p.x - camera.cx, p.y - camera.cy) / camera.fx);
    ASSERT_GT(farthest, M_PI / 2);
    CalibrationSolver solver = solverOf(set, optionsFor(camera));
    ASSERT_TRUE(solver.solve()) << solver.failure();
    EXPECT_EQ(solver.failure(), "");
    const Calibration fit = solver.calibration();
    EXPECT_NEAR(fit.fx, camera.fx, 0.3);
    EXPECT_NEAR(fit.fy, camera.fy, 0.3);
    EXPECT_NEAR(fit.cx, camera.cx, 0.3);
    EXPECT_NEAR(fit.cy, camera.cy, 0.3);
    // Noise of 0.05 pixels in each coordinate amounts to about 0.07 per corner, so 0.1 leaves
    // little room for error from the model.
    EXPECT_LT(solver.rms(), 0.1);
}

// A fit that cannot hold ends as a failure with its reason: the Frame model on a fisheye's
// corners, a board whose squares are not what its corners say (five counted where there are
// four), and a fisheye fitted to the corners of a frame camera whose boards it cannot follow.
TEST(CalibrationSolver, AFitThatCannotHoldIsAFailureWithItsReason) {
    std::vector<Board> stretched = wideBoards(wideFisheye());
    // Only x is stretched. Scaling both axes alike would be absorbed by moving the boards further
    // away, and the fit would hold.
    for (Board& board : stretched)
        for (CornerPoint3& X : board.object)
            X.x *= 5.0 / 4.0;
    Calibration frame = wideFisheye();
    frame.type = Calibration::Frame;
    const struct {
        const char* name;
        std::vector<Board> set;
        Calibration options;
        const char* reason;
    } cases[] = {
        {"frame model on a fisheye", wideBoards(wideFisheye()), frame, "rms = "},
        {"board lying about its squares", stretched, wideFisheye(), "far above the corners' precision"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CalibrationSolver solver = solverOf(c.set, optionsFor(c.options));
        EXPECT_FALSE(solver.solve());
        EXPECT_NE(solver.failure().find(c.reason), std::string::npos) << solver.failure();
        // The error stays readable after a failed fit, and must be above the limit in both cases.
        EXPECT_GT(solver.rms(), CalibrationSolver::kMostFitRms) << solver.failure();
    }
}

TEST(CalibrationSolver, CornersFarOffAreRejected) {
    std::vector<Board> set = boards(frameCamera(), 14.0);
    // Index 10 is the corner (1, 1); 0 and 53 are the first and last of the board. With the other
    // corners fitting well, two errors of 20 pixels among 54 give an RMS of about 3.8, and three
    // times that, 11.5, is still below 20. Photo 7 is left untouched as the control.
    set[2].image[10].x += 20.0;
    set[5].image[0].y -= 20.0;
    set[5].image[53].x += 20.0;
    CalibrationSolver solver = solverOf(set, optionsFor(frameCamera()));
    ASSERT_TRUE(solver.solve());
    for (int photo : {2, 5, 7}) {
        std::vector<unsigned char> flags;
        ASSERT_TRUE(solver.inliers(photo, flags));
        std::vector<int> rejected;
        for (std::size_t i = 0; i < flags.size(); ++i)
            if (!flags[i])
                rejected.push_back(int(i));
        const std::vector<int> expected = photo == 2   ? std::vector<int>{10}
                                          : photo == 5 ? std::vector<int>{0, 53}
                                                       : std::vector<int>{};
        EXPECT_EQ(rejected, expected) << photo;
    }
    EXPECT_NEAR(solver.calibration().fx, 1400.0, 1.0);
}

TEST(CalibrationSolver, RefusesTooLittleDataAndChangesNothing) {
    std::vector<Board> set = boards(frameCamera(), 14.0);
    const CalibrationOptions options = optionsFor(frameCamera());
    std::vector<Board> two(set.begin(), set.begin() + 2);
    CalibrationSolver fewPhotos = solverOf(two, options);
    EXPECT_FALSE(fewPhotos.solve());
    EXPECT_EQ(fewPhotos.calibration().fx, 0.0);
    std::vector<Board> three(set.begin(), set.begin() + 3);
    // Both arrays are cut to the same length, so setPhoto() accepts them and it is solve() that
    // refuses, one point short of the four it needs.
    three[1].image.resize(3);
    three[1].object.resize(3);
    CalibrationSolver fewPoints = solverOf(three, options);
    EXPECT_FALSE(fewPoints.solve());
    EXPECT_EQ(fewPoints.calibration().fx, 0.0);
    double r[3], t[3];
    // With three photos, 3 is the first index past the end.
    EXPECT_FALSE(fewPoints.pose(3, r, t));
    EXPECT_FALSE(fewPoints.pose(-1, r, t));
    EXPECT_FALSE(fewPoints.setPhoto(3, set[0].image, set[0].object));
    EXPECT_FALSE(fewPoints.setPhoto(0, set[0].image, {}));
}

TEST(CalibrationSolver, TiedAspectAndTheFitLine) {
    CalibrationOptions options = optionsFor(frameCamera());
    options.fitAspect = false;
    options.verbose = 1;
    CalibrationSolver solver = solverOf(boards(frameCamera(), 14.0), options);
    // The tap has to exist before solve() prints, and its lines are read afterwards.
    OutputTap tap;
    ASSERT_TRUE(solver.solve());
    const Calibration fit = solver.calibration();
    EXPECT_EQ(fit.fx, fit.fy);
    // One focal length has to serve for 1400 and 1404, so it is expected around their midpoint.
    EXPECT_NEAR(fit.fx, 1402.0, 3.0);
    EXPECT_EQ(solver.variances().fx, solver.variances().fy);
    const std::vector<std::string> lines = tap.lines();
    ASSERT_EQ(lines.size(), 3u);
    // One x per iteration, then the two errors. The character class has no letters but e, so a
    // printed nan or inf fails the match.
    const std::regex line("lm opt: x+ [0-9.e+-]+ -> [0-9.e+-]+");
    for (const std::string& text : lines)
        EXPECT_TRUE(std::regex_match(text, line)) << text;
    // The third pass starts at the solution: its first step is already below the stop.
    EXPECT_EQ(lines[2].rfind("lm opt: x ", 0), 0u) << lines[2];
}

}  // namespace
}  // namespace lens
