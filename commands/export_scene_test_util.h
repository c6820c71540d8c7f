// A scratch chunk for the model and point export command tests: frames with a small model, tie
// points and a dense cloud, the headless services over a settings file of the test's folder.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QSettings>

#include "commands/headless_ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/temp_folder_test_util.h"
#include "document/tie_points/point_cloud.h"
#include "document/tie_points/point_cloud_test_scene.h"
#include "formats/mesh/scene_mesh_test_models.h"
#include "formats/points/point_export_test_clouds.h"

namespace export_scene_test {

// A dense cloud of two coloured points in one node.
inline std::shared_ptr<DenseCloud> denseCloud() {
    const auto cloud = DenseCloud::create();
    cloud->setGrid({0, 0, 0}, {1, 1, 1}, 2);
    const std::vector<DensePoint> points = {point_export_test::packed(0, 0, 0, 1, 10, 20, 30),
                                            point_export_test::packed(5, 6, 7, 1, 40, 50, 60)};
    cloud->points().insert(cloud->points().end(), points.begin(), points.end());
    cloud->insertNode("", 0, 0);
    cloud->insertNode(std::string(1, '\0'), 0, points.size());
    cloud->setHasColors(true);
    cloud->updatePointCount();
    return cloud;
}

}  // namespace export_scene_test

class ExportSceneTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        settings = std::make_unique<QSettings>(path("settings.ini").c_str(), QSettings::IniFormat);
        ui = std::make_unique<HeadlessUiServices>(*settings);
    }
    void TearDown() override {
        settings.reset();
        TempFolderTest::TearDown();
    }

    // Frames with tie points and, as asked, a model (textured or plain) and a dense cloud.
    std::shared_ptr<Chunk> scene(std::size_t frames, bool textured, bool dense) {
        chunk = Chunk::create();
        for (std::size_t i = 0; i < frames; ++i) {
            const std::shared_ptr<Frame> frame = chunk->addFrame();
            frame->setModel(textured ? scene_mesh_test::twoPages() : scene_mesh_test::grid(2, 2));
            const auto cloud = std::make_shared<PointCloud>();
            cloud->setPoints(point_cloud_test::makePoints(
                {point_cloud_test::point(0, 0, 0, 0), point_cloud_test::point(1, 2, 3, 1)}));
            frame->setPointCloud(cloud);
            if (dense)
                frame->setDenseCloud(denseCloud());
        }
        return chunk;
    }
    static std::shared_ptr<DenseCloud> denseCloud() { return export_scene_test::denseCloud(); }
    // The names of the files in the test's folder, settings aside, sorted.
    std::vector<std::string> written() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            const std::string name = entry.path().filename().string();
            if (name != "settings.ini")
                names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::unique_ptr<QSettings> settings;
    std::unique_ptr<HeadlessUiServices> ui;
    std::shared_ptr<Chunk> chunk;
};
