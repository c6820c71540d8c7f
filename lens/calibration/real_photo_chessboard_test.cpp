// The thirteen chessboard photos of OpenCV's examples (640 x 480 grey, 9 x 6 inner corners): the
// corners against OpenCV's, the calibration against the one OpenCV fits to its corners.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "document/image_operations/image_loading.h"
#include "foundation/startup/test_paths.h"
#include "lens/calibration/altered_photo_test_util.h"
#include "lens/calibration/calibration_solver.h"
#include "lens/calibration/chessboard_corners.h"
#include "lens/calibration/opencv_example_reference_test_util.h"
#include "numerics/rotation.h"

namespace lens {
namespace {

using namespace opencv_example;

// OpenCV's refined corners of each photo (testdata/opencv_left_corners.txt says how they were made).
std::map<int, std::vector<CornerPoint2>> openCvCorners() {
    std::map<int, std::vector<CornerPoint2>> corners;
    std::ifstream file(std::string(LUMAK_TESTDATA) + "/opencv_left_corners.txt");
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream in(line);
        int photo = 0;
        in >> photo;
        CornerPoint2 p;
        while (in >> p.x >> p.y)
            corners[photo].push_back(p);
    }
    return corners;
}

// Where OpenCV's refinement window reaches past a corner's own squares (the thin last row of a
// steep or curled board) it leaves the corner between the saddle and the parallel edge beyond:
// the saddles there, measured apart from both finders as the crossing of the two edges through
// the corner (each edge the sub-pixel peak of the derivative across it, sampled along it on both
// sides of the corner and fitted by a parabola; 0.11 px on average, at most 0.43 px, from OpenCV's
// 201 other corners of these photos). Photo number, index in OpenCV's order, saddle; in the
// comments how far OpenCV's corner lies from it.
struct MeasuredSaddle {
    int photo;
    std::size_t index;
    double x, y;
};
constexpr MeasuredSaddle kSaddlesOffOpenCvCorners[] = {
    {2, 0, 255.97, 357.24},   {2, 9, 291.59, 365.77},   {2, 18, 327.83, 374.17},   // 5.1, 3.5, 3.5 px
    {2, 27, 364.44, 382.33},  {2, 36, 401.24, 389.80},  {2, 45, 437.58, 396.83},   // 4.0, 1.6, 6.1
    {7, 44, 174.44, 346.12},                                                       // 1.2
    {9, 8, 504.84, 144.44},   {9, 26, 491.52, 213.86},  {9, 44, 476.88, 281.68},   // 0.9, 1.3, 1.5
    {13, 17, 439.40, 346.91}, {13, 26, 406.69, 354.56}, {13, 35, 374.47, 361.45},  // 1.0, 0.7, 1.0
    {13, 44, 342.61, 368.40}, {13, 53, 311.93, 374.39},                            // 2.4, 0.7
};
constexpr double kSaddleMeasure = 0.45;  // px, the spread of that measure

TEST(RealPhotoChessboard, OpenCvExamplePhotosCalibrateLikeOpenCv) {
    const std::map<int, std::vector<CornerPoint2>> reference = openCvCorners();
    ASSERT_EQ(reference.size(), 13u);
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
        // Every photo shows the whole board: each of OpenCV's 54 corners is found once, within a
        // tenth of a pixel, and those OpenCV leaves off their saddles on their saddles.
        const int photo = std::stoi(path.substr(path.size() - 6, 2));
        const std::vector<CornerPoint2>& theirs = reference.at(photo);
        ASSERT_EQ(image.size(), 54u) << path;
        std::vector<int> hits(theirs.size(), 0);
        double worst = 0.0;
        for (const CornerPoint2& p : image) {
            std::size_t best = 0;
            for (std::size_t k = 1; k < theirs.size(); ++k)
                if (std::hypot(theirs[k].x - p.x, theirs[k].y - p.y) <
                    std::hypot(theirs[best].x - p.x, theirs[best].y - p.y))
                    best = k;
            ++hits[best];
            const auto saddle =
                std::find_if(std::begin(kSaddlesOffOpenCvCorners), std::end(kSaddlesOffOpenCvCorners),
                             [&](const MeasuredSaddle& s) { return s.photo == photo && s.index == best; });
            if (saddle != std::end(kSaddlesOffOpenCvCorners))
                EXPECT_LT(std::hypot(saddle->x - p.x, saddle->y - p.y), kSaddleMeasure)
                    << path << " corner at (" << p.x << ", " << p.y << ")";
            else
                worst = std::max(worst, std::hypot(theirs[best].x - p.x, theirs[best].y - p.y));
        }
        EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), 54) << path;
        EXPECT_LT(worst, 0.1) << path;
        images.push_back(image);
        grids.push_back(grid);
    }
    EXPECT_EQ(images.size(), 13u);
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
    const ImagePoint undistorted = fit.undistortPoint(ImagePoint(kProbeX, kProbeY));
    const double displacement = std::hypot(undistorted.u - kProbeX, undistorted.v - kProbeY);
    std::cout << "            lens        OpenCV\n"
              << "fx = fy   " << fit.fx << "     " << kFx << "\n"
              << "cx        " << fit.cx << "     " << kCx << "\n"
              << "cy        " << fit.cy << "     " << kCy << "\n"
              << "(100, 80) " << displacement << "     " << probeDisplacement() << " px displaced\n"
              << "RMS       " << rms << "     " << kRms << " px (" << kept << " corners kept)" << std::endl;
    EXPECT_NEAR(fit.fx, kFx, 0.01 * kFx);
    EXPECT_NEAR(fit.cx, kCx, 3.0);
    EXPECT_NEAR(fit.cy, kCy, 3.0);
    EXPECT_NEAR(displacement, probeDisplacement(), 1.0);
    EXPECT_LT(rms, 0.5);
    // Every corner lies on its saddle: the fit sets none aside.
    EXPECT_EQ(kept, 13u * 54u);
}

