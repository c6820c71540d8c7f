// The thirteen chessboard photos of OpenCV's examples (640 x 480 grey, 9 x 6 inner corners)
// calibrated through the program's window with the aspect tied, beside the calibration OpenCV
// fits to them with the same model.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iostream>

#include "document/temp_folder_test_util.h"
#include "foundation/utf8.h"
#include "lens/calibration/opencv_example_reference_test_util.h"
#include "lens/gui/calibrate_program_test_util.h"
#include "project/calibration_xml.h"

namespace lens {
namespace {

using namespace opencv_example;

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
    const ImagePoint undistorted = fit.undistortPoint(ImagePoint(kProbeX, kProbeY));
    const double displacement = std::hypot(undistorted.u - kProbeX, undistorted.v - kProbeY);
    std::cout << "          saved      OpenCV\n"
              << "fx      " << fit.fx << "     " << kFx << "\n"
              << "fy      " << fit.fy << "     " << kFx << "\n"
              << "cx      " << fit.cx << "     " << kCx << "\n"
              << "cy      " << fit.cy << "     " << kCy << "\n"
              << "(100, 80) " << displacement << "     " << probeDisplacement() << " px displaced"
              << std::endl;
    EXPECT_EQ(fit.width, 640u);
    EXPECT_EQ(fit.fx, fit.fy);
    EXPECT_NEAR(fit.fx, kFx, 0.01 * kFx);
    EXPECT_NEAR(fit.cx, kCx, 3.0);
    EXPECT_NEAR(fit.cy, kCy, 3.0);
    EXPECT_NEAR(displacement, probeDisplacement(), 1.0);
}

}  // namespace
}  // namespace lens
