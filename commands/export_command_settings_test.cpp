// The import and export commands' per-user settings against the files an earlier build wrote and
// read: the commands' savers write the stored file byte for byte from the dialogs' answers, and
// their loaders read the stored keys to the values they read before.
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "commands/command_import_cameras.h"
#include "commands/command_import_model.h"
#include "commands/command_kinds.h"
#include "commands/export_commands_test_fixture.h"
#include "document/tie_points/point_cloud.h"
#include "document/tie_points/point_cloud_test_scene.h"
#include "formats/mesh/scene_mesh_test_models.h"
#include "foundation/startup/test_paths.h"
#include "tasks/batch_task_records.h"

namespace export_command_settings_test {

std::string fixtureText(const char* name) {
    std::ifstream in(std::string(LUMAK_SETTINGS_FIXTURES) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string compact(const Json::Value& value) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, value);
}

// One command configured on the chunk: the file it is given, the filter left selected (empty:
// the preselected one stays) and the dialog's edit (null: accepted as shown).
struct CommandCase {
    const char* name;
    std::function<std::unique_ptr<AbstractCommand>()> make;
    const char* file;
    const char* filter;
    std::function<void(QVariantMap&)> edit;
};

template <class Command>
std::function<std::unique_ptr<AbstractCommand>()> maker() {
    return [] { return std::make_unique<Command>(); };
}

class ExportCommandSettingsTest : public export_commands_test::ExportCommandsFixture {
protected:
    void SetUp() override {
        ExportCommandsFixture::SetUp();
        addModels();
        georeference();
        // Textured and coloured: the model export offers and keeps every option.
        const std::shared_ptr<MeshModel> model = scene_mesh_test::twoPages();
        model->setHasColours(true);
        model->meta()->setValue("model/resolution", "0.01");
        chunk->frame()->setModel(model);
        const auto cloud = std::make_shared<PointCloud>();
        cloud->setPoints(point_cloud_test::makePoints(
            {point_cloud_test::point(0, 0, 0, 0), point_cloud_test::point(1, 2, 3, 1)}));
        chunk->frame()->setPointCloud(cloud);
        const std::shared_ptr<DenseCloud> dense = DenseCloud::create();
        dense->meta()->setValue("dense_cloud/resolution", "0.08");
        dense->meta()->setValue("dense_cloud/depth_downscale", "4");
        chunk->frame()->setDenseCloud(dense);
    }

