// The monstree photos taken to a textured model with two markers placed on tie points; the
// markers, the matches, the texture and the report leave through their commands and are read
// back: the markers into a fresh chunk of the same photos, the match files line by line, the
// texture page as an image and the report by pdftotext.
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <QSettings>

#include "commands/command_kinds.h"
#include "commands/command_services_test_util.h"
#include "commands/headless_ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/image_files.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/marker.h"
#include "document/records/sensor.h"
#include "document/temp_folder_test_util.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "exports/real_photo_chain_test_util.h"
#include "formats/mesh/scene_mesh_test_models.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "tasks/task_add_photos.h"
#include "tasks/task_build_texture.h"

namespace real_photo_exchange_commands_test {

namespace fs = std::filesystem;

class RealPhotoExchangeCommands : public TempFolderTest {};

// Marker label and camera label to the projection.
std::map<std::pair<std::string, std::string>, std::pair<float, float>> projections(const Frame& frame) {
    std::map<std::pair<std::string, std::string>, std::pair<float, float>> all;
    for (const auto& marker : frame.markers())
        for (const auto& camera : frame.cameras())
            if (marker->hasProjection(*camera)) {
                const MarkerProjection p = marker->projection(*camera);
                all[{marker->label(), camera->base()->label()}] = {p.x, p.y};
            }
    return all;
}

std::vector<std::string> lines(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);)
        all.push_back(line);
    return all;
}

TEST_F(RealPhotoExchangeCommands, MonstreeMarkersMatchesTextureAndReportLeaveAndComeBack) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    QSettings settings(QString::fromStdString(path("settings.ini")), QSettings::IniFormat);
    HeadlessUiServices ui(settings);

    std::shared_ptr<Chunk> chunk;
    ASSERT_NO_FATAL_FAILURE(
        export_real_photo::buildMonstreeChunk(files, export_real_photo::MonstreeStage::Textured, chunk));
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    ASSERT_TRUE(workspace->addChunk(chunk));
    ui.setWorkspace(workspace);
    const std::shared_ptr<Frame> frame = chunk->frame();

    // Two markers on tie points far apart in the cloud's order.
    const auto& points = frame->pointCloud()->points()->records();
    std::vector<vector3d> valid;
    for (const auto& p : points)
        if (p.flags & PointCloud::Valid)
            valid.emplace_back(p.x, p.y, p.z);
    ASSERT_GT(valid.size(), 100u);
    for (const auto& [label, at] : {std::pair<const char*, std::size_t>{"target 1", valid.size() / 4},
                                    std::pair<const char*, std::size_t>{"target 2", 3 * valid.size() / 4}}) {
        const std::shared_ptr<Marker> marker = frame->addMarkerAtPoint(valid[at]);
        ASSERT_TRUE(marker);
        marker->base()->setLabel(label);
    }
    const auto placed = projections(*frame);
    ASSERT_GE(placed.size(), 4u);

    // Markers out, then into a fresh chunk of the same photos.
    const std::string markersFile = path("markers.xml");
    ui.fileAnswers = {{QString::fromStdString(markersFile)}};
    ASSERT_TRUE(served(ui, CommandExportMarkers()).execChunk(chunk));
    const std::shared_ptr<Chunk> fresh = Chunk::create();
    fresh->addFrame();
    TaskAddPhotos add;
    add.filenames = files;
    ASSERT_TRUE(add.applyToFrame(fresh->frame(), nullptr));
    ui.fileAnswers = {{QString::fromStdString(markersFile)}};
    ASSERT_TRUE(served(ui, CommandImportMarkers()).execChunk(fresh));
    EXPECT_EQ(projections(*fresh->frame()), placed);

    // Matches as BINGO with the markers and both side files.
    for (const auto& sensor : chunk->sensors())
        ASSERT_TRUE(sensor->pixelWidth != 0 && sensor->focalLength != 0) << "the photos give the sensor data";
    ui.fileAnswers = {{QString::fromStdString(path("matches.dat"))}};
    ui.dialogEdit = [](const QString&, QVariantMap& values) {
        values["export_markers"] = true;
        values["bingo_export_gps"] = true;
    };
    ASSERT_TRUE(served(ui, CommandExportMatches()).execChunk(chunk));
    ui.dialogEdit = nullptr;
    const std::vector<std::string> matches = lines(path("matches.dat"));
    std::size_t closed = 0, onMarkers = 0, onPoints = 0;
    for (const std::string& line : matches) {
        closed += line == "        -99\r";
        onMarkers += line.compare(0, 9, "        M") == 0;
        onPoints += line.size() == 48 && line[8] == ' ' && line[9] != 'C';
    }
    EXPECT_EQ(closed, frame->cameras().size());
    EXPECT_EQ(onMarkers, placed.size());
    EXPECT_GT(onPoints, 1000u);
    EXPECT_EQ(lines(path("geoin.dat")).empty(), false);
    EXPECT_TRUE(fs::is_regular_file(path("gps-imu.dat")));

    // The texture page as a PNG of the built size.
    ui.fileAnswers = {{QString::fromStdString(path("texture.png"))}};
    ASSERT_TRUE(served(ui, CommandExportTexture()).execChunk(chunk));
    std::unique_ptr<image<unsigned char>> page(loadImage(path("texture.png"), ChannelLayout(), 0));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->width, uint64_t(TaskBuildTexture().texture_size));
    EXPECT_EQ(page->height, page->width);

    // The report of the active frame, read by pdftotext.
    ui.fileAnswers = {{QString::fromStdString(path("report.pdf"))}};
    ASSERT_TRUE(CommandExportReport::isApplicable(chunk));
    testing::internal::CaptureStdout();
    const bool reported = served(ui, CommandExportReport()).execChunk(chunk);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(reported) << log;
    std::string text;
    ASSERT_EQ(scene_mesh_test::runTool("pdftotext '" + path("report.pdf") + "' -", &text), 0) << text;
    for (const char* section : {"Processing Report", "Survey Data", "Camera Calibration"})
        EXPECT_NE(text.find(section), std::string::npos) << section << "\n" << text.substr(0, 600);
    EXPECT_TRUE(ui.messages.empty());
}

}  // namespace real_photo_exchange_commands_test
