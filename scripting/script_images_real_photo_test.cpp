// A script run by the embedded interpreter processes a shared photo through the Image and
// Calibration types; its output must be what the document's own image operations give.
#include "scripting/python_api.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "camera/calibration.h"
#include "document/image_operations/image_resampling.h"
#include "document/image_operations/image_warp.h"
#include "document/images/image_files.h"
#include "document/temp_folder_test_util.h"
#include "foundation/image.h"
#include "foundation/startup/test_paths.h"
#include "project/calibration_xml.h"
#include "scripting/script_test_interpreter.h"

#ifndef LUMAK_SHARED_DATA
#define LUMAK_SHARED_DATA "../shared/data"
#endif

namespace {

class RealPhotoScriptImages : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        if (!std::filesystem::is_directory(std::string(LUMAK_SHARED_DATA) + "/monstree"))
            GTEST_SKIP() << "no monstree photos in " << LUMAK_SHARED_DATA;
    }
};

TEST_F(RealPhotoScriptImages, UndistortedHalfSizePhotoEqualsTheDocumentOperations) {
    const std::string photo = std::string(LUMAK_SHARED_DATA) + "/monstree/IMG_1025.JPG";
    ASSERT_TRUE(std::filesystem::is_regular_file(photo)) << photo;
    std::unique_ptr<image<unsigned char>> source(loadImage(photo, ChannelLayout(), 0));
    ASSERT_TRUE(source);

    // Focal lengths of a power of two and the principal point in the centre: the script's target
    // camera matrix is the calibration's own, so its undistortion is the document's.
    Calibration K;
    K.width = source->width;
    K.height = source->height;
    K.fx = K.fy = 1024.0;
    K.cx = static_cast<double>(source->width) / 2.0;
    K.cy = static_cast<double>(source->height) / 2.0;
    K.k1 = -0.12;
    K.k2 = 0.03;
    K.p1 = 4e-4;
    K.p2 = -3e-4;
    const std::string xml = (dir_ / "lens.xml").string();
    {
        std::ofstream stream(xml, std::ios_base::binary);
        ASSERT_TRUE(writeCalibrationXml(stream, K));
    }

    const std::string saved = (dir_ / "half.png").string();
    const std::string script = (dir_ / "undistort.py").string();
    std::ofstream(script) << "import sys\n"
                             "import Lumakorde\n"
                             "photo, lens, target = sys.argv[1:]\n"
                             "calib = Lumakorde.Calibration()\n"
                             "assert calib.load(lens)\n"
                             "image = Lumakorde.Image.open(photo)\n"
                             "flat = image.undistort(calib)\n"
                             "half = flat.resize(image.width // 2, image.height // 2)\n"
                             "assert half.save(target)\n"
                             "print(half)\n";
    PyInterpreter& interpreter = scripting_testing::testInterpreter();
    std::ostringstream& out = scripting_testing::scriptOut();
    std::ostringstream& err = scripting_testing::scriptErr();
    out.str("");
    ASSERT_TRUE(interpreter.running());
    ASSERT_TRUE(interpreter.runScript(script, {script, photo, xml, saved})) << err.str();
    EXPECT_EQ(out.str(), "<Image '" + std::to_string(source->width / 2) + "x" +
                             std::to_string(source->height / 2) + "x3U8'>\n");

    std::unique_ptr<image<unsigned char>> flat = undistortImage(source.get(), K);
    std::unique_ptr<image<unsigned char>> expected =
        resizeImage(flat.get(), source->width / 2, source->height / 2);
    std::unique_ptr<image<unsigned char>> got(loadImage(saved, ChannelLayout(), 0));
    ASSERT_TRUE(expected && got);
    ASSERT_EQ(got->width, expected->width);
    ASSERT_EQ(got->height, expected->height);
    ASSERT_EQ(got->channels, 3);
    std::size_t differing = 0;
    for (uint64_t y = 0; y < got->height; ++y)
        differing += std::memcmp(got->row(y), expected->row(y), got->width * 3) != 0;
    EXPECT_EQ(differing, 0u) << "rows differ";
}

}  // namespace
