// The thirteen chessboard photos of OpenCV's examples (640 x 480 grey, 9 x 6 inner corners), with
// the calibration OpenCV computed from them beside them (aspect fixed, radial and tangential).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "document/image_operations/image_loading.h"
#include "lens/calibration/calibration_solver.h"
#include "lens/calibration/chessboard_corners.h"
#include "numerics/rotation.h"

namespace lens {
namespace {

const char* const kFolder = "/usr/share/doc/opencv-doc/examples/data";

// OpenCV's left_intrinsics.yml.
constexpr double kFx = 535.91573396163199, kCx = 342.28315473308373, kCy = 235.57082909788173;
constexpr double kK1 = -0.26637260909660682, kK2 = -0.038588898922304653, kP1 = 1.7831947042852964e-03,
                 kP2 = -2.8122100441115472e-04, kK3 = 0.23839153080878486;

// The displacement OpenCV's model gives the image corner (0, 0): its undistorted position found
// by fixed-point steps on the normalised coordinates.
double openCvCornerDisplacement() {
    const double xd = (0.0 - kCx) / kFx, yd = (0.0 - kCy) / kFx;
    double x = xd, y = yd;
    for (int i = 0; i < 200; ++i) {
        const double r2 = x * x + y * y;
        const double radial = 1 + kK1 * r2 + kK2 * r2 * r2 + kK3 * r2 * r2 * r2;
        const double dx = 2 * kP1 * x * y + kP2 * (r2 + 2 * x * x),
                     dy = kP1 * (r2 + 2 * y * y) + 2 * kP2 * x * y;
        x = (xd - dx) / radial;
        y = (yd - dy) / radial;
    }
    return std::hypot((x - xd) * kFx, (y - yd) * kFx);
}

TEST(RealPhotoChessboard, OpenCvExamplePhotosCalibrateLikeOpenCv) {
    std::vector<std::string> paths;
    for (int i = 1; i <= 14; ++i) {
        if (i == 10)
            continue;
        char name[32];
        std::snprintf(name, sizeof name, "/left%02d.jpg", i);
        paths.push_back(kFolder + std::string(name));
    }
    if (!std::filesystem::exists(paths.front()))
        GTEST_SKIP() << "no chessboard photos in " << kFolder << " (opencv-doc)";
    std::vector<std::vector<CornerPoint2>> images;
    std::vector<std::vector<CornerPoint3>> grids;
    for (const std::string& path : paths) {
        const std::unique_ptr<image<unsigned char>> grey =
            loadImageFromPath(path, ChannelLayout::fromPreset(ChannelLayout::Intensity), 0);
        ASSERT_NE(grey, nullptr) << path;
        std::vector<CornerPoint2> image;
        std::vector<CornerPoint3> grid;
        detectChessboardCorners(grey->data, std::ptrdiff_t(grey->stride), int(grey->width), int(grey->height),
                                10, image, grid);
        std::cout << path << ": " << image.size() << " corners" << std::endl;
        // The lattice starts at the corner nearest the image centre: left06's board lies beside
        // it, so that photo gives the one seed corner and is left out, as the calibrate command leaves
        // out a photo with fewer than four.
        if (image.size() < 4)
            continue;
        // left02's board is steep enough that the lattice stops one column short.
        EXPECT_EQ(image.size(), path.find("left02") != std::string::npos ? 48u : 54u) << path;
        images.push_back(image);
        grids.push_back(grid);
    }
    EXPECT_EQ(images.size(), 12u);
    CalibrationOptions options;
    options.width = 640;
    options.height = 480;
    options.fitAspect = false;
    CalibrationSolver solver(int(images.size()), options);
    for (std::size_t i = 0; i < images.size(); ++i)
        ASSERT_TRUE(solver.setPhoto(int(i), images[i], grids[i]));
    ASSERT_TRUE(solver.solve());
    const Calibration fit = solver.calibration();

    // The reprojection error over the corners the fit kept.
    double squared = 0.0;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < images.size(); ++i) {
        double rotation[3], translation[3];
        std::vector<unsigned char> flags;
        ASSERT_TRUE(solver.pose(int(i), rotation, translation) && solver.inliers(int(i), flags));
        matrix3<double> R;
        angleAxisToRotation(rotation, R, nullptr);
        for (std::size_t k = 0; k < flags.size(); ++k) {
            if (!flags[k])
                continue;
            const CornerPoint3& X = grids[i][k];
            vector3d c;
            for (int r = 0; r < 3; ++r)
                c[r] = R(r, 0) * X.x + R(r, 1) * X.y + R(r, 2) * X.z + translation[r];
            const ImagePoint p = fit.project(c);
            squared += std::pow(p.u - images[i][k].x, 2) + std::pow(p.v - images[i][k].y, 2);
            ++kept;
        }
    }
    const double rms = std::sqrt(squared / double(kept));
    const ImagePoint undistorted = fit.undistortPoint(ImagePoint(0.0, 0.0));
    const double displacement = std::hypot(undistorted.u, undistorted.v);
    std::cout << "            lens        OpenCV\n"
              << "fx = fy   " << fit.fx << "     " << kFx << "\n"
              << "cx        " << fit.cx << "     " << kCx << "\n"
              << "cy        " << fit.cy << "     " << kCy << "\n"
              << "corner    " << displacement << "     " << openCvCornerDisplacement() << " px displaced\n"
              << "RMS       " << rms << "     0.392591 px (" << kept << " corners kept)" << std::endl;
    EXPECT_NEAR(fit.fx, kFx, 0.01 * kFx);
    EXPECT_NEAR(fit.cx, kCx, 3.0);
    EXPECT_NEAR(fit.cy, kCy, 3.0);
    EXPECT_NEAR(displacement, openCvCornerDisplacement(), 1.0);
    EXPECT_LT(rms, 0.5);
}

}  // namespace
}  // namespace lens