// The photos enlarged 1.6 times (1024 x 768), 3 and 5 times: every corner within 0.6 px of the
// photo's own, scaled (or no board), and the Frame fit within 1.5 x the scale x the photos' RMS.
// Before, at 1024 wide the first refinement moved corners into squares, and the fit kept some.
TEST(RealPhotoChessboard, EnlargedCopiesGiveTheTrueCornersAndCalibrateAsThePhotos) {
    using namespace altered_photo;
    std::vector<Grey> photos;
    std::vector<std::vector<CornerPoint2>> truth;
    for (int i = 1; i <= 14; ++i) {
        if (i == 10)
            continue;
        char name[32];
        std::snprintf(name, sizeof name, "/left%02d.jpg", i);
        if (!std::filesystem::exists(kFolder + std::string(name)))
            GTEST_SKIP() << "no chessboard photos in " << kFolder << " (opencv-doc)";
        photos.push_back(loadGrey(kFolder + std::string(name)));
        std::vector<CornerPoint2> image;
        std::vector<CornerPoint3> grid;
        detectChessboardCorners(photos.back().pixels.data(), photos.back().width, photos.back().width,
                                photos.back().height, 10, image, grid);
        ASSERT_EQ(image.size(), 54u) << name;
        truth.push_back(image);
    }
    auto fit = [](const std::vector<std::vector<CornerPoint2>>& images,
                  const std::vector<std::vector<CornerPoint3>>& grids, int width, int height) {
        CalibrationOptions options;
        options.width = width;
        options.height = height;
        options.fitAspect = false;
        CalibrationSolver solver(int(images.size()), options);
        for (std::size_t i = 0; i < images.size(); ++i)
            solver.setPhoto(int(i), images[i], grids[i]);
        const bool solved = solver.solve();
        return std::make_pair(solved, solver.rms());
    };
    double originalRms = 0;
    {
        std::vector<std::vector<CornerPoint3>> grids;
        std::vector<std::vector<CornerPoint2>> images;
        for (const Grey& photo : photos) {
            std::vector<CornerPoint2> image;
            std::vector<CornerPoint3> grid;
            detectChessboardCorners(photo.pixels.data(), photo.width, photo.width, photo.height, 10, image,
                                    grid);
            images.push_back(image), grids.push_back(grid);
        }
        const auto [solved, rms] = fit(images, grids, 640, 480);
        ASSERT_TRUE(solved);
        originalRms = rms;
    }
    for (const double scale : {1.6, 3.0, 5.0}) {
        SCOPED_TRACE("x" + std::to_string(scale));
        const double within = std::max(1.0, 0.6 * scale);
        std::vector<std::vector<CornerPoint2>> images;
        std::vector<std::vector<CornerPoint3>> grids;
        int off = 0, refused = 0, width = 0, height = 0;
        double largest = 0;
        for (std::size_t i = 0; i < photos.size(); ++i) {
            const Grey big = enlarged(photos[i], scale, Resampling::Cubic);
            width = big.width, height = big.height;
            std::vector<CornerPoint2> image;
            std::vector<CornerPoint3> grid;
            detectChessboardCorners(big.pixels.data(), big.width, big.width, big.height, 10, image, grid);
            if (image.empty()) {
                ++refused;
                continue;
            }
            EXPECT_EQ(image.size(), 54u) << "photo " << i;
            for (const CornerPoint2& p : image) {
                double nearest = std::numeric_limits<double>::max();
                for (const CornerPoint2& t : truth[i])
                    nearest =
                        std::min(nearest, std::hypot(scaled(t, scale).x - p.x, scaled(t, scale).y - p.y));
                off += nearest > within;
                largest = std::max(largest, nearest);
            }
            images.push_back(image), grids.push_back(grid);
        }
        const auto [solved, rms] = fit(images, grids, width, height);
        std::cout << "x" << scale << ": " << off << " corners off by more than " << within << " px (largest "
                  << largest << "), " << refused << " refused; rms " << rms << " px against " << originalRms
                  << (solved ? "" : " (failed)") << std::endl;
        EXPECT_EQ(off, 0);
        EXPECT_LE(refused, 2);
        EXPECT_TRUE(solved);
        EXPECT_LT(rms, 1.5 * scale * originalRms);
    }
}

}  // namespace
}  // namespace lens
