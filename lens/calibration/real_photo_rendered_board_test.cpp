// Rendered chessboard photos at a photo's size, of a frame and of a fisheye camera: the detection
// and the fit together give the camera back. About a minute and a half under the sanitizers, so
// it runs in the Release pass with the real-photo tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "lens/calibration/calibration_solver.h"
#include "lens/calibration/chessboard_corners.h"
#include "lens/calibration/rendered_board_test_util.h"
#include "numerics/rotation.h"
namespace lens {
namespace {

// Twelve photos of one camera at 1600 x 1200, the board tilted up to 40 degrees: every inner corner
// found once on the lattice, and the fit of their corners gives the camera back.
TEST(RealPhotoSizedRenderedBoards, TwelveTiltedPhotosCalibrateTheirCamera) {
    Calibration frame;
    frame.width = 1600;
    frame.height = 1200;
    frame.fx = 1400;
    frame.fy = 1404;
    frame.cx = 803.2;
    frame.cy = 597.6;
    frame.k1 = -0.12;
    frame.k2 = 0.03;
    Calibration fisheye = frame;
    fisheye.type = Calibration::Fisheye;
    fisheye.fx = fisheye.fy = 800;
    fisheye.k1 = 0.02;
    fisheye.k2 = -0.004;
    for (const auto& [camera, depth] : {std::pair{frame, 13.0}, std::pair{fisheye, 7.5}}) {
        SCOPED_TRACE(camera.type);
        std::vector<std::vector<CornerPoint2>> images;
        std::vector<std::vector<CornerPoint3>> grids;
        std::vector<double> errors;
        for (int i = 0; i < 12; ++i) {
            const double deg = M_PI / 180.0;
            // Tilted by up to 40 degrees about an axis in the board's plane that turns from photo to photo.
            const double tilt = 40 * deg * std::abs(std::sin(0.8 * i + 0.4)), axis = 1.1 * i;
            const double tiltX = tilt * std::cos(axis), tiltY = tilt * std::sin(axis);
            const RenderedBoard photo = renderBoards(
                camera, {boardPoseAt(camera, 800 + 100 * std::sin(1.7 * i), 600 + 80 * std::cos(2.3 * i),
                                     depth + i % 3, tiltX, tiltY, 0.3 * std::sin(2.1 * i))});
            std::vector<CornerPoint2> image;
            std::vector<CornerPoint3> grid;
            detectChessboardCorners(photo.pixels.data(), photo.width, photo.width, photo.height, 10, image,
                                    grid);
            const Match m = match(image, photo.corners, 54);
            EXPECT_TRUE(m.eachOnce) << "photo " << i << ": " << image.size() << " corners";
            EXPECT_EQ(m.elsewhere, 0) << "photo " << i;
            errors.insert(errors.end(), m.errors.begin(), m.errors.end());
            // Lattice neighbours differ by one in each grid coordinate.
            std::map<std::pair<int, int>, int> taken;
            for (const CornerPoint3& g : grid)
                ++taken[{int(g.x), int(g.y)}];
            EXPECT_EQ(taken.size(), image.size()) << "photo " << i;
            for (const auto& [cell, count] : taken) {
                int neighbours = 0;
                for (int dx : {-1, 1})
                    for (int dy : {-1, 1})
                        neighbours += int(taken.count({cell.first + dx, cell.second + dy}));
                EXPECT_GE(neighbours, 1);
            }
            images.push_back(image);
            grids.push_back(grid);
        }
        ASSERT_FALSE(errors.empty());
        EXPECT_LT(median(errors), 0.05);
        CalibrationOptions options;
        options.width = int32_t(camera.width);
        options.height = int32_t(camera.height);
        options.type = camera.type;
        CalibrationSolver solver(int(images.size()), options);
        for (std::size_t i = 0; i < images.size(); ++i)
            ASSERT_TRUE(solver.setPhoto(int(i), images[i], grids[i]));
        ASSERT_TRUE(solver.solve());
        const Calibration fit = solver.calibration();
        // RMS reprojection error over every corner.
        double squares = 0.0;
        std::size_t count = 0;
        for (std::size_t i = 0; i < images.size(); ++i) {
            double w[3], t[3];
            ASSERT_TRUE(solver.pose(int(i), w, t));
            matrix3<double> R;
            angleAxisToRotation(w, R, nullptr);
            for (std::size_t k = 0; k < images[i].size(); ++k) {
                vector3d c;
                for (int r = 0; r < 3; ++r)
                    c[r] = R(r, 0) * grids[i][k].x + R(r, 1) * grids[i][k].y + t[r];
                const ImagePoint p = fit.project(c);
                squares += std::pow(p.u - images[i][k].x, 2) + std::pow(p.v - images[i][k].y, 2);
                ++count;
            }
        }
        const double rms = std::sqrt(squares / double(count));
        // The distortion's displacement where the boards reach farthest from the centre: the lattice
        // starts at the centre, so a board never reaches the image corner, where k3 is extrapolated
        // (printed too).
        ImagePoint farthest(camera.cx, camera.cy);
        for (const std::vector<CornerPoint2>& image : images)
            for (const CornerPoint2& p : image)
                if (std::hypot(p.x - camera.cx, p.y - camera.cy) >
                    std::hypot(farthest.u - camera.cx, farthest.v - camera.cy))
                    farthest = ImagePoint(p.x, p.y);
        const auto shift = [](const Calibration& c, const ImagePoint& at) {
            const ImagePoint undistorted = c.undistortPoint(at);
            return std::hypot(undistorted.u - at.u, undistorted.v - at.v);
        };
        const double fittedShift = shift(fit, farthest), trueShift = shift(camera, farthest);
        const ImagePoint corner(0.0, 0.0);
        std::cout << "type " << camera.type << ": median corner error " << median(errors) << " px, fx "
                  << fit.fx << " fy " << fit.fy << " cx " << fit.cx << " cy " << fit.cy << " k1 " << fit.k1
                  << " k2 " << fit.k2 << " k3 " << fit.k3 << ", shift at (" << farthest.u << ", "
                  << farthest.v << ") " << fittedShift << " (true " << trueShift << "), at the image corner "
                  << shift(fit, corner) << " (true " << shift(camera, corner) << "), RMS " << rms << " px"
                  << std::endl;
        EXPECT_NEAR(fit.fx, camera.fx, camera.fx * 0.002);
        EXPECT_NEAR(fit.fy, camera.fy, camera.fy * 0.002);
        EXPECT_NEAR(fit.cx, camera.cx, 1.0);
        EXPECT_NEAR(fit.cy, camera.cy, 1.0);
        EXPECT_NEAR(fittedShift, trueShift, 0.3);
        EXPECT_LT(rms, 0.1);
    }
}

// A VGA board pasted unchanged into grey canvases of 4000 x 3000, 3000 x 4000 and 6000 x 4000 (a
// small board far off in a large photo): its squares are as small beside the canvas as 16 px in a
// 1000 px photo, and the detection at the canvas width's scale blurs them away. Every inner corner
// is found once, where it is in the VGA photo. Before, the scale followed the canvas's width and
// the board was missed, except turned upright.
TEST(RealPhotoSizedRenderedBoards, ASmallBoardPastedIntoALargeCanvasIsFound) {
    const Calibration camera = vgaCamera();
    const RenderedBoard board = renderBoards(camera, {boardPoseAt(camera, 320, 240, 24, 0.3, -0.4, 0.3)});
    const struct { int width, height; } canvases[] = {{4000, 3000}, {3000, 4000}, {6000, 4000}};
    for (const auto& canvas : canvases) {
        SCOPED_TRACE(std::to_string(canvas.width) + " x " + std::to_string(canvas.height));
        const int x0 = canvas.width / 3, y0 = canvas.height / 3;
        std::vector<unsigned char> pixels(std::size_t(canvas.width) * canvas.height, 128);
        for (int y = 0; y < board.height; ++y)
            std::copy(board.pixels.begin() + std::ptrdiff_t(y) * board.width,
                      board.pixels.begin() + std::ptrdiff_t(y + 1) * board.width,
                      pixels.begin() + std::ptrdiff_t(y + y0) * canvas.width + x0);
        std::vector<CornerPoint2> truth;
        for (const CornerPoint2& p : board.corners)
            truth.push_back({p.x + x0, p.y + y0});
        std::vector<CornerPoint2> image;
        std::vector<CornerPoint3> grid;
        std::string noBoard;
        detectChessboardCorners(pixels.data(), canvas.width, canvas.width, canvas.height, 10, image, grid,
                                nullptr, &noBoard);
        const Match m = match(image, truth, 54);
        EXPECT_TRUE(m.eachOnce) << image.size() << " corners; " << noBoard;
        EXPECT_EQ(m.elsewhere, 0);
        ASSERT_EQ(m.errors.size(), 54u);
        EXPECT_LT(*std::max_element(m.errors.begin(), m.errors.end()), 0.3);
        std::cout << "median corner error " << median(m.errors) << " px" << std::endl;
    }
}

}  // namespace
}  // namespace lens
