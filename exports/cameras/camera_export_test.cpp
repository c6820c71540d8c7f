#include "exports/cameras/camera_export.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "document/temp_folder_test_util.h"
#include "document/tie_points/world_transform.h"
#include "exports/cameras/match_test_scene.h"

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(CameraExport, CrLfBufferTurnsEveryLineFeedIntoCrLf) {
    std::ostringstream target;
    camera_exchange::CrLfBuffer buffer(target.rdbuf());
    std::ostream out(&buffer);
    out << "a\nbc" << '\n' << "\n" << 12 << "\r\n";
    out.put('\n');
    EXPECT_EQ(target.str(), "a\r\nbc\r\n\r\n12\r\r\n\r\n");
}

struct ExportScene : match_test_scene::Scene {
    fs::path folder = uniqueTestPath("camera_export_formats");

    ExportScene() {
        fs::remove_all(folder);
        fs::create_directories(folder);
        matrix4d T;
        T(0, 0) = 1;
        T(1, 1) = -1;
        T(2, 2) = -1;
        T(3, 3) = 1;
        T(0, 3) = 5;
        first->setTransform(T);
        T(0, 3) = 7;
        second->setTransform(T);
        sensor->setCalibration(initCalibration(Calibration::Frame, 4000, 3000));
    }
    ~ExportScene() { fs::remove_all(folder); }
};

TEST(CameraExport, LineEndsByFormatAndRefusedCodes) {
    const ExportScene scene;
    for (int format = camera_exchange::ExportXml; format <= camera_exchange::ExportInpho; ++format) {
        const fs::path path = scene.folder / ("cameras" + std::to_string(format));
        camera_exchange::CameraExportSettings settings;
        settings.format = format;
        ASSERT_TRUE(camera_exchange::exportCameras(scene.chunk, path.string(), WorldTransform(), settings))
            << format;
        const std::string text = readFile(path);
        ASSERT_FALSE(text.empty()) << format;
        const bool crlf = text.find("\r\n") != std::string::npos;
        if (format == camera_exchange::ExportXml) {
            EXPECT_FALSE(crlf) << "the XML keeps the writer's bytes";
        } else {
            EXPECT_TRUE(crlf) << format;
            std::size_t lf = 0, pairs = 0;
            for (std::size_t i = 0; i < text.size(); ++i)
                if (text[i] == '\n') {
                    ++lf;
                    pairs += i > 0 && text[i - 1] == '\r';
                }
            EXPECT_EQ(lf, pairs) << format;
        }
    }
    camera_exchange::CameraExportSettings unknown;
    unknown.format = 9;
    const fs::path path = scene.folder / "unknown";
    for (int format : {9, -1}) {
        unknown.format = format;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(camera_exchange::exportCameras(scene.chunk, path.string(), WorldTransform(), unknown));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Unsupported camera format: " + std::to_string(format) + "\n");
        EXPECT_FALSE(fs::exists(path));
    }
    unknown.format = camera_exchange::ExportBingo;
    EXPECT_FALSE(camera_exchange::exportCameras(scene.chunk, (scene.folder / "no/such/folder").string(),
                                                WorldTransform(), unknown));
    EXPECT_FALSE(camera_exchange::exportCameras(nullptr, path.string(), WorldTransform(), unknown));
}

}  // namespace
