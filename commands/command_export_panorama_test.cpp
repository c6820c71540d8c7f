// The export panorama command: the groups and scope of its dialog, the template remembered, one
// file for a single group and otherwise a folder joined with the template.
#include "commands/command_export_panorama.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QSettings>

#include "commands/command_services_test_util.h"
#include "commands/export_commands_test_fixture.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"

namespace command_export_panorama_test {

class ExportPanoramaCommandTest : public export_commands_test::ExportCommandsFixture {
protected:
    // An aligned camera and the station groups "North" and "South", and a folder group.
    void SetUp() override {
        ExportCommandsFixture::SetUp();
        chunk->addFrame();
        auto base = chunk->addCameraWithKey(0);
        base->setSensor(chunk->addSensorWithKey(0));
        matrix4d T;
        for (int i = 0; i < 4; ++i)
            T(i, i) = 1;
        base->setTransform(T);
        for (const char* label : {"North", "South", "Folder"}) {
            auto group = chunk->addCameraGroup();
            group->setLabel(label);
            group->setType(std::string(label) == "Folder" ? CameraGroup::Folder : CameraGroup::Station);
            groups.push_back(group);
        }
    }
    void chooseScope(int scope, QVariantList frames = {}) {
        ui->dialogEdit = [scope, frames](const QString&, QVariantMap& values) {
            values["scope"] = scope;
            values["frames"] = frames;
        };
    }
    std::vector<std::shared_ptr<CameraGroup>> groups;
};

// The command with a task that records the output path it is run with on each frame.
class PathRecordingPanorama : public CommandExportPanorama {
public:
    using CommandExportPanorama::CommandExportPanorama;
    struct Recorder : AbstractTask {
        explicit Recorder(PathRecordingPanorama& owner) : owner(owner) {}
        int level() const override { return FrameLevel; }
        bool applyToFrame(const std::shared_ptr<Frame>&, ProgressCallback*) override {
            paths.push_back(owner.task_.path);
            return true;
        }
        PathRecordingPanorama& owner;
        std::vector<std::string> paths;
    } recorder{*this};

protected:
    AbstractTask& frameTask() override { return recorder; }
};

TEST_F(ExportPanoramaCommandTest, GroupsScopeAndTheFileOrFolderAsked) {
    using export_panorama::Scope;
    // Nothing selected: "Selected groups" is not offered, every station group, a folder asked.
    ui->fileAnswers = {{"D:/pano"}};
    CommandExportPanorama all;
    all.setServices(*ui);
    ASSERT_TRUE(all.configureChunk(chunk));
    EXPECT_EQ(ui->dialogsShown.back(), "ExportPanoramaDialog");
    EXPECT_FALSE(ui->dialogValues.back().value("selected_groups_enabled").toBool());
    EXPECT_EQ(ui->dialogValues.back().value("scope").toInt(), int(Scope::ActiveChunk));
    EXPECT_EQ(ui->dialogValues.back().value("template").toString(), "{group}-{frame}.jpg");
    EXPECT_TRUE(all.task_.stationKeys.empty());
    EXPECT_EQ(all.task_.path, "D:/pano/{group}-{frame}.jpg");
    EXPECT_EQ(ui->fileDialogsShown.back().folderKey, QString());
    // Expanded per group and frame.
    EXPECT_EQ(panoramaFileName(all.task_, *groups[0], *chunk->frameAt(0)), "D:/pano/North-1.jpg");
    EXPECT_EQ(panoramaFileName(all.task_, *groups[1], *chunk->frameAt(1)), "D:/pano/South-2.jpg");

    // One station group selected in the chunk, scope "Selected groups": one file, its name as
    // chosen whatever the template says.
    groups[1]->setSelected(true);
    groups[2]->setSelected(true);
    ui->fileAnswers = {{"D:/one.png"}};
    CommandExportPanorama selected;
    selected.setServices(*ui);
    ASSERT_TRUE(selected.configureChunk(chunk));
    EXPECT_TRUE(ui->dialogValues.back().value("selected_groups_enabled").toBool());
    EXPECT_EQ(ui->dialogValues.back().value("scope").toInt(), int(Scope::SelectedGroups));
    EXPECT_EQ(selected.task_.stationKeys, (std::set<std::int32_t>{groups[1]->key()}));
    EXPECT_EQ(selected.task_.path, "D:/one.png");
    EXPECT_EQ(ui->fileDialogsShown.back().filter,
              "JPEG (*.jpg);;PNG (*.png);;TIFF (*.tif);;BMP (*.bmp);;All Files (*.*)");

    // "Active chunk" with the one group empties the set and asks for a folder; "Entire
    // workspace" also sets the flag. The frames chosen are kept.
    struct Row {
        int scope;
        bool entire;
    };
    for (const Row& row : std::vector<Row>{{Scope::ActiveChunk, false}, {Scope::EntireWorkspace, true}}) {
        chooseScope(row.scope, {1});
        ui->fileAnswers = {{"D:/pano"}};
        CommandExportPanorama command(groups[0]);
        command.setServices(*ui);
        ASSERT_TRUE(command.configureChunk(chunk));
        EXPECT_TRUE(command.task_.stationKeys.empty());
        EXPECT_EQ(command.entireWorkspace, row.entire);
        EXPECT_EQ(command.frames, (std::set<std::size_t>{1}));
        EXPECT_EQ(command.task_.path, "D:/pano/{group}-{frame}.jpg");
        EXPECT_EQ(ui->fileDialogsShown.back().filter, QString());
    }

    // Cancelled chooser: false; a chunk without a station group: not applicable, nothing shown.
    chooseScope(Scope::ActiveChunk);
    EXPECT_FALSE(served(*ui, CommandExportPanorama()).configureChunk(chunk));
    groups[0]->setType(CameraGroup::Folder);
    groups[1]->setType(CameraGroup::Folder);
    const std::size_t shown = ui->dialogsShown.size();
    EXPECT_FALSE(CommandExportPanorama::isApplicable(chunk));
    EXPECT_FALSE(served(*ui, CommandExportPanorama()).configureChunk(chunk));
    EXPECT_EQ(ui->dialogsShown.size(), shown);
}

TEST_F(ExportPanoramaCommandTest, SingleGroupOverSeveralFramesNumbersItsFiles) {
    ui->fileAnswers = {{"/out/one.jpg"}, {"/out"}};
    PathRecordingPanorama single(groups[0]);
    single.setServices(*ui);
    ASSERT_TRUE(single.configureChunk(chunk));
    ASSERT_TRUE(single.processChunk(chunk, nullptr));
    EXPECT_EQ(single.recorder.paths, (std::vector<std::string>{"/out/one1.jpg", "/out/one2.jpg"}));
    EXPECT_EQ(single.task_.path, "/out/one.jpg");
    // A template over the groups is left to expand {frame} itself.
    PathRecordingPanorama all;
    all.setServices(*ui);
    ASSERT_TRUE(all.configureChunk(chunk));
    ASSERT_TRUE(all.processChunk(chunk, nullptr));
    EXPECT_EQ(all.recorder.paths, (std::vector<std::string>(2, "/out/{group}-{frame}.jpg")));
}

TEST_F(ExportPanoramaCommandTest, TemplateRememberedAfterAcceptOnly) {
    // The dialog also turns the panorama: a quarter turn about the vertical.
    const QVariantList turned{0.0, -1.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0};
    ui->dialogEdit = [&turned](const QString&, QVariantMap& values) {
        values["template"] = "pano_{frame}.tif";
        values["rotation"] = turned;
    };
    ui->fileAnswers = {{"/out"}};
    CommandExportPanorama first;
    first.setServices(*ui);
    ASSERT_TRUE(first.configureChunk(chunk));
    EXPECT_EQ(ui->dialogValues.back().value("rotation").toList(),
              (QVariantList{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0}));
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(first.task_.rotation[i], turned[i].toDouble()) << i;
    EXPECT_EQ(settings->value("panorama/export_template").toString(), "pano_{frame}.tif");
    EXPECT_EQ(first.task_.path, "/out/pano_{frame}.tif");

    ui->dialogEdit = [](const QString&, QVariantMap& values) { values["template"] = "other.jpg"; };
    ui->dialogAnswers = {false};
    EXPECT_FALSE(served(*ui, CommandExportPanorama()).configureChunk(chunk));
    EXPECT_EQ(ui->dialogValues.back().value("template").toString(), "pano_{frame}.tif");
    EXPECT_EQ(settings->value("panorama/export_template").toString(), "pano_{frame}.tif");
    // The task is the command's only for the local run: nothing to send over the network.
    EXPECT_EQ(first.task(), nullptr);
}

}  // namespace command_export_panorama_test
