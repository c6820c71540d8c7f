// The monstree photos' aligned and meshed chunk exported through the commands with the real
// dialogs behind the seam, a stand-in user choosing in each: the reference text (comma-separated,
// read back through the reference reader), the cameras as CHAN, the depth, diffuse and normal
// images of all cameras, the masks and the undistorted photos, each under its template's names.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>

#include "commands/command.h"
#include "commands/command_types.h"
#include "commands/headless_ui_services.h"
#include "crs/coordinate_system.h"
#include "crs/reference/reference_csv.h"
#include "crs/reference/reference_text.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/stored_images.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/sensor.h"
#include "document/workspace.h"
#include "exports/real_photo_chain_test_util.h"
#include "foundation/image.h"
#include "foundation/utf8.h"
#include "gui/dialogs/camera_scope_dialog_parts.h"
#include "gui/dialogs/export/export_chan_dialog.h"
#include "gui/dialogs/export/export_depth_dialog.h"
#include "gui/dialogs/export/export_masks_dialog.h"
#include "gui/dialogs/export/model_export_test_util.h"
#include "gui/dialogs/export/undistort_photos_dialog.h"
#include "gui/dialogs/named_dialogs.h"
#include "gui/dialogs/processing_dialogs_test_util.h"
#include "gui/dialogs/reference_import_dialogs.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/shell_test_application.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"

