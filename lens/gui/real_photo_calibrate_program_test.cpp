// The thirteen chessboard photos of OpenCV's examples (640 x 480 grey, 9 x 6 inner corners)
// calibrated through the program's window with the aspect tied, beside the calibration OpenCV
// computed from them (its left_intrinsics.yml).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iostream>

#include "document/temp_folder_test_util.h"
#include "foundation/utf8.h"
#include "lens/gui/calibrate_program_test_util.h"
#include "project/calibration_xml.h"

namespace lens {
namespace {

const char* const kFolder = "/usr/share/doc/opencv-doc/examples/data";

constexpr double kFx = 535.91573396163199, kCx = 342.28315473308373, kCy = 235.57082909788173;
constexpr double kK1 = -0.26637260909660682, kK2 = -0.038588898922304653, kP1 = 1.7831947042852964e-03,
                 kP2 = -2.8122100441115472e-04, kK3 = 0.23839153080878486;

// How far OpenCV's model moves the image corner (0, 0): its undistorted position by fixed-point
// steps on the normalised coordinates.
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

class RealPhotoLensProgram : public TempFolderTest {};

TEST_F(RealPhotoLensProgram, OpenCvExamplePhotosCalibrateLikeOpenCv) {
    QStringList photos;
    for (int i = 1; i <= 14; ++i) {
        if (i == 10)
            continue;
        char name[32];
        std::snprintf(name, sizeof name, "/left%02d.jpg", i);
        photos << QString::fromUtf8(kFolder) + QString::fromUtf8(name);
    }
    if (!std::filesystem::exists(photos.front().toStdString()))
        GTEST_SKIP() << "no chessboard photos in " << kFolder << " (opencv-doc)";
    const std::string xml = path("left.xml");
    ASSERT_EQ(calibrateThroughWindow(path("config"), photos, xml, false,
                                     QString::fromStdString(path("window.png"))),
              0);
    utf8::ifstream stream(xml.c_str());
    Calibration fit;
    ASSERT_TRUE(readCalibrationXml(stream, fit));
    const ImagePoint undistorted = fit.undistortPoint(ImagePoint(0.0, 0.0));
    const double displacement = std::hypot(undistorted.u, undistorted.v);
    std::cout << "          saved      OpenCV\n"
              << "fx      " << fit.fx << "     " << kFx << "\n"
              << "fy      " << fit.fy << "     " << kFx << "\n"
              << "cx      " << fit.cx << "     " << kCx << "\n"
              << "cy      " << fit.cy << "     " << kCy << "\n"
              << "corner  " << displacement << "     " << openCvCornerDisplacement() << " px displaced"
              << std::endl;
    EXPECT_EQ(fit.width, 640u);
    EXPECT_EQ(fit.fx, fit.fy);
    EXPECT_NEAR(fit.fx, kFx, 0.01 * kFx);
    EXPECT_NEAR(fit.cx, kCx, 3.0);
    EXPECT_NEAR(fit.cy, kCy, 3.0);
    EXPECT_NEAR(displacement, openCvCornerDisplacement(), 1.0);
}

}  // namespace
}  // namespace lens
