// The undistort photos command: the template and flags of its dialog, one file or a folder, output
// names that would overwrite the photos refused, and one file per frame for a single camera over
// several frames, locally and on the network.
#include "commands/command_undistort_photos.h"
#include "commands/command_services_test_util.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QSettings>

#include "camera/calibration.h"
#include "commands/export_commands_test_fixture.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/image_files.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"

namespace command_undistort_photos_test {

namespace fs = std::filesystem;
using Image = image<unsigned char>;

class UndistortPhotosCommandTest : public export_commands_test::ExportCommandsFixture {
protected:
    // frameCount frames of cameras 1 and 2 (8 x 6 pixels, calibrated), each with a photo of its
    // own in the folder "photos".
    void fill(int frameCount) {
        photos = dir.filePath("photos").toStdString();
        out = dir.filePath("out").toStdString();
        fs::create_directories(photos);
        fs::create_directories(out);
        while (int(chunk->frameCount()) < frameCount)
            chunk->addFrame();
        auto sensor = chunk->addSensorWithKey(0);
        sensor->setResolution(8, 6);
        sensor->setCalibration(initCalibration(Calibration::Frame, 8, 6));
        for (int key = 1; key <= 2; ++key)
            chunk->addCameraWithKey(key)->setSensor(sensor);
        Image picture(8, 6, 3);
        picture.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
        std::fill(picture.data, picture.data + 8 * 6 * 3, 120);
        for (std::size_t f = 0; f < chunk->frameCount(); ++f)
            for (int key = 1; key <= 2; ++key) {
                const std::string file =
                    photos + "/f" + std::to_string(f) + "_c" + std::to_string(key) + ".png";
                ASSERT_TRUE(saveImage(file, picture));
                auto photo = std::make_shared<Photo>();
                photo->setPath(file);
                chunk->frameAt(f)->camerasByKeys({key}).at(0)->setPhoto(photo);
            }
    }
    void applyTo(int value, QVariantList frames = {}) {
        ui->dialogEdit = [value, frames](const QString&, QVariantMap& values) {
            values["apply_to"] = value;
            values["frames"] = frames;
        };
    }
    std::string photos, out;
};

TEST_F(UndistortPhotosCommandTest, TemplateFlagsAndTheFileOrFolderAsked) {
    ASSERT_NO_FATAL_FAILURE(fill(1));
    // The default template; the flags and the template taken and stored after accept.
    ui->dialogEdit = [](const QString&, QVariantMap& values) {
        values["fix_pixel_aspect"] = false;
        values["template"] = "{filename}_u.{fileext}";
    };
    ui->fileAnswers = {{QString::fromStdString(out)}};
    CommandUndistortPhotos all;
    all.setServices(*ui);
    ASSERT_TRUE(all.configureChunk(chunk));
    EXPECT_EQ(ui->dialogsShown.back(), "UndistortPhotosDialog");
    const QVariantMap& opened = ui->dialogValues.back();
    EXPECT_EQ(opened.value("template").toString(), "{filename}.{fileext}");
    EXPECT_TRUE(opened.value("fix_principal_point").toBool());
    EXPECT_TRUE(opened.value("fix_pixel_aspect").toBool());
    EXPECT_FALSE(opened.value("current_photo_enabled").toBool());
    EXPECT_FALSE(all.task_.fix_pixel_aspect);
    EXPECT_TRUE(all.task_.fix_principal_point);
    EXPECT_EQ(all.task_.path, out + "/{filename}_u.{fileext}");
    EXPECT_EQ(ui->fileDialogsShown.back().folderKey, "default");
    EXPECT_EQ(settings->value("undistort/export_template").toString(), "{filename}_u.{fileext}");

    // Rejected: nothing stored. A single selected camera asks for one file.
    ui->dialogEdit = [](const QString&, QVariantMap& values) { values["template"] = "x.jpg"; };
    ui->dialogAnswers = {false};
    EXPECT_FALSE(served(*ui, CommandUndistortPhotos()).configureChunk(chunk));
    EXPECT_EQ(settings->value("undistort/export_template").toString(), "{filename}_u.{fileext}");
    chunk->camerasByKeys({2}).at(0)->setSelected(true);
    applyTo(camera_scope::SelectedCameras);
    const std::string single = out + "/one.jpg";
    ui->fileAnswers = {{QString::fromStdString(single)}};
    CommandUndistortPhotos one;
    one.setServices(*ui);
    ASSERT_TRUE(one.configureChunk(chunk));
    EXPECT_EQ(one.task_.cameras, (std::set<std::int32_t>{2}));
    EXPECT_EQ(one.task_.path, single);
    EXPECT_EQ(ui->fileDialogsShown.back().filter,
              "JPEG (*.jpg);;PNG (*.png);;TIFF (*.tif);;BMP (*.bmp);;All Files (*.*)");
    EXPECT_EQ(ui->fileDialogsShown.back().folderKey, "default");
    // Its task goes to the network with its parameters.
    ASSERT_NE(one.task(), nullptr);
    EXPECT_EQ(one.task()->name(), "UndistortPhotos");

    // The run writes the undistorted photo; a failing run shows the warning.
    EXPECT_TRUE(one.runChunkWithProgress(chunk));
    EXPECT_TRUE(fs::exists(single));
    EXPECT_TRUE(ui->messages.empty());
}

TEST_F(UndistortPhotosCommandTest, OutputNamesThatWouldOverwriteThePhotosAreRefused) {
    ASSERT_NO_FATAL_FAILURE(fill(1));
    const auto before = fs::last_write_time(photos + "/f0_c1.png");
    // The default template into the photos' own folder, with and without a trailing part.
    for (const std::string& folder : {photos, photos + "/../photos"}) {
        ui->fileAnswers = {{QString::fromStdString(folder)}};
        EXPECT_FALSE(served(*ui, CommandUndistortPhotos()).configureChunk(chunk)) << folder;
    }
    // A single camera whose file chosen is its own photo.
    chunk->camerasByKeys({1}).at(0)->setSelected(true);
    applyTo(camera_scope::SelectedCameras);
    ui->fileAnswers = {{QString::fromStdString(photos + "/f0_c1.png")}};
    EXPECT_FALSE(served(*ui, CommandUndistortPhotos()).configureChunk(chunk));
    ASSERT_EQ(ui->messages.size(), 3u);
    for (const HeadlessUiServices::Message& message : ui->messages)
        EXPECT_TRUE(message.text.startsWith("Can't undistort photos into their own files"));
    EXPECT_EQ(fs::last_write_time(photos + "/f0_c1.png"), before);
    // Another photo's name is a file of its own.
    ui->fileAnswers = {{QString::fromStdString(photos + "/f0_c2.png")}};
    EXPECT_TRUE(served(*ui, CommandUndistortPhotos()).configureChunk(chunk));
}

TEST_F(UndistortPhotosCommandTest, SingleCameraOverSeveralFramesNumbersItsFiles) {
    ASSERT_NO_FATAL_FAILURE(fill(3));
    chunk->camerasByKeys({1}).at(0)->setSelected(true);
    applyTo(camera_scope::SelectedCameras);
    ui->fileAnswers = {{QString::fromStdString(out + "/cam.jpg")}};
    CommandUndistortPhotos one;
    one.setServices(*ui);
    ASSERT_TRUE(one.configureChunk(chunk));

    // Network: one record per frame, each with the frame's number in its file.
    std::vector<BatchTaskSpec> records;
    ASSERT_TRUE(one.createChunkJobs(records, {chunk}));
    ASSERT_EQ(records.size(), 3u);
    for (std::size_t f = 0; f < 3; ++f) {
        EXPECT_EQ(records[f].name, "UndistortPhotos");
        EXPECT_EQ(records[f].params.at("path").toString(), out + "/cam" + std::to_string(f + 1) + ".jpg");
        EXPECT_EQ(
            records[f].frames,
            (std::map<std::int32_t, std::set<std::int32_t>>{{chunk->key(), {chunk->frameAt(f)->key()}}}));
    }
    // Locally: one file per frame, none overwritten.
    ASSERT_TRUE(one.runChunkWithProgress(chunk));
    for (int f = 1; f <= 3; ++f)
        EXPECT_TRUE(fs::exists(out + "/cam" + std::to_string(f) + ".jpg")) << f;
    EXPECT_FALSE(fs::exists(out + "/cam.jpg"));

    // A folder over the frames chosen: one record over just those frames.
    applyTo(camera_scope::AllCameras, {0, 2});
    ui->fileAnswers = {{QString::fromStdString(out)}};
    CommandUndistortPhotos folder;
    folder.setServices(*ui);
    ASSERT_TRUE(folder.configureChunk(chunk));
    records.clear();
    ASSERT_TRUE(folder.createChunkJobs(records, {chunk}));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].frames.at(chunk->key()),
              (std::set<std::int32_t>{chunk->frameAt(0)->key(), chunk->frameAt(2)->key()}));
    EXPECT_EQ(records[0].params.at("path").toString(), out + "/{filename}.{fileext}");
}

// The default template into a folder that already holds a file of a photo's name: one question
// names it before any photo is undistorted; No leaves it and writes no other, Yes writes both.
TEST_F(UndistortPhotosCommandTest, FilesAlreadyInTheChosenFolderAreAskedAboutFirst) {
    ASSERT_NO_FATAL_FAILURE(fill(1));
    const std::string kept = out + "/f0_c1.png";
    std::ofstream(kept, std::ios::binary) << "kept";
    applyTo(camera_scope::AllCameras);
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        ui->messages.clear();
        ui->questionAnswers = {yes};
        ui->fileAnswers = {{QString::fromStdString(out)}};
        CommandUndistortPhotos all;
        all.setServices(*ui);
        EXPECT_EQ(all.execChunk(chunk), yes);
        ASSERT_FALSE(ui->messages.empty());
        EXPECT_EQ(ui->messages[0].kind, HeadlessUiServices::MessageKind::Question);
        EXPECT_EQ(ui->messages[0].text, "f0_c1.png already exists.\nDo you want to replace it?");
        EXPECT_EQ(fs::file_size(kept) == 4, !yes);
        EXPECT_EQ(fs::exists(out + "/f0_c2.png"), yes);
    }
}

}  // namespace command_undistort_photos_test