namespace real_photo_camera_export_dialogs_test {

namespace fs = std::filesystem;

// The headless services with the real dialogs behind the seam.
class DialogServices : public HeadlessUiServices {
public:
    using HeadlessUiServices::HeadlessUiServices;
    // Notes the name before the dialog runs, so dialogsShown also holds dialogs that were
    // cancelled. The test reads its last entry to see which dialog a command opened.
    bool execDialog(const QString& dialogName, QVariantMap& values) override {
        dialogsShown.push_back(dialogName);
        return named_dialogs::exec(dialogName, values, {nullptr, workspace()});
    }
};

// The file name without folder and extension, from which the expected export names are built. The
// camera must have a photo, which the test asserts before it calls this.
std::string photoStem(const Camera& camera) {
    return fs::path(camera.photo()->path()).stem().string();
}

// The sorted file names of a folder.
std::vector<std::string> fileNames(const fs::path& folder) {
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    // Whole lists are compared, which makes a surplus file fail as well as a lacking one.
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Takes its argument by value, so the caller's list keeps its order.
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// The exports run one after another on the same chunk, services and temporary folder. What one
// step changes, such as the chunk's system or the masks, is still there for the next, so moving a
// block can change what later blocks see.
TEST(RealPhotoCameraExportDialogs, MonstreeCamerasImagesAndReferenceThroughTheExportDialogs) {
    const std::vector<std::string> files = monstreePhotoPaths();
    // Without the photos there is nothing to align, and the test counts as skipped, not failed.
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    std::shared_ptr<Chunk> chunk;
    // A fatal assertion inside the helper returns only from the helper. This wrapper ends the test
    // too, before chunk is used half-built.
    ASSERT_NO_FATAL_FAILURE(
        export_real_photo::buildMonstreeChunk(files, export_real_photo::MonstreeStage::Model, chunk));
    ASSERT_TRUE(chunk->frame()->model());

    // Qt needs an application object before a widget can be created, so this comes ahead of the
    // dialogs.
    shell_test::application();
    // Declared before the settings and services that use it, so the folder is removed only after
    // they are destroyed.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Points native user settings at the temporary folder on platforms where Qt honours this path;
    // on Windows and macOS the call has no effect. It has to precede the first QSettings object
    // that should follow it.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    // The test passes this one object to the services and to the reference dialog, and later reads
    // the remembered template from it.
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    DialogServices ui(settings);
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    workspace->setLoaded(true);
    ASSERT_TRUE(workspace->addChunk(chunk));
    workspace->setActiveChunk(chunk);
    ui.setWorkspace(workspace);
    ui.setActiveChunk(chunk);
    const fs::path folder = fs::path(dir.path().toStdString());
    // Creates and runs one command on the chunk. A refusal or a message shown to the user is
    // recorded as a failure, and the result is returned so that the caller's ASSERT_TRUE can stop
    // the test.
    const auto run = [&ui, &chunk](CommandType type) {
        const std::shared_ptr<AbstractCommand> command = createCommand(type, ui);
        // The command's console output is held back and printed only if the command fails. Each
        // capture must be ended by GetCapturedStdout before another one starts.
        testing::internal::CaptureStdout();
        const bool ok = command->execChunk(chunk);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ok) << log;
        EXPECT_TRUE(ui.messages.empty()) << (ui.messages.empty() ? "" : ui.messages[0].text.toStdString());
        return ok;
    };

    // Two lists, because the exports differ in what they need: depth images are expected for
    // aligned cameras, masks for every camera, and undistorted photos for the enabled ones.
    std::vector<std::shared_ptr<Camera>> aligned, all;
    for (const std::shared_ptr<Camera>& camera : chunk->frame()->cameras()) {
        ASSERT_TRUE(camera->photo());
        all.push_back(camera);
        if (camera->base()->aligned())
            aligned.push_back(camera);
    }
    // Too few aligned cameras would leave the reference and depth comparisons with almost nothing
    // to check.
    ASSERT_GE(aligned.size(), 3u);

    // The reference text: each aligned camera measured where the alignment puts it, in WGS 84,
    // written with the options the user picks and read back by the reference reader.
    {
        const CoordinateSystem wgs84 = CoordinateSystem::fromString("EPSG::4326");
        const matrix4d M = chunk->frameBase()->transform().matrix();
        std::map<std::string, vector3d> measured;
        for (const std::shared_ptr<Camera>& camera : aligned) {
            const matrix4d& pose = camera->base()->transform();
            CameraReference& reference = camera->base()->reference;
            // The fourth column of the pose is the camera's position in chunk coordinates. M
            // carries it into the world, and project turns it into longitude, latitude and height.
            reference.location =
                wgs84.project(transformPointProjective(M, vector3d{pose(0, 3), pose(1, 3), pose(2, 3)}));
            reference.locationSet = true;
            // Labels are the key for matching after the round trip, so they must be unique among
            // the aligned cameras; a repeated one would upset the final count.
            measured[camera->label()] = reference.location;
        }
        // The locations were computed in WGS 84, so the chunk has to use that system for the
        // written numbers to mean the same.
        chunk->setCrs(wgs84);
        ReferenceExportOptions options;
        options.precision = 12;
        ExportCSVDialog dialog(options, settings, nullptr);
        // Controls are looked up by object name, and findChild gives a null pointer for an unknown
        // one. Renaming a control in the dialog therefore requires the same change here.
        dialog.findChild<QRadioButton*>("radioSeparatorComma")->setChecked(true);
        for (const char* name : {"checkExportRotation", "checkExportErrors", "checkExportEstimated"})
            dialog.findChild<QCheckBox*>(name)->setChecked(false);
        // The written precision has to be finer than the 1e-7 tolerance used after reading back.
        dialog.findChild<QLineEdit*>("editPrecision")->setText("12");
        // Accepting directly needs no modal loop, so this step does without the timer that the
        // later ones use.
        dialog.accept();
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        const std::string file = (folder / "reference.txt").string();
        {
            // The enclosing block closes the stream, so the text is completely on disk before it
            // is opened for reading.
            utf8::ofstream out(file.c_str());
            ASSERT_TRUE(saveReferenceCsv(options, out, chunk));
        }
        // The file is read into a copy whose references are wiped first. A location found there
        // must then come from the file, and the original chunk keeps its own.
        const std::shared_ptr<Chunk> copy = chunk->copy();
        for (const std::shared_ptr<CameraBase>& camera : copy->cameras())
            camera->reference = CameraReference();
        // The reader must match what was written: a comma as separator and no rotation columns.
        ReferenceFormat format;
        format.delimiter = ",";
        format.importRotation = false;
        std::ifstream in(file, std::ios::binary);
        ASSERT_TRUE(loadReferenceCsv(format, in, copy));
        // Cameras that were not measured are passed over in the loop, so the count is needed to
        // show that every measured one came back.
        std::size_t found = 0;
        for (const std::shared_ptr<CameraBase>& camera : copy->cameras()) {
            const auto it = measured.find(camera->label());
            if (it == measured.end())
                continue;
            ASSERT_TRUE(camera->reference.locationSet) << camera->label();
            ++found;
            // One tolerance serves all three numbers: for the angles, 1e-7 degrees is about a
            // centimetre on the ground; for the height it is 1e-7 metres.
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(camera->reference.location[k], it->second[k], 1e-7) << camera->label();
        }
        EXPECT_EQ(found, measured.size());
    }

    // The cameras as CHAN with the rotation order the user picks.
    {
        ScriptedDialogs boxes;
        // The answers for the file prompts are laid out before the command runs, because nobody
        // can choose a path while it is executing.
        ui.fileAnswers = {{QString::fromStdString((folder / "cameras.chan").string())}};
        ui.filterAnswers = {"CHAN files (*.chan)"};
        // The returned timer must be kept in a named variable until the command is done. If it
        // were dropped, it would be destroyed before the dialog opened, and nothing would answer
        // the modal loop.
        const auto user = model_export_test::answerModal<ExportChanDialog>([](ExportChanDialog& dialog) {
            EXPECT_EQ(dialog.comboOrderTransform->currentText(), "SRT");
            // The transform order is shown but fixed, so the rotation order is the choice the user
            // has here.
            EXPECT_FALSE(dialog.comboOrderTransform->isEnabled());
            processing_dialogs_test::selectIndex(*dialog.comboOrderRotate, "ZYX");
            dialog.accept();
        });
        ASSERT_TRUE(run(CommandType::ExportCameras));
        EXPECT_EQ(ui.dialogsShown.back(), "ExportChanDialog");
        ASSERT_TRUE(fs::exists(folder / "cameras.chan"));
        // Existence and a nonzero size are what this step checks; the numbers in the file are not
        // compared.
        EXPECT_GT(fs::file_size(folder / "cameras.chan"), 0u);
    }

    // Depth, diffuse and normal images of all cameras under the default templates.
    {
        // The folder is made beforehand, since the answer to the prompt names an existing place.
        // Its own subfolder keeps the other exports' files out of the comparison.
        const fs::path out = folder / "depth";
        fs::create_directories(out);
        ui.fileAnswers = {{QString::fromStdString(out.string())}};
        // The user changes nothing here, so the expectations inside pin down the defaults: all
        // cameras, and all three kinds of image.
        const auto user = model_export_test::answerModal<ExportDepthDialog>([](ExportDepthDialog& dialog) {
            EXPECT_TRUE(dialog.applyButtons->all->isChecked());
            for (QCheckBox* check :
                 {dialog.checkExportDiffuse, dialog.checkExportDepth, dialog.checkExportNormals})
                EXPECT_TRUE(check->isChecked());
            dialog.accept();
        });
        ASSERT_TRUE(run(CommandType::ExportDepth));
        EXPECT_EQ(ui.dialogsShown.back(), "ExportDepthDialog");
        std::vector<std::string> expected;
        // Although the dialog applies to all cameras, files are expected for aligned ones alone,
        // three for each. Four aligned cameras would make 12 names.
        for (const std::shared_ptr<Camera>& camera : aligned)
            for (const char* kind : {"_depth.png", "_diffuse.png", "_normals.png"})
                expected.push_back(photoStem(*camera) + kind);
        EXPECT_EQ(fileNames(out), sorted(expected));
    }

    // The masks of all cameras as mask images.
    {
        // Every camera receives a mask, aligned or not, so the export below has one to write for
        // each.
        for (const std::shared_ptr<Camera>& camera : all) {
            const std::shared_ptr<Sensor> sensor = camera->base()->sensor();
            // One channel at the sensor's width and height, so that the mask covers its photo
            // pixel for pixel.
            image<unsigned char> pixels(std::uint64_t(sensor->width), std::uint64_t(sensor->height), 1);
            pixels.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::Intensity));
            // The first half of the buffer is 0 and the rest 255, so both values occur. For 4 by 2
            // pixels, the first four are 0.
            for (std::uint64_t i = 0; i < pixels.width * pixels.height; ++i)
                pixels.data[i] = i < pixels.width * pixels.height / 2 ? 0 : 255;
            auto mask = std::make_shared<Mask>();
            mask->setImage(&pixels);
            camera->setMask(mask);
        }
        const fs::path out = folder / "masks";
        fs::create_directories(out);
        ui.fileAnswers = {{QString::fromStdString(out.string())}};
        // Accepting the untouched template means the names checked below come from the default,
        // with the photo's stem in place of {filename}.
        const auto user = model_export_test::answerModal<ExportMasksDialog>([](ExportMasksDialog& dialog) {
            EXPECT_EQ(dialog.editTemplate->text(), "{filename}_mask.png");
            EXPECT_TRUE(dialog.editTemplate->isEnabled());
            dialog.accept();
        });
        ASSERT_TRUE(run(CommandType::ExportMasks));
        EXPECT_EQ(ui.dialogsShown.back(), "ExportMasksDialog");
        std::vector<std::string> expected;
        // Alignment plays no part here, so the list covers all cameras.
        for (const std::shared_ptr<Camera>& camera : all)
            expected.push_back(photoStem(*camera) + "_mask.png");
        EXPECT_EQ(fileNames(out), sorted(expected));
    }

    // The photos undistorted under a template of the user's.
    {
        const fs::path out = folder / "undistorted";
        fs::create_directories(out);
        ui.fileAnswers = {{QString::fromStdString(out.string())}};
        const auto user =
            model_export_test::answerModal<UndistortPhotosDialog>([](UndistortPhotosDialog& dialog) {
                // The default is checked before it is replaced, because it would write the photos
                // under their own names. The added "_u" shows that the edited text is what reaches
                // the export.
                EXPECT_EQ(dialog.editTemplate->text(), "{filename}.{fileext}");
                EXPECT_TRUE(dialog.checkDistortions->isChecked());
                dialog.editTemplate->setText("{filename}_u.{fileext}");
                dialog.accept();
            });
        ASSERT_TRUE(run(CommandType::UndistortPhotos));
        EXPECT_EQ(ui.dialogsShown.back(), "UndistortPhotosDialog");
        // The edited template must also have been stored under this key, so that the choice
        // outlives the dialog.
        EXPECT_EQ(settings.value("undistort/export_template").toString(), "{filename}_u.{fileext}");
        std::vector<std::string> expected;
        // Disabled cameras are left out, while unaligned ones still count. The expected extension
        // is in capitals because {fileext} keeps the spelling of the photo's own file name.
        for (const std::shared_ptr<Camera>& camera : all)
            if (camera->base()->enabled())
                expected.push_back(photoStem(*camera) + "_u.JPG");
        // An exact match of the lists also shows that no photo was written for a disabled camera.
        EXPECT_EQ(fileNames(out), sorted(expected));
    }
}

}  // namespace real_photo_camera_export_dialogs_test