    bool configure(AbstractCommand& command, const CommandCase& c) {
        ui->fileAnswers = {{dir.filePath(c.file)}};
        ui->filterAnswers.clear();
        if (*c.filter)
            ui->filterAnswers = {c.filter};
        ui->dialogEdit = [&c](const QString&, QVariantMap& values) {
            if (c.edit)
                c.edit(values);
        };
        // The import over the fixture's textured model asks first; the settings are the point here.
        ui->questionAnswers = {true};
        command.setServices(*ui);
        return command.configureChunk(chunk);
    }
};

// Every command that keeps settings, in the order the saved file was written; the edits set each
// value it saves to one other than its default.
std::vector<CommandCase> savingCases() {
    return {
        {"ExportPoints", maker<CommandExportPoints>(), "cloud.ply", "Stanford PLY (*.ply)",
         [](QVariantMap& v) {
             v["export_normals"] = false;
             v["export_colors"] = false;
             v["export_comment"] = true;
             v["comment"] = "points fixture";
         }},
        {"ExportPointsU3d", maker<CommandExportPoints>(), "cloud.u3d", "U3D (*.u3d)",
         [](QVariantMap& v) {
             v["export_colors"] = false;
             v["export_comment"] = true;
             v["comment"] = "points fixture";
         }},
        {"ExportModel", maker<CommandExportModel>(), "model.fbx", "Autodesk FBX (*.fbx)",
         [](QVariantMap& v) {
             v["export_normals"] = false;
             v["export_colors"] = false;
             v["export_cameras"] = false;
             v["export_texture"] = false;
             v["export_comment"] = true;
             v["comment"] = "model fixture";
         }},
        {"ExportDem", maker<CommandExportDem>(), "dem.tif", "BIL (*.bil)",
         [](QVariantMap& v) {
             v["nodata_value"] = -9999.5;
             v["crop_borders"] = false;
         }},
        {"ExportOrthophoto", maker<CommandExportOrthophoto>(), "ortho.tif", "PNG (*.png)",
         [](QVariantMap& v) {
             v["blend_mode"] = 1;
             v["color_correction"] = true;
         }},
        {"ExportDemKml", maker<CommandExportDemKml>(), "dem.kmz", "",
         [](QVariantMap& v) {
             v["tile_width"] = 512;
             v["nodata_value"] = -1.25;
             v["crop_borders"] = true;
         }},
        {"ExportOrthophotoKml", maker<CommandExportOrthophotoKml>(), "ortho.kmz", "",
         [](QVariantMap& v) {
             v["tile_width"] = 1024;
             v["blend_mode"] = 2;
             v["color_correction"] = false;
         }},
        {"ExportModelTiles", maker<CommandExportModelTiles>(), "model.tls", "",
         [](QVariantMap& v) { v["tile_size"] = 1024; }},
        {"ImportModel", maker<CommandImportModel>(), "mesh.ply", "Stanford PLY (*.ply)", nullptr},
    };
}

TEST_F(ExportCommandSettingsTest, SaversWriteTheStoredFile) {
    for (const CommandCase& c : savingCases()) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<AbstractCommand> command = c.make();
        ASSERT_TRUE(configure(*command, c));
    }
    // The folder last chosen is the test's own.
    settings->remove("folders");
    settings->sync();
    std::ifstream in(dir.filePath("settings.ini").toStdString(), std::ios::binary);
    std::ostringstream written;
    written << in.rdbuf();
    EXPECT_EQ(written.str(), fixtureText("export_settings_saved.ini"));
}

// Each command over the stored file with every key its loaders read, the dialog accepted as
// shown: its tasks' parameters (the output path aside) as the earlier build read them.
TEST_F(ExportCommandSettingsTest, LoadersReadTheStoredFileToTheStoredValues) {
    std::vector<CommandCase> cases = savingCases();
    for (CommandCase& c : cases) {
        c.filter = "";
        c.edit = nullptr;
        // A typed extension that names a point format would choose it over the stored one.
        if (std::string(c.name) == "ExportPointsU3d")
            c.file = "cloud";
    }
    cases.push_back({"ExportReport", maker<CommandExportReport>(), "report.pdf", "", nullptr});
    {
        std::ofstream out(dir.filePath("settings.ini").toStdString(), std::ios::binary);
        out << fixtureText("export_settings.ini");
    }
    settings = std::make_unique<QSettings>(dir.filePath("settings.ini"), QSettings::IniFormat);
    ui = std::make_unique<HeadlessUiServices>(*settings);

    Json::Value read;
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<AbstractCommand> command = c.make();
        ASSERT_TRUE(configure(*command, c));
        TaskParams params;
        command->task()->encodeParams(params);
        params.erase("path");
        read[c.name] = paramsToJson(params);
    }
    // The batch editor's settings of a job that only the batch sets up.
    CommandBatchImportCameras batch;
    batch.loadSettings(*settings);
    TaskParams params;
    batch.matchTask_.encodeParams(params);
    read["BatchImportCameras"] = paramsToJson(params);

    std::istringstream stored(fixtureText("export_settings_loaded.json"));
    Json::Value expected;
    Json::CharReaderBuilder reader;
    std::string errors;
    ASSERT_TRUE(Json::parseFromStream(reader, stored, &expected, &errors)) << errors;
    for (const std::string& name : expected.getMemberNames()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(compact(read[name]), compact(expected[name]));
    }
    EXPECT_EQ(read.size(), expected.size());
}

}  // namespace export_command_settings_test
