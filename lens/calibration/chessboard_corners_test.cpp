#include "lens/calibration/chessboard_corners.h"

#include "lens/calibration/calibration_solver.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <random>
#include <regex>

#include "foundation/output_tap.h"
#include "numerics/kernels/convolution.h"
#include "numerics/kernels/gaussian_kernel.h"
#include "numerics/rotation.h"

namespace lens {
namespace {

// A board of 10 x 7 squares of side 1 (inner corners at 1..9 x 1..6) with a white margin of one
// square, at a pose: a board point X is at R X + t in the camera.
struct BoardPose {
    double rotation[3];
    double translation[3];
};

struct Rendered {
    std::vector<unsigned char> pixels;
    int width = 0, height = 0;
    // The true image positions of the inner corners of every board, board by board.
    std::vector<CornerPoint2> corners;
};

// Renders the boards through the camera with 4 x 4 samples per pixel, then blurs (sigma 0.8 px)
// and adds noise (sigma 2 grey levels, fixed seed).
Rendered render(const Calibration& camera, const std::vector<BoardPose>& boards) {
    Rendered out;
    out.width = int(camera.width);
    out.height = int(camera.height);
    std::vector<matrix3<double>> rotations(boards.size());
    for (std::size_t b = 0; b < boards.size(); ++b)
        angleAxisToRotation(boards[b].rotation, rotations[b], nullptr);
    std::vector<float> image(std::size_t(out.width) * out.height);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            float sum = 0.0f;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx) {
                    const vector3d ray = camera.unproject(x - 0.375 + 0.25 * sx, y - 0.375 + 0.25 * sy);
                    float value = 128.0f;
                    for (std::size_t b = 0; b < boards.size(); ++b) {
                        const matrix3<double>& R = rotations[b];
                        const double* t = boards[b].translation;
                        // Board coordinates q = Rᵀ(λ ray - t) with q.z = 0.
                        double rt[3], rr[3];
                        for (int k = 0; k < 3; ++k) {
                            rt[k] = R(0, k) * t[0] + R(1, k) * t[1] + R(2, k) * t[2];
                            rr[k] = R(0, k) * ray.x + R(1, k) * ray.y + R(2, k) * ray.z;
                        }
                        const double lambda = rt[2] / rr[2];
                        if (!(lambda > 0))
                            continue;
                        const double bx = lambda * rr[0] - rt[0], by = lambda * rr[1] - rt[1];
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
    for (std::size_t b = 0; b < boards.size(); ++b)
        for (int gy = 1; gy <= 6; ++gy)
            for (int gx = 1; gx <= 9; ++gx) {
                vector3d c;
                for (int r = 0; r < 3; ++r)
                    c[r] = rotations[b](r, 0) * gx + rotations[b](r, 1) * gy + boards[b].translation[r];
                const ImagePoint p = camera.project(c);
                out.corners.push_back({p.u, p.v});
            }
    return out;
}

Calibration camera640() {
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

// A board whose centre (5, 3.5) lies on the camera's axis ray through (u, v) at `depth`.
BoardPose poseAt(const Calibration& camera, double u, double v, double depth, double rx, double ry,
                 double rz) {
    BoardPose pose{{rx, ry, rz}, {0, 0, 0}};
    matrix3<double> R;
    angleAxisToRotation(pose.rotation, R, nullptr);
    const vector3d ray = camera.unproject(u, v);
    for (int r = 0; r < 3; ++r)
        pose.translation[r] = depth * ray[r] / ray.z - (R(r, 0) * 5.0 + R(r, 1) * 3.5);
    return pose;
}

TEST(ChessboardCorners, ScalesFollowTheImageWidth) {
    const struct {
        int width;
        float sigma;
        int halfWindow;
        float refineSigma;
    } cases[] = {{999, 5.0f, 2, 2.5f}, {1000, 5.0f, 5, 2.5f}, {2000, 10.0f, 5, 5.0f}};
    for (const auto& c : cases) {
        const ChessboardScales s = chessboardScales(c.width);
        EXPECT_FLOAT_EQ(s.sigma, c.sigma) << c.width;
        EXPECT_EQ(s.halfWindow, c.halfWindow) << c.width;
        EXPECT_FLOAT_EQ(s.refineSigma, c.refineSigma) << c.width;
    }
}

TEST(ChessboardCorners, CandidatesAreLocalMaximaFivePixelsApart) {
    const int width = 60, height = 50;
    const struct {
        int secondX, secondY;
        std::size_t count;
    } cases[] = {{25, 23, 1}, {25, 24, 2}};  // sqrt(20) and exactly 5 pixels from (21, 21)
    for (const auto& c : cases) {
        std::vector<float> response(width * height, 0.0f);
        response[21 * width + 21] = 10.0f;
        // Stronger, but found later in scan order.
        response[c.secondY * width + c.secondX] = 20.0f;
        // Exactly a tenth of the largest passes; a plateau of equal neighbours does not reject.
        const float tenth = 0.1f * 20.0f;
        response[30 * width + 41] = tenth;
        response[30 * width + 42] = tenth;
        // Just below a tenth.
        response[12 * width + 45] = std::nextafter(tenth, 0.0f);
        const std::vector<CornerCandidate> found = selectCornerCandidates(response.data(), width, height, 10);
        std::vector<std::pair<double, double>> places;
        for (const CornerCandidate& candidate : found)
            places.emplace_back(candidate.x, candidate.y);
        std::vector<std::pair<double, double>> expected{{21, 21}};
        if (c.count == 2)
            expected.emplace_back(c.secondX, c.secondY);
        expected.emplace_back(41, 30);
        EXPECT_EQ(places, expected) << c.secondY;
    }
}

TEST(ChessboardCorners, AUniformImageHasNoCornersAndStillReportsItsStages) {
    std::vector<unsigned char> grey(200 * 150, 90);
    std::vector<CornerPoint2> image{{1.0, 2.0}};
    std::vector<CornerPoint3> grid{{3.0, 4.0, 0.0}};
    OutputTap tap;
    EXPECT_TRUE(detectChessboardCorners(grey.data(), 200, 200, 150, 10, image, grid));
    EXPECT_EQ(image.size(), 1u);
    EXPECT_EQ(grid.size(), 1u);
    const std::vector<std::string> lines = tap.lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string number = "[0-9.e+-]+";
    EXPECT_TRUE(
        std::regex_match(lines[0], std::regex("corners hessian: " + number + " non-maxima: " + number +
                                              " correspondencies: " + number + " refine: " + number)))
        << lines[0];
}

// Each detected corner matched to the nearest true inner corner: the distances of those within
// 2 pixels of one, whether every inner corner of the first board was found exactly once and no
// other board's, and how many detections lie near no inner corner.
struct Match {
    std::vector<double> errors;
    bool eachOnce = true;
    int elsewhere = 0;
};

Match match(const std::vector<CornerPoint2>& found, const std::vector<CornerPoint2>& truth,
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

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

TEST(ChessboardCorners, FindsEveryInnerCornerOfARenderedBoardOnceOnALattice) {
    const Calibration camera = camera640();
    const std::vector<BoardPose> poses = {poseAt(camera, 320, 240, 16, 0.3, -0.5, 0.4),
                                          poseAt(camera, 300, 250, 14, -0.6, 0.2, -1.2)};
    for (const BoardPose& pose : poses) {
        const Rendered board = render(camera, {pose});
        std::vector<CornerPoint2> image;
        std::vector<CornerPoint3> grid;
        ASSERT_TRUE(detectChessboardCorners(board.pixels.data(), board.width, board.width, board.height, 10,
                                            image, grid));
        const Match m = match(image, board.corners, 54);
        EXPECT_TRUE(m.eachOnce);
        ASSERT_EQ(m.errors.size(), 54u);
        EXPECT_LT(median(m.errors), 0.05);
        EXPECT_LT(*std::max_element(m.errors.begin(), m.errors.end()), 0.3);
        EXPECT_EQ(m.elsewhere, 0);
        std::cout << "inner corners " << m.errors.size() << ", on the edge " << m.elsewhere
                  << ", median error " << median(m.errors) << " px" << std::endl;
        // Lattice neighbours: every corner has one at (±1, ±1), and no grid position is taken twice.
        std::map<std::pair<int, int>, int> taken;
        for (const CornerPoint3& g : grid)
            ++taken[{int(g.x), int(g.y)}];
        EXPECT_EQ(taken.size(), image.size());
        EXPECT_EQ(taken.count({0, 0}), 1u);
        for (const auto& [cell, count] : taken) {
            int neighbours = 0;
            for (int dx : {-1, 1})
                for (int dy : {-1, 1})
                    neighbours += int(taken.count({cell.first + dx, cell.second + dy}));
            EXPECT_GE(neighbours, 1);
        }
    }
}

TEST(ChessboardCorners, ASecondBoardFarOffStaysUnassigned) {
    const Calibration camera = camera640();
    const Rendered boards = render(
        camera, {poseAt(camera, 300, 230, 22, 0.2, 0.1, 0.1), poseAt(camera, 560, 80, 60, 0.0, 0.3, 0.7)});
    std::vector<CornerPoint2> image;
    std::vector<CornerPoint3> grid;
    detectChessboardCorners(boards.pixels.data(), boards.width, boards.width, boards.height, 10, image, grid);
    const Match m = match(image, boards.corners, 54);
    EXPECT_TRUE(m.eachOnce);
    EXPECT_EQ(image.size(), 54u);
}

TEST(ChessboardCorners, RefinementIsTheSameAtAnyThreadCountAndStaysInsideTheImage) {
    const Calibration camera = camera640();
    // The board reaches the image edge: with border 0 the corners there keep their positions
    // rather than read outside (the address sanitizer watches the reads).
    const Rendered board = render(camera, {poseAt(camera, 330, 250, 9, 0.1, -0.2, 0.05)});
    std::vector<std::vector<CornerPoint2>> results;
    for (int threads : {1, 8}) {
        omp_set_num_threads(threads);
        std::vector<CornerPoint2> image;
        std::vector<CornerPoint3> grid;
        detectChessboardCorners(board.pixels.data(), board.width, board.width, board.height, 0, image, grid);
        results.push_back(image);
    }
    omp_set_num_threads(omp_get_num_procs());
    ASSERT_FALSE(results[0].empty());
    ASSERT_EQ(results[0].size(), results[1].size());
    for (std::size_t i = 0; i < results[0].size(); ++i) {
        EXPECT_EQ(results[0][i].x, results[1][i].x);
        EXPECT_EQ(results[0][i].y, results[1][i].y);
    }
}

// Detection and fit together: rendered boards of a known camera give the camera back.
TEST(ChessboardCorners, CornersOfRenderedBoardsCalibrateTheirCamera) {
    const Calibration camera = camera640();
    std::vector<Rendered> photos;
    for (int i = 0; i < 12; ++i) {
        // The board covers the image centre, where the lattice starts, tilted up to 40 degrees.
        const double u = 320 + 50 * std::sin(1.7 * i), v = 240 + 40 * std::cos(2.3 * i);
        const double tilt = 0.7 * std::sin(0.8 * i + 0.4);
        photos.push_back(render(camera, {poseAt(camera, u, v, 9.5 + i % 3, tilt,
                                                0.7 * std::cos(1.1 * i) * 0.8, 0.3 * std::sin(2.1 * i))}));
    }
    // As the calibrate command does, photos without four corners are left out (a seed whose
    // neighbours are foreshortened beyond the lattice test by the strongest tilts gives none).
    std::vector<std::vector<CornerPoint2>> images;
    std::vector<std::vector<CornerPoint3>> grids;
    for (const Rendered& photo : photos) {
        std::vector<CornerPoint2> image;
        std::vector<CornerPoint3> grid;
        detectChessboardCorners(photo.pixels.data(), 640, 640, 480, 10, image, grid);
        if (image.size() >= 4) {
            // Only inner corners; the steepest views lose a few to the lattice's length test.
            EXPECT_EQ(match(image, photo.corners, 54).elsewhere, 0);
            EXPECT_GE(image.size(), 48u);
            images.push_back(image);
            grids.push_back(grid);
        }
    }
    ASSERT_GE(images.size(), 10u);
    CalibrationOptions options;
    options.width = 640;
    options.height = 480;
    CalibrationSolver solver(int(images.size()), options);
    for (std::size_t i = 0; i < images.size(); ++i)
        ASSERT_TRUE(solver.setPhoto(int(i), images[i], grids[i]));
    ASSERT_TRUE(solver.solve());
    const Calibration fit = solver.calibration();
    std::cout << "fx " << fit.fx << " fy " << fit.fy << " cx " << fit.cx << " cy " << fit.cy << " k1 "
              << fit.k1 << " k2 " << fit.k2 << " k3 " << fit.k3 << std::endl;
    EXPECT_NEAR(fit.fx, camera.fx, camera.fx * 0.002);
    EXPECT_NEAR(fit.fy, camera.fy, camera.fy * 0.002);
    EXPECT_NEAR(fit.cx, camera.cx, 1.0);
    EXPECT_NEAR(fit.cy, camera.cy, 1.0);
    const ImagePoint corner(0.0, 0.0);
    // The distortion's displacement at the image corner, as far out as the boards reach.
    const ImagePoint fitted = fit.undistortPoint(corner), truth = camera.undistortPoint(corner);
    EXPECT_NEAR(std::hypot(fitted.u, fitted.v), std::hypot(truth.u, truth.v), 0.3);
}

}  // namespace
}  // namespace lens
